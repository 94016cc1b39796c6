#include "pavo_runtime/codex/exec/codex_session_logs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/codex/exec/codex_exec_output.h"
#include "pavo_runtime/core/conversation_state.h"

namespace pavo_runtime::codex::exec {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::join;
using pavo_base::Value;

namespace {

struct Candidate {
    fs::path path;
    double mtime = 0;
};

std::string lower_ascii_and_unicode(const std::string& s) {
    return pavo_base::lower(s);
}

bool is_jsonl(const fs::path& path) {
    return lower_ascii_and_unicode(path.filename().string()).ends_with(".jsonl");
}

// Newest first; equal times by path, the later one first, compared component
// by component without letter case.
bool newer_first(const Candidate& a, const Candidate& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    std::vector<std::string> pa, pb;
    for (const auto& c : a.path) pa.push_back(lower_ascii_and_unicode(c.string()));
    for (const auto& c : b.path) pb.push_back(lower_ascii_and_unicode(c.string()));
    return pb < pa;
}

std::optional<double> mtime_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// The session logs below root modified at or after `threshold`; nothing when
// the walk fails as a whole. Linked folders are not entered.
std::optional<std::vector<Candidate>> candidates(const fs::path& root, double threshold) {
    std::vector<Candidate> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::nullopt;
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path& path = it->path();
        if (!is_jsonl(path)) continue;
        std::error_code fec;
        if (it->is_directory(fec)) continue;
        const auto mtime = mtime_of(path);
        if (!mtime) continue;
        if (*mtime >= threshold) out.push_back({path, *mtime});
    }
    if (ec) return std::nullopt;
    std::sort(out.begin(), out.end(), newer_first);
    return out;
}

fs::path sessions_root(const fs::path& codex_home) {
    return codex_home / "sessions";
}

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return replace_invalid_utf8(bytes);
}

Value parse_object(std::string_view line) {
    if (pavo_base::strip(line).empty()) return {};
    auto parsed = pavo_base::parse_json(line);
    if (!parsed || !parsed->is_dict()) return {};
    return *parsed;
}

std::string value_text(const Value& v) {
    if (!pavo_base::truthy(v)) return "";
    if (const auto* s = v.if_string()) return *s;
    return pavo_base::to_str(v);
}

Dict body_of(const Dict& record) {
    if (const Value* payload = record.find("payload"); payload && payload->is_dict()) return payload->as_dict();
    return record;
}

// float(x) for completed_at; 0.0 when it is missing or no number.
double seconds_value(const Value& v) {
    if (!pavo_base::truthy(v)) return 0.0;
    if (v.is_bool()) return 1.0;
    if (v.is_number()) return v.as_double();
    if (const auto* s = v.if_string()) {
        const std::string t = trimmed(*s);
        if (t.empty()) return 0.0;
        char* end = nullptr;
        errno = 0;
        const double d = std::strtod(t.c_str(), &end);
        if (end != t.c_str() + t.size()) return 0.0;
        return d;
    }
    return 0.0;
}

std::optional<double> since_number(const Value& since) {
    if (!pavo_base::truthy(since)) return 0.0;
    if (since.is_bool()) return 1.0;
    if (since.is_number()) return since.as_double();
    if (const auto* s = since.if_string()) {
        const std::string t = trimmed(*s);
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        if (t.empty() || end != t.c_str() + t.size()) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

std::string kind_of(const Dict& d) {
    for (auto name : {"type", "item_type", "kind"}) {
        const Value* v = d.find(name);
        if (v && pavo_base::truthy(*v)) return pavo_base::lower(value_text(*v));
    }
    return "";
}

bool is_answer_record(const Dict& d) {
    const std::string kind = kind_of(d);
    if (kind == "assistant_message" || kind == "agent_message" || kind == "message") return true;
    return pavo_base::lower(value_text(d.get("role"))) == "assistant";
}

bool is_reasoning_record(const Dict& d) {
    const std::string kind = kind_of(d);
    return kind == "agent_reasoning" || kind == "thinking" || kind == "reasoning";
}

bool is_boundary_byte(unsigned char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e) || c == 0x85 || c == 0xa8 ||
           c == 0xa9;
}

} // namespace

Dict latest_codex_session_text(const fs::path& codex_home, const Value& since_ts) {
    const Dict empty{{"assistant", ""}, {"tokens", ""}, {"log", ""}};
    const fs::path root = sessions_root(codex_home);
    std::error_code ec;
    if (!fs::exists(root, ec)) return empty;
    const auto since = since_number(since_ts);
    if (!since) return empty;
    auto found = candidates(root, *since - 30.0);
    if (!found) return empty;
    if (found->size() > 10) found->resize(10);
    for (const auto& candidate : *found) {
        const auto text = read_whole(candidate.path);
        if (!text) continue;
        std::vector<std::string> answers, reasoning, raw;
        std::string tokens;
        for (auto line : pavo_base::splitlines(*text)) {
            raw.emplace_back(line);
            const Value parsed = parse_object(line);
            if (!parsed.is_dict()) continue;
            const Dict& record = parsed.as_dict();
            if (std::string figure = usage_from_json_obj(parsed); !figure.empty()) tokens = std::move(figure);
            std::string txt;
            for (auto key : {"item", "message", "response"}) {
                const Value* nested = record.find(key);
                if (!nested || !nested->is_dict()) continue;
                const Dict n = nested->as_dict();
                if (is_answer_record(n)) txt = text_from_codex_content(*nested);
                else if (is_reasoning_record(n)) {
                    if (std::string r = text_from_codex_content(*nested); !r.empty()) reasoning.push_back(std::move(r));
                }
            }
            if (txt.empty() && is_answer_record(record)) txt = text_from_codex_content(parsed);
            if (!txt.empty()) answers.push_back(std::move(txt));
        }
        std::vector<std::string> kept;
        for (auto& a : answers)
            if (!trimmed(a).empty()) kept.push_back(a);
        const std::string answer = trimmed(join(kept, "\n\n"));
        if (answer.empty()) continue;
        const std::size_t from = raw.size() > 500 ? raw.size() - 500 : 0;
        return Dict{{"assistant", answer},
                    {"tokens", tokens},
                    {"reasoning", trimmed(join(reasoning, "\n\n"))},
                    {"log", trimmed(join(std::span(raw).subspan(from), "\n"))},
                    {"file", candidate.path.string()}};
    }
    return empty;
}

std::vector<std::string> last_lines(const fs::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return {};
    // Read backwards until the piece holds more than `count` line boundaries
    // (the first line of the piece may be cut) or the whole file.
    std::streamoff chunk = 64 * 1024;
    std::string piece;
    for (;;) {
        const std::streamoff start = std::max<std::streamoff>(0, size - chunk);
        piece.resize(static_cast<std::size_t>(size - start));
        in.clear();
        in.seekg(start);
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (in.gcount() != static_cast<std::streamsize>(piece.size())) return {};
        std::size_t boundaries = 0;
        for (unsigned char c : piece)
            if (is_boundary_byte(c)) ++boundaries;
        // The byte count is only a first filter (0x85, 0xA8 and 0xA9 are also
        // continuation bytes); the split decides.
        if (start == 0 || boundaries > count) {
            const std::string text = replace_invalid_utf8(piece);
            auto lines = pavo_base::splitlines(text);
            // A cut first line never counts.
            if (start == 0 || lines.size() > count) {
                const std::size_t keep = std::min(count, lines.size());
                std::vector<std::string> out;
                for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) out.emplace_back(lines[i]);
                return out;
            }
        }
        chunk *= 4;
    }
}

Dict latest_codex_task_complete(const fs::path& codex_home, double since_ts) {
    const fs::path root = sessions_root(codex_home);
    std::error_code ec;
    if (!fs::exists(root, ec)) return {};
    auto found = candidates(root, since_ts - 2.0);
    if (!found) return {};
    if (found->size() > 8) found->resize(8);
    for (const auto& candidate : *found) {
        std::error_code rec;
        if (!fs::is_regular_file(candidate.path, rec)) continue;
        const auto lines = last_lines(candidate.path, 300);
        std::string tokens;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const Value parsed = parse_object(*it);
            if (!parsed.is_dict()) continue;
            const Dict body = body_of(parsed.as_dict());
            if (tokens.empty()) tokens = usage_from_json_obj(body);
            if (pavo_base::lower(value_text(body.get("type"))) != "task_complete") continue;
            const double completed = seconds_value(body.get("completed_at"));
            if (completed != 0.0 && completed < since_ts - 1.0) continue;
            const std::string answer = trimmed(value_text(body.get("last_agent_message")));
            if (answer.empty()) continue;
            return Dict{{"assistant", answer},
                        {"tokens", tokens},
                        {"file", candidate.path.string()},
                        {"turn_id", value_text(body.get("turn_id"))}};
        }
    }
    return {};
}

std::string codex_session_identity(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    // At most 40 lines, ended by LF, CR or CR LF.
    std::vector<std::string> lines;
    std::string current;
    bool after_cr = false;
    char buffer[16 * 1024];
    while (lines.size() < 40) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        for (std::streamsize i = 0; i < got && lines.size() < 40; ++i) {
            const char c = buffer[i];
            if (after_cr && c == '\n') {
                after_cr = false;
                continue;
            }
            after_cr = false;
            if (c == '\n' || c == '\r') {
                lines.push_back(std::move(current));
                current.clear();
                after_cr = c == '\r';
            } else current += c;
        }
    }
    if (lines.size() < 40 && !current.empty()) lines.push_back(std::move(current));
    for (const auto& raw : lines) {
        const Value parsed = parse_object(replace_invalid_utf8(raw));
        if (!parsed.is_dict()) continue;
        const Dict& record = parsed.as_dict();
        const Dict body = body_of(record);
        std::string kind = value_text(body.get("type"));
        if (kind.empty()) kind = value_text(record.get("type"));
        if (pavo_base::lower(kind) != "session_meta") continue;
        Value id = body.get("id");
        if (!pavo_base::truthy(id)) id = body.get("session_id");
        if (std::string sid = trimmed(value_text(id)); !sid.empty()) return sid;
    }
    return "";
}

} // namespace pavo_runtime::codex::exec
