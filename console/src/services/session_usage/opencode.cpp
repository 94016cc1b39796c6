// OpenCode keeps sessions and messages in its own SQLite database; it is opened
// read-only and imported per session, each with a cursor at the session's
// latest update time. A session with an assistant message still running keeps
// its old cursor and is read again later.
#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdlib>

#include "database/readers.h"
#include "json/reader.h"
#include "services/session_usage/session_usage.h"

namespace brindle::services::session_usage {

namespace {

fs::path opencode_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "opencode";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share" / "opencode";
    return fs::path(".local") / "share" / "opencode";
}

// The shortest decimal text that reads back as the same double, never with an exponent.
std::string cost_from_double(double v) {
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

struct Message {
    std::string id;
    std::string model = "unknown";
    double cost = 0;
    std::optional<std::int64_t> created_ms;
    std::uint32_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
};

const json::Value* member(const json::Value* v, std::string_view key) {
    return v && v->is_object() ? v->find(key) : nullptr;
}

struct SessionRead {
    std::vector<Message> messages;
    bool incomplete = false;
};

Result<SessionRead> read_session(database::sqlite::Connection& oc, const std::string& session_id) {
    SessionRead out;
    auto st = oc.prepare("SELECT id, data FROM message WHERE session_id = ?1 ORDER BY time_created");
    if (!st)
        return std::unexpected(error::db_error("准备消息查询失败: " + st.error().message)
                                   .in_english("Preparing the message query failed: " + st.error().message));
    if (auto b = st->bind(1, session_id); !b)
        return std::unexpected(error::db_error("查询消息失败: " + b.error().message)
                                   .in_english("Querying messages failed: " + b.error().message));
    for (;;) {
        auto has = st->step();
        if (!has)
            return std::unexpected(error::db_error("查询消息失败: " + has.error().message)
                                       .in_english("Querying messages failed: " + has.error().message));
        if (!*has) break;
        auto id = st->text(0);
        auto data = st->text(1);
        if (!id || !data) {
            const auto& e = !id ? id.error() : data.error();
            return std::unexpected(error::db_error("读取消息行失败: " + e.message)
                                       .in_english("Reading a message row failed: " + e.message));
        }
        auto value = json::parse(*data);
        if (!value || !value->is_object()) continue;
        const json::Value* role = value->find("role");
        const json::Value* tokens = value->find("tokens");
        if (!role || !role->is_string() || role->as_string() != "assistant" || !tokens) continue;
        const json::Value* time = value->find("time");
        if (!time || !time->is_object() || !time->find("completed")) {
            out.incomplete = true;
            continue;
        }
        Message m;
        m.id = *id;
        m.input = count_of(member(tokens, "input"));
        m.output = count_of(member(tokens, "output")) + count_of(member(tokens, "reasoning"));
        m.cache_read = count_of(member(member(tokens, "cache"), "read"));
        m.cache_creation = count_of(member(member(tokens, "cache"), "write"));
        if (m.input == 0 && m.output == 0 && m.cache_read == 0 && m.cache_creation == 0) continue;
        if (const json::Value* model = value->find("modelID"); model && model->is_string())
            m.model = model->as_string();
        if (const json::Value* cost = value->find("cost"); cost && cost->is_number()) m.cost = cost->as_f64();
        if (const json::Value* created = time->find("created"); created && created->is_integer())
            m.created_ms = created->as_i64();
        out.messages.push_back(std::move(m));
    }
    return out;
}

// Writes one message's row; true when a row was inserted.
Result<bool> write_message(RowBatch& batch, const std::string& session_id, const Message& m) {
    Row row = origin_row({"_opencode_session", "opencode", "opencode_session"},
                         "opencode_session:" + session_id + ":" + m.id, m.model, session_id);
    row.input = m.input;
    row.output = m.output;
    row.cache_read = m.cache_read;
    row.cache_creation = m.cache_creation;
    row.created_at = m.created_ms && *m.created_ms >= 1 ? *m.created_ms / 1000 : now_seconds();
    // What OpenCode itself charged, when it recorded a cost.
    if (m.cost > 0) row.costs[4] = cost_from_double(m.cost);
    auto written = write_new_row(batch, row, false, m.cost > 0, "插入 OpenCode 会话日志失败: ");
    if (!written) return std::unexpected(written.error());
    return *written == Written::Inserted;
}

} // namespace

Result<SessionSyncResult> sync_opencode_session_usage(database::Database& db) {
    SessionSyncResult result;
    const fs::path db_path = opencode_data_dir() / "opencode.db";
    std::error_code ec;
    if (!fs::exists(db_path, ec)) return result;
    auto mark = change_mark(db_path);
    if (!mark)
        return std::unexpected(
            error::config_error("无法读取 opencode.db 元数据: " + error::error_detail(mark.error()))
                .in_english("Cannot read opencode.db metadata: " + error::error_detail(mark.error())));
    const fs::path wal = db_path.string() + "-wal";
    if (fs::exists(wal, ec))
        if (auto wal_mark = change_mark(wal); wal_mark && *wal_mark > *mark) mark = wal_mark;
    const std::string db_key = db_path.string();
    auto db_state = get_sync_state(db, db_key);
    if (!db_state) return std::unexpected(db_state.error());
    result.files_scanned = 1;
    if (db_state->last_modified >= *mark) return result;

    auto oc = database::sqlite::Connection::open(db_key, database::sqlite::kReadOnly);
    if (!oc)
        return std::unexpected(error::db_error("无法打开 opencode.db: " + oc.error().message)
                                   .in_english("Cannot open opencode.db: " + oc.error().message));
    (void)oc->busy_timeout(database::kBusyTimeoutMs);
    std::vector<std::pair<std::string, std::int64_t>> sessions;
    {
        auto st = oc->prepare(database::readers::kOpenCodeUsageWatermarksSql);
        if (!st)
            return std::unexpected(error::db_error("准备会话查询失败: " + st.error().message)
                                       .in_english("Preparing the session query failed: " + st.error().message));
        for (;;) {
            auto has = st->step();
            if (!has)
                return std::unexpected(error::db_error("读取会话行失败: " + has.error().message)
                                           .in_english("Reading a session row failed: " + has.error().message));
            if (!*has) break;
            auto row = database::readers::read_opencode_watermark(*st);
            if (!row)
                return std::unexpected(error::db_error("读取会话行失败: " + row.error().message)
                                           .in_english("Reading a session row failed: " + row.error().message));
            sessions.emplace_back(std::move(row->session_id), row->sync_watermark);
        }
    }

    bool failed_sessions = false;
    for (const auto& [session_id, watermark] : sessions) {
        const std::string key = db_key + ":" + session_id;
        auto state = get_sync_state(db, key);
        if (!state) return std::unexpected(state.error());
        if (state->last_modified >= watermark) continue;
        auto read = read_session(*oc, session_id);
        if (!read) {
            std::string text = "OpenCode 会话消息查询失败 " + session_id + ": " + error::error_text(read.error());
            spdlog::warn("[OPENCODE-SYNC] {}", text);
            result.errors.push_back(std::move(text));
            failed_sessions = true;
            continue;
        }
        bool entry_failed = false;
        {
            RowBatch batch(db);
            for (const auto& m : read->messages) {
                auto written = write_message(batch, session_id, m);
                if (!written) {
                    std::string text = "OpenCode 消息插入失败 opencode_session:" + session_id + ":" + m.id + ": " +
                                       error::error_text(written.error());
                    spdlog::warn("[OPENCODE-SYNC] {}", text);
                    result.errors.push_back(std::move(text));
                    ++result.skipped;
                    entry_failed = true;
                } else if (*written) {
                    ++result.imported;
                } else {
                    ++result.skipped;
                }
                batch.written();
            }
            if (auto st = batch.finish(); !st) spdlog::warn("[OPENCODE-SYNC] {}", error::error_text(st.error()));
        }
        if (entry_failed) failed_sessions = true;
        if (read->incomplete || entry_failed) continue;
        if (auto st = update_sync_state(db, key, watermark, 0); !st) {
            std::string text = "OpenCode 会话同步状态更新失败 " + session_id + ": " + error::error_text(st.error());
            spdlog::warn("[OPENCODE-SYNC] {}", text);
            result.errors.push_back(std::move(text));
            failed_sessions = true;
        }
    }
    if (!failed_sessions)
        if (auto st = update_sync_state(db, db_key, *mark, 0); !st) return std::unexpected(st.error());
    if (result.imported > 0)
        spdlog::info("[OPENCODE-SYNC] 同步完成: 导入 {} 条, 跳过 {} 条, 扫描 {} 个会话", result.imported,
                     result.skipped, sessions.size());
    return result;
}

} // namespace brindle::services::session_usage
