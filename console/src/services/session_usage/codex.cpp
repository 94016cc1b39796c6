// Codex rollouts: token_count events carry running totals for the session; one
// request's usage is the difference between two consecutive totals. Totals,
// model, session id and event numbers are rebuilt from the first line on every
// read, so an event keeps its request id whichever pass writes it.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "codex_config/codex_config.h"
#include "json/reader.h"
#include "services/session_usage/session_usage.h"

namespace brindle::services::session_usage {

namespace {

struct Totals {
    std::uint64_t input = 0, cached = 0, output = 0;
};

const json::Value* member(const json::Value* v, std::string_view key) {
    return v && v->is_object() ? v->find(key) : nullptr;
}

// The first of the keys that is present.
const json::Value* first_present(const json::Value* v, std::initializer_list<std::string_view> keys) {
    for (auto k : keys)
        if (auto* m = member(v, k)) return m;
    return nullptr;
}

std::uint64_t u64_of(const json::Value* v) {
    return v && v->is_u64() ? v->as_u64() : 0;
}

// Input, cached and output counts of a usage object; none when it is not one.
std::optional<Totals> parse_codex_token_usage(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    const json::Value* cached = v.find("cached_input_tokens");
    if (!cached) cached = v.find("cache_read_input_tokens");
    return Totals{u64_of(v.find("input_tokens")), u64_of(cached), u64_of(v.find("output_tokens"))};
}

void collect_jsonl_files(const fs::path& dir, int depth, std::vector<fs::path>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (it->is_directory(kind_ec)) {
            if (depth < 3) collect_jsonl_files(it->path(), depth + 1, out);
            continue;
        }
        if (it->path().extension() == ".jsonl") out.push_back(it->path());
    }
}

struct FileState {
    std::string model = "unknown";
    std::optional<std::string> session_id;
    std::optional<Totals> previous;
    std::int64_t event_number = 0;
};

void handle_token_count(const json::Value& line, FileState& s, std::int64_t line_no, std::int64_t offset,
                        RowBatch& batch, SessionSyncResult& file) {
    const json::Value* payload = line.find("payload");
    const json::Value* info = member(payload, "info");
    if (!info || info->is_null()) return;
    const json::Value* model = first_present(info, {"model", "model_name"});
    if (!model) model = member(payload, "model");
    if (model && model->is_string()) s.model = normalize_codex_model(model->as_string());
    if (!info->is_object()) return;
    Totals counts;
    if (const json::Value* total = info->find("total_token_usage")) {
        auto current = parse_codex_token_usage(*total);
        if (!current) return;
        counts = *current;
        if (s.previous) {
            auto diff = [](std::uint64_t now, std::uint64_t before) { return now > before ? now - before : 0; };
            counts = {diff(current->input, s.previous->input), diff(current->cached, s.previous->cached),
                      diff(current->output, s.previous->output)};
        }
        s.previous = *current;
    } else {
        const json::Value* last = info->find("last_token_usage");
        if (!last) return;
        auto current = parse_codex_token_usage(*last);
        if (!current) return;
        counts = *current;
    }
    if (counts.input == 0 && counts.output == 0) return;
    ++s.event_number;
    if (line_no <= offset) return;
    Row row = origin_row({"_codex_session", "codex", "codex_session"},
                         "codex_session:" + s.session_id.value_or("unknown") + ":" + std::to_string(s.event_number),
                         s.model, s.session_id);
    row.input = static_cast<std::uint32_t>(counts.input);
    row.cache_read = static_cast<std::uint32_t>(std::min(counts.input, counts.cached));
    row.output = static_cast<std::uint32_t>(counts.output);
    row.created_at = created_at_from(line.find("timestamp"));
    count_line_entry(write_new_row(batch, row, true, false, "插入 Codex 会话日志失败: "), row, "[CODEX-SYNC]", file);
    batch.written();
}

// The token counts of one rollout file past the recorded cursor.
Result<std::optional<std::int64_t>> read_rollout(database::Database& db, const fs::path& path,
                                                 const SessionSyncState& state, SessionSyncResult& file) {
    LineReader reader(path);
    if (!reader.ok()) return std::unexpected(reader.open_failure());

    FileState s;
    RowBatch batch(db);
    std::int64_t line_no = 0;
    std::string_view line;
    while (reader.next(line)) {
        ++line_no;
        const bool event = line.find("\"event_msg\"") != std::string_view::npos;
        if (event && line.find("\"token_count\"") == std::string_view::npos) continue;
        if (!event && line.find("\"turn_context\"") == std::string_view::npos &&
            line.find("\"session_meta\"") == std::string_view::npos)
            continue;
        auto value = json::parse(line);
        if (!value || !value->is_object()) continue;
        const json::Value* type = value->find("type");
        if (!type || !type->is_string()) continue;
        const json::Value* payload = value->find("payload");
        if (type->as_string() == "session_meta") {
            const json::Value* id = first_present(payload, {"session_id", "sessionId", "id"});
            if (!s.session_id && id && id->is_string()) s.session_id = id->as_string();
        } else if (type->as_string() == "turn_context") {
            const json::Value* model = member(payload, "model");
            if (!model) model = member(member(payload, "info"), "model");
            if (model && model->is_string()) s.model = normalize_codex_model(model->as_string());
        } else if (type->as_string() == "event_msg") {
            const json::Value* kind = member(payload, "type");
            if (kind && kind->is_string() && kind->as_string() == "token_count")
                handle_token_count(*value, s, line_no, state.last_line_offset, batch, file);
        }
    }
    if (auto st = batch.finish(); !st) spdlog::warn("[CODEX-SYNC] {}", error::error_text(st.error()));
    return line_no;
}

Result<SessionSyncResult> import_rollout(database::Database& db, const fs::path& path) {
    return import_file(db, path, [&](const SessionSyncState& state, SessionSyncResult& file) {
        return read_rollout(db, path, state, file);
    });
}

} // namespace

std::string normalize_codex_model(std::string_view model) {
    std::string m(model);
    for (char& c : m)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (auto slash = m.rfind('/'); slash != std::string::npos) m = m.substr(slash + 1);
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (m.size() > 11) {
        std::string_view t = std::string_view(m).substr(m.size() - 11);
        if (t[0] == '-' && digits(t.substr(1, 4)) && t[5] == '-' && digits(t.substr(6, 2)) && t[8] == '-' &&
            digits(t.substr(9, 2)))
            m.resize(m.size() - 11);
    }
    if (m.size() >= 10)
        if (auto dash = m.rfind('-'); dash != std::string::npos) {
            std::string_view tail = std::string_view(m).substr(dash + 1);
            if (tail.size() == 8 && digits(tail)) m.resize(dash);
        }
    return m;
}

Result<SessionSyncResult> sync_codex_session_usage(database::Database& db) {
    const fs::path home = codex_config::get_codex_config_dir();
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_directory(home / "sessions", ec)) collect_jsonl_files(home / "sessions", 0, files);
    const fs::path archived = home / "archived_sessions";
    if (fs::is_directory(archived, ec))
        for (fs::directory_iterator it(archived, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".jsonl") files.push_back(it->path());
    return run_file_pass(db, files, &import_rollout, {"Codex 会话文件解析失败 ", "[CODEX-SYNC] ", "[CODEX-SYNC]"});
}

} // namespace brindle::services::session_usage
