// Gemini CLI chat files: tmp/<project>/chats/session-*.json, each one JSON
// object rewritten whole as the chat goes on, or session-*.jsonl, appended line
// by line by newer versions. A message whose counts grew updates the row
// written for it earlier.
#include <spdlog/spdlog.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "file_layer/files.h"
#include "gemini_config/gemini_config.h"
#include "json/reader.h"
#include "services/session_usage/session_usage.h"

namespace brindle::services::session_usage {

namespace {

std::vector<fs::path> chat_files(const fs::path& tmp) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator project(tmp, ec), end; !ec && project != end; project.increment(ec)) {
        const fs::path chats = project->path() / "chats";
        std::error_code chats_ec;
        if (!fs::is_directory(chats, chats_ec)) continue;
        for (fs::directory_iterator it(chats, chats_ec); !chats_ec && it != end; it.increment(chats_ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() >= 8 && name.starts_with("session-") &&
                (name.ends_with(".json") || name.ends_with(".jsonl")))
                files.push_back(it->path());
        }
    }
    return files;
}

std::string text_or_unknown(const json::Value* v) {
    return v && v->is_string() ? v->as_string() : std::string("unknown");
}

std::string name_of(const fs::path& p) {
    return p.filename().string();
}

struct Chat {
    std::optional<std::string> session_id;
    std::vector<json::Value> messages;
};

std::optional<std::string> session_of(const json::Value& v) {
    const json::Value* s = v.is_object() ? v.find("sessionId") : nullptr;
    return s && s->is_string() ? std::optional(s->as_string()) : std::nullopt;
}

// A chat file written whole: one object with "sessionId" and "messages".
Result<std::optional<Chat>> read_chat_object(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(error::config_error("JSON 解析失败: " + value.error().to_string())
                                   .in_english("JSON parse failed: " + value.error().to_string()));
    const json::Value* messages = value->is_object() ? value->find("messages") : nullptr;
    if (!messages || !messages->is_array()) return std::optional<Chat>{};
    return std::optional(Chat{session_of(*value), messages->as_array()});
}

// The newer Gemini CLI appends its chat as JSON lines: a header with
// "sessionId", one line per message (a message written again replaces its
// earlier line) and "$set" lines for the header's fields. Only complete lines
// count.
Result<std::optional<Chat>> read_chat_lines(std::string_view text) {
    Chat chat;
    std::map<std::string, std::size_t> by_id;
    const std::size_t end = text.rfind('\n');
    if (end == std::string_view::npos) return std::optional<Chat>{};
    std::size_t pos = 0;
    while (pos <= end) {
        const std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        auto value = json::parse(line);
        if (!value || !value->is_object()) continue;
        if (!chat.session_id) chat.session_id = session_of(*value);
        if (!value->find("type")) continue;
        const json::Value* id = value->find("id");
        if (id && id->is_string()) {
            auto [at, added] = by_id.try_emplace(id->as_string(), chat.messages.size());
            if (!added) {
                chat.messages[at->second] = std::move(*value);
                continue;
            }
        }
        chat.messages.push_back(std::move(*value));
    }
    return std::optional(std::move(chat));
}

// The data source of the row already stored under the request id, if any.
Result<std::optional<std::string>> stored_source(database::sqlite::Connection& conn, const std::string& request_id) {
    auto st = conn.cached("SELECT COALESCE(data_source, 'proxy') FROM proxy_request_logs WHERE request_id = ?1");
    if (!st)
        return std::unexpected(error::db_error("查询 Gemini request_id 失败: " + st.error().message)
                                   .in_english("Querying Gemini request_id failed: " + st.error().message));
    (void)(*st)->bind(1, request_id);
    auto has = (*st)->step();
    if (!has)
        return std::unexpected(error::db_error("查询 Gemini request_id 失败: " + has.error().message)
                                   .in_english("Querying Gemini request_id failed: " + has.error().message));
    if (!*has) return std::optional<std::string>{};
    return std::optional(std::string((*st)->text_view(0)));
}

Result<Written> write_message(RowBatch& batch, Row& row) {
    auto conn = batch.conn();
    if (!conn) return std::unexpected(conn.error());
    auto source = stored_source(**conn, row.request_id);
    if (!source) return std::unexpected(source.error());
    if (*source) {
        // The id belongs to a row of another source: leave that row alone.
        if (**source != "gemini_session") return Written::Skipped;
    } else {
        usage_stats::ImportedUsage key{"gemini", row.model, row.created_at, row.input, row.output, row.cache_read, 0};
        auto dup = usage_stats::has_matching_proxy_log(**conn, key);
        if (!dup) return std::unexpected(dup.error());
        if (*dup) return Written::Skipped;
    }
    price_row(batch, row, true);
    auto n = batch.write([&] { return insert_row(**conn, row, InsertMode::UpdateChanged); });
    if (!n)
        return std::unexpected(
            error::db_error("插入 Gemini 会话日志失败: " + error::error_detail(n.error()))
                .in_english("Inserting the Gemini session log failed: " + error::error_detail(n.error())));
    return *n != 0 ? Written::Inserted : Written::Skipped;
}

// The Gemini messages with token counts of one chat file (read whole each
// time it changed: rows already stored are updated, not doubled).
Result<std::optional<std::int64_t>> read_chat(database::Database& db, const fs::path& path, SessionSyncResult& file) {
    file_layer::FileRead read = file_layer::read_whole_file(path);
    if (read.status != file_layer::FileRead::Status::Read)
        return std::unexpected(file_layer::read_failure_error(path, read));
    const std::optional<std::string> text(std::move(read.text));
    auto chat = name_of(path).ends_with(".jsonl") ? read_chat_lines(*text) : read_chat_object(*text);
    if (!chat) return std::unexpected(chat.error());
    // Not a chat (yet): read again on the next pass.
    if (!*chat) return std::optional<std::int64_t>{};
    const std::optional<std::string>& session_id = (*chat)->session_id;

    std::int64_t counted = 0;
    RowBatch batch(db);
    for (const auto& m : (*chat)->messages) {
        if (!m.is_object()) continue;
        const json::Value* type = m.find("type");
        const json::Value* tokens = m.find("tokens");
        if (!type || !type->is_string() || type->as_string() != "gemini" || !tokens || !tokens->is_object()) continue;
        const std::uint32_t input = count_of(tokens->find("input")), output = count_of(tokens->find("output")),
                            cached = count_of(tokens->find("cached")), thoughts = count_of(tokens->find("thoughts"));
        if (input == 0 && output == 0 && cached == 0 && thoughts == 0) continue;
        ++counted;
        Row row = origin_row({"_gemini_session", "gemini", "gemini_session"},
                             "gemini_session:" + session_id.value_or("unknown") + ":" + text_or_unknown(m.find("id")),
                             text_or_unknown(m.find("model")), session_id);
        row.input = input;
        row.output = output + thoughts;
        row.cache_read = cached;
        row.created_at = created_at_from(m.find("timestamp"));
        count_line_entry(write_message(batch, row), row, "[GEMINI-SYNC]", file);
        batch.written();
    }
    if (auto st = batch.finish(); !st) spdlog::warn("[GEMINI-SYNC] {}", error::error_text(st.error()));
    return counted;
}

Result<SessionSyncResult> import_chat(database::Database& db, const fs::path& path) {
    return import_file(db, path,
                       [&](const SessionSyncState&, SessionSyncResult& file) { return read_chat(db, path, file); });
}

} // namespace

Result<SessionSyncResult> sync_gemini_session_usage(database::Database& db) {
    const fs::path tmp = gemini_config::get_gemini_dir() / "tmp";
    std::error_code ec;
    if (!fs::is_directory(tmp, ec)) return SessionSyncResult{};
    return run_file_pass(db, chat_files(tmp), &import_chat,
                         {"Gemini 会话文件解析失败 ", "[GEMINI-SYNC] ", "[GEMINI-SYNC]"});
}

} // namespace brindle::services::session_usage
