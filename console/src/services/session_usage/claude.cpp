// Claude Code transcripts: projects/<project>/<session>.jsonl and
// projects/<project>/<dir>/subagents/<agent>.jsonl. Each assistant answer may be
// written several times while it streams; the final line (the one with a stop
// reason) wins.
#include <spdlog/spdlog.h>

#include <map>

#include "json/reader.h"
#include "services/session_usage/session_usage.h"
#include "device_settings/claude_paths.h"
#include "text/text.h"

namespace brindle::services::session_usage {

namespace {

struct Entry {
    std::string message_id, model;
    std::uint32_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
    std::optional<std::string> stop_reason, timestamp, session_id;
};

bool has_extension(const fs::path& p, std::string_view ext) {
    return p.has_extension() && p.extension() == ext;
}

std::vector<fs::path> transcript_files(const fs::path& projects) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator project(projects, ec), end; !ec && project != end; project.increment(ec)) {
        std::error_code dir_ec;
        if (!project->is_directory(dir_ec)) continue;
        for (fs::directory_iterator it(project->path(), dir_ec); !dir_ec && it != end; it.increment(dir_ec)) {
            std::error_code kind_ec;
            if (has_extension(it->path(), ".jsonl") && !it->is_directory(kind_ec)) {
                files.push_back(it->path());
                continue;
            }
            if (!it->is_directory(kind_ec)) continue;
            const fs::path subagents = it->path() / "subagents";
            std::error_code sub_ec;
            for (fs::directory_iterator sub(subagents, sub_ec); !sub_ec && sub != end; sub.increment(sub_ec))
                if (has_extension(sub->path(), ".jsonl")) files.push_back(sub->path());
        }
    }
    return files;
}

const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}

std::optional<std::string> text_of(const json::Value* v) {
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
}

// Whether `later` replaces the entry kept for its message id.
bool replaces(const Entry& kept, const Entry& later) {
    if (later.stop_reason && !kept.stop_reason) return true;
    if (static_cast<bool>(later.stop_reason) == static_cast<bool>(kept.stop_reason)) return later.output > kept.output;
    return false;
}

void write_entries(database::Database& db, const std::map<std::string, Entry>& entries, SessionSyncResult& file) {
    RowBatch batch(db);
    for (const auto& [id, e] : entries) {
        if (!e.stop_reason || e.output == 0) continue;
        Row row = origin_row({"_session", "claude", "session_log"}, "session:" + e.message_id, e.model, e.session_id);
        row.input = e.input;
        row.output = e.output;
        row.cache_read = e.cache_read;
        row.cache_creation = e.cache_creation;
        json::Value ts = e.timestamp ? json::Value(*e.timestamp) : json::Value();
        row.created_at = created_at_from(&ts);
        count_line_entry(write_new_row(batch, row, false, false, "插入会话日志失败: "), row, "[SESSION-SYNC]", file);
        batch.written();
    }
}

// New assistant lines of one transcript, the last of each message kept.
Result<std::optional<std::int64_t>> read_transcript(database::Database& db, const fs::path& path,
                                                    const SessionSyncState& state, SessionSyncResult& file) {
    LineReader reader(path);
    if (!reader.ok()) return std::unexpected(reader.open_failure());
    std::map<std::string, Entry> entries;
    std::optional<std::string> session_id;
    std::int64_t line_no = 0;
    std::string_view line;
    while (reader.next(line)) {
        ++line_no;
        if (line_no <= state.last_line_offset) continue;
        // Only assistant lines carry usage; other lines are parsed only while the
        // transcript's session id is still unknown.
        if (session_id && line.find("\"assistant\"") == std::string_view::npos) continue;
        if (::brindle::text::is_blank(line)) continue;
        auto value = json::parse(line);
        if (!value || !value->is_object()) continue;
        if (!session_id) session_id = text_of(value->find("sessionId"));
        auto type = text_of(value->find("type"));
        if (!type || *type != "assistant") continue;
        const json::Value* message = value->find("message");
        if (!message || !message->is_object()) continue;
        auto id = text_of(message->find("id"));
        const json::Value* usage = message->find("usage");
        if (!id || !usage) continue;
        Entry e;
        e.message_id = *id;
        e.model = text_of(message->find("model")).value_or("unknown");
        e.input = count_of(member(*usage, "input_tokens"));
        e.output = count_of(member(*usage, "output_tokens"));
        e.cache_read = count_of(member(*usage, "cache_read_input_tokens"));
        e.cache_creation = count_of(member(*usage, "cache_creation_input_tokens"));
        e.stop_reason = text_of(message->find("stop_reason"));
        e.timestamp = text_of(value->find("timestamp"));
        e.session_id = session_id;
        auto [it, inserted] = entries.try_emplace(e.message_id, e);
        if (!inserted && replaces(it->second, e)) it->second = std::move(e);
    }
    write_entries(db, entries, file);
    return line_no;
}

Result<SessionSyncResult> import_transcript(database::Database& db, const fs::path& path) {
    return import_file(db, path, [&](const SessionSyncState& state, SessionSyncResult& file) {
        return read_transcript(db, path, state, file);
    });
}

} // namespace

Result<SessionSyncResult> sync_claude_session_usage(database::Database& db) {
    const fs::path projects = device_settings::get_claude_config_dir() / "projects";
    std::error_code ec;
    if (!fs::is_directory(projects, ec)) return SessionSyncResult{};
    return run_file_pass(db, transcript_files(projects), &import_transcript,
                         {"", "[SESSION-SYNC] 文件解析失败: ", "[SESSION-SYNC]"});
}

} // namespace brindle::services::session_usage
