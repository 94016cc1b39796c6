// Rollout inline-media sanitising: before a recorded Codex session is resumed,
// media that ended up inline in its history (data URIs, long base64 texts,
// image inputs carrying a data URI) are replaced by short notes, so they no
// longer travel in the model context.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_base/errors.h"

namespace fs = std::filesystem;

namespace pavo_runtime::codex {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

constexpr std::string_view kMarkers[] = {"data:image/", "data:video/", "data:audio/", "data:application/octet-stream"};
constexpr std::size_t kLongText = 100000;
constexpr std::string_view kDataUriNote = "[内嵌媒体已保存为 Pavo artifact；Data URI 已从模型上下文移除。]";
constexpr std::string_view kBase64Note = "[媒体已保存为 Pavo artifact；原始 Base64 已从模型上下文移除。]";
constexpr std::string_view kImageNote = "[生成图片已由 Pavo 前端展示；省略内嵌图片数据。]";

bool base64_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool has_marker(std::string_view text) {
    for (auto m : kMarkers)
        if (text.find(m) != std::string_view::npos) return true;
    return false;
}

// A run of at least 100000 base64 characters, at most two "=" after it, and
// neither a base64 character nor "=" on either side.
bool has_raw_base64_run(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (!base64_char(static_cast<unsigned char>(bytes[i]))) {
            ++i;
            continue;
        }
        const bool clean_start = i == 0 || bytes[i - 1] != '=';
        std::size_t j = i;
        while (j < bytes.size() && base64_char(static_cast<unsigned char>(bytes[j]))) ++j;
        std::size_t k = j;
        while (k < bytes.size() && bytes[k] == '=' && k - j < 3) ++k;
        const bool clean_end = k - j <= 2 && (k == bytes.size() || (bytes[k] != '=' && !base64_char(bytes[k])));
        if (clean_start && clean_end && j - i >= kLongText) return true;
        i = k > j ? k : j;
    }
    return false;
}

bool only_base64_after_removing_space(std::string_view text) {
    bool any = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = pavo_base::decode_utf8(text, pos);
        if (pavo_base::is_space(cp)) continue;
        if (cp >= 0x80 || !(base64_char(static_cast<unsigned char>(cp)) || cp == '=')) return false;
        any = true;
    }
    return any;
}

Value scrub(const Value& value, bool& changed) {
    if (const std::string* s = value.if_string()) {
        if (s->starts_with("data:") && s->find(";base64,") != std::string::npos) {
            changed = true;
            return Value(kDataUriNote);
        }
        if (s->size() > kLongText && pavo_base::cp_length(*s) > kLongText && only_base64_after_removing_space(*s)) {
            changed = true;
            return Value(kBase64Note);
        }
        return value;
    }
    if (const Dict* d = value.if_dict()) {
        const Value url = d->get("image_url");
        if (pavo_base::text_form(d->get("type")) == "input_image" && url.is_string() &&
            url.as_string().starts_with("data:")) {
            changed = true;
            return Value(Dict{{"type", "input_text"}, {"text", kImageNote}});
        }
        Dict out;
        for (const auto& [k, v] : *d) out.set(k, scrub(v, changed));
        return Value(out);
    }
    if (const List* l = value.if_list()) {
        List out;
        out.reserve(l->size());
        for (const Value& v : l->items()) out.push_back(scrub(v, changed));
        return Value(out);
    }
    return value;
}

// Lines end at CR LF, a lone CR or LF; nothing else splits a line.
std::vector<std::string_view> rollout_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// True when `path` lies inside the conversation's Codex home `codex_home`.
bool inside_codex_home(const fs::path& codex_home, const fs::path& path) {
    std::error_code ec;
    const fs::path home = fs::weakly_canonical(fs::absolute(codex_home), ec);
    if (ec || home.empty()) return false;
    const fs::path file = fs::weakly_canonical(fs::absolute(path), ec);
    if (ec) return false;
    auto h = home.begin();
    auto f = file.begin();
    for (; h != home.end(); ++h, ++f) {
        if (f == file.end() || *h != *f) return false;
    }
    return f != file.end();
}

} // namespace

std::string CodexAgentAdapter::sanitize_inline_media(const fs::path& codex_home, const std::string& session_file) {
    const std::string trimmed(pavo_base::strip(session_file));
    if (trimmed.empty()) return "clean";
    const fs::path path(trimmed);
    std::error_code ec;
    // Only the conversation's own rollout files, and never through a link.
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || !inside_codex_home(codex_home, path)) return "clean";
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return "clean";
        std::ostringstream buffer;
        buffer << in.rdbuf();
        if (in.bad()) return "clean";
        bytes = buffer.str();
    }
    if (!has_marker(bytes) && !has_raw_base64_run(bytes)) return "clean";
    // Text that is not UTF-8 cannot be cleaned: the session is dropped instead of
    // failing every later turn.
    if (!pavo_base::is_valid_utf8(bytes)) return "failed";
    bool changed = false;
    std::vector<std::string> out;
    static constexpr pavo_base::JsonFormat compact{.item_separator = ",", .key_separator = ":"};
    for (std::string_view line : rollout_lines(bytes)) {
        if (!has_marker(line) && (line.size() <= kLongText || pavo_base::cp_length(line) <= kLongText)) {
            out.emplace_back(line);
            continue;
        }
        auto parsed = pavo_base::parse_json(line);
        if (!parsed) {
            out.emplace_back(line);
            continue;
        }
        bool line_changed = false;
        Value scrubbed = scrub(*parsed, line_changed);
        try {
            out.push_back(pavo_base::to_json(scrubbed, compact));
            changed = changed || line_changed;
        } catch (const std::exception&) {
            pavo_base::drop_error(std::current_exception(),
                                  "a line that cannot be written back is carried over as it was");
            out.emplace_back(line);
        }
    }
    if (!changed) return "clean";
    // The rewrite goes through a temporary of its own (a unique name, created
    // exclusively), so two programs cleaning one rollout never write into one
    // file and nothing planted under a fixed name is written through. The
    // rollout keeps its permission bits.
    std::vector<std::string_view> parts;
    parts.reserve(out.size() * 2);
    for (const auto& entry : out) {
        parts.emplace_back(entry);
        parts.emplace_back("\r\n");
    }
    const fs::file_status status = fs::status(path, ec);
    if (ec) return "failed";
    try {
        pavo_base::atomic_write_file(path, parts,
                                     {.mode = status.permissions() & fs::perms::mask, .create_parents = false});
    } catch (const fs::filesystem_error&) {
        return "failed";
    }
    return "sanitized";
}

} // namespace pavo_runtime::codex
