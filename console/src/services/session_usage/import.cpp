#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#include "file_layer/files.h"
#include "json/codec.h"
#include "services/session_usage/session_usage.h"
#include "text/clock.h"
#include "threads/periodic.h"

namespace brindle::services::session_usage {

namespace {

constexpr int kRowsPerTransaction = 256;

const char* kInsertIgnore =
    "INSERT OR IGNORE INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
    "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, input_cost_usd, output_cost_usd, "
    "cache_read_cost_usd, cache_creation_cost_usd, total_cost_usd, latency_ms, first_token_ms, status_code, "
    "error_message, session_id, provider_type, is_streaming, cost_multiplier, created_at, data_source) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)";

const char* kInsertUpdate =
    "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
    "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, input_cost_usd, output_cost_usd, "
    "cache_read_cost_usd, cache_creation_cost_usd, total_cost_usd, latency_ms, first_token_ms, status_code, "
    "error_message, session_id, provider_type, is_streaming, cost_multiplier, created_at, data_source) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) "
    "ON CONFLICT(request_id) DO UPDATE SET model = excluded.model, request_model = excluded.request_model, "
    "input_tokens = excluded.input_tokens, output_tokens = excluded.output_tokens, cache_read_tokens = "
    "excluded.cache_read_tokens, cache_creation_tokens = excluded.cache_creation_tokens, input_cost_usd = "
    "excluded.input_cost_usd, output_cost_usd = excluded.output_cost_usd, cache_read_cost_usd = "
    "excluded.cache_read_cost_usd, cache_creation_cost_usd = excluded.cache_creation_cost_usd, total_cost_usd = "
    "excluded.total_cost_usd, session_id = excluded.session_id, created_at = excluded.created_at WHERE "
    "input_tokens != excluded.input_tokens OR output_tokens != excluded.output_tokens OR cache_read_tokens != "
    "excluded.cache_read_tokens OR cache_creation_tokens != excluded.cache_creation_tokens OR model != "
    "excluded.model";

} // namespace

// ---- result ----

void SessionSyncResult::merge(const SessionSyncResult& other) {
    imported += other.imported;
    skipped += other.skipped;
    files_scanned += other.files_scanned;
    errors.insert(errors.end(), other.errors.begin(), other.errors.end());
}

json::Value SessionSyncResult::to_json() const {
    json::Array list;
    for (const auto& e : errors) list.push_back(json::Value(e));
    return json::Value::object({{"imported", json::Value(imported)},
                                {"skipped", json::Value(skipped)},
                                {"filesScanned", json::Value(files_scanned)},
                                {"errors", json::Value(std::move(list))}});
}

// ---- cursors ----

Result<SessionSyncState> get_sync_state(database::Database& db, std::string_view key) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    auto s = database::readers::get_sync_state(guard->conn(), key);
    return SessionSyncState{s.last_modified, s.last_line_offset};
}

Status update_sync_state(database::Database& db, std::string_view key, std::int64_t last_modified,
                         std::int64_t last_line_offset) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(guard.error());
    auto r = guard->conn().execute_cached("INSERT OR REPLACE INTO session_log_sync (file_path, last_modified, "
                                          "last_line_offset, last_synced_at)\n         VALUES (?1, ?2, ?3, ?4)",
                                          key, last_modified, last_line_offset, now_seconds());
    if (!r)
        return std::unexpected(error::db_error("更新同步状态失败: " + r.error().message)
                                   .in_english("Updating the sync state failed: " + r.error().message));
    return {};
}

// ---- helpers ----

std::int64_t now_seconds() {
    return text::now_s();
}

Result<std::int64_t> change_mark(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(
            error::config_error("无法读取文件元数据: " + std::string(std::strerror(errno)))
                .in_english("Cannot read the file's metadata: " + std::string(std::strerror(errno))));
    if (st.st_mtim.tv_sec < 0) return std::int64_t{0};
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (st.st_mtim.tv_sec > kMax / 1'000'000'000) return kMax;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::int64_t created_at_from(const json::Value* timestamp) {
    if (timestamp && timestamp->is_string()) {
        if (auto t = json::parse_rfc3339(timestamp->as_string())) {
            auto secs = std::chrono::floor<std::chrono::seconds>(t->time).time_since_epoch().count();
            return static_cast<std::int64_t>(secs);
        }
    }
    return now_seconds();
}

std::uint32_t count_of(const json::Value* v) {
    if (!v || !v->is_u64()) return 0;
    return static_cast<std::uint32_t>(v->as_u64());
}

void price_row(RowBatch& batch, Row& row, bool net_of_cache) {
    auto price = batch.price_of(row.model);
    if (!price) return;
    ::brindle::core::TokenUsage usage;
    usage.input_tokens = row.input;
    usage.output_tokens = row.output;
    usage.cache_read_tokens = row.cache_read;
    usage.cache_creation_tokens = row.cache_creation;
    auto cost = ::brindle::core::compute_cost_breakdown(usage, price->prices(), ::brindle::core::Decimal::from_int(1),
                                                        net_of_cache);
    row.costs[0] = cost.input.to_string();
    row.costs[1] = cost.output.to_string();
    row.costs[2] = cost.cache_read.to_string();
    row.costs[3] = cost.cache_creation.to_string();
    row.costs[4] = cost.total.to_string();
}

Result<std::int64_t> insert_row(database::sqlite::Connection& conn, const Row& row, InsertMode mode) {
    auto st = conn.cached(mode == InsertMode::IgnoreExisting ? kInsertIgnore : kInsertUpdate);
    if (!st) return std::unexpected(error::db_error(st.error().message));
    auto b = (*st)->bind_all(row.request_id, row.provider_id, row.app_type, row.model, row.model,
                             static_cast<std::int64_t>(row.input), static_cast<std::int64_t>(row.output),
                             static_cast<std::int64_t>(row.cache_read), static_cast<std::int64_t>(row.cache_creation),
                             row.costs[0], row.costs[1], row.costs[2], row.costs[3], row.costs[4], std::int64_t{0},
                             nullptr, std::int64_t{200}, nullptr, row.session_id, row.data_source, std::int64_t{1},
                             "1.0", row.created_at, row.data_source);
    if (!b) return std::unexpected(error::db_error(b.error().message));
    if (auto r = (*st)->run(); !r) return std::unexpected(error::db_error(r.error().message));
    return conn.changes();
}

// ---- shared steps of the importers ----

Result<std::optional<ChangedFile>> changed_file(database::Database& db, const fs::path& path) {
    auto mark = change_mark(path);
    if (!mark) return std::unexpected(mark.error());
    auto state = get_sync_state(db, path.string());
    if (!state) return std::unexpected(state.error());
    if (state->last_modified >= *mark) return std::optional<ChangedFile>{};
    return std::optional(ChangedFile{*mark, *state});
}

Result<SessionSyncResult> import_file(database::Database& db, const fs::path& path, const ReadNew& read_new) {
    SessionSyncResult file;
    auto changed = changed_file(db, path);
    if (!changed) return std::unexpected(changed.error());
    if (!*changed) return file;
    const auto& [mark, state] = **changed;
    auto cursor = read_new(state, file);
    if (!cursor) return std::unexpected(cursor.error());
    if (!*cursor) return file;
    if (auto st = update_sync_state(db, path.string(), mark, **cursor); !st) return std::unexpected(st.error());
    return file;
}

Row origin_row(const RowOrigin& origin, std::string request_id, std::string model,
               std::optional<std::string> session_id) {
    Row row;
    row.request_id = std::move(request_id);
    row.provider_id = origin.provider_id;
    row.app_type = origin.app_type;
    row.data_source = origin.data_source;
    row.model = std::move(model);
    row.session_id = std::move(session_id);
    return row;
}

Result<Written> write_new_row(RowBatch& batch, Row& row, bool net_of_cache, bool keep_costs, const char* insert_error) {
    auto conn = batch.conn();
    if (!conn) return std::unexpected(conn.error());
    usage_stats::ImportedUsage key{row.app_type, row.model,      row.created_at,    row.input,
                                   row.output,   row.cache_read, row.cache_creation};
    auto skip = usage_stats::session_entry_already_logged(**conn, row.request_id, key);
    if (!skip) return std::unexpected(skip.error());
    if (*skip) return Written::Skipped;
    if (!keep_costs) price_row(batch, row, net_of_cache);
    auto n = batch.write([&] { return insert_row(**conn, row, InsertMode::IgnoreExisting); });
    if (!n) return std::unexpected(error::db_error(insert_error + error::error_detail(n.error())));
    return *n > 0 ? Written::Inserted : Written::AlreadyStored;
}

void count_line_entry(const Result<Written>& written, const Row& row, const char* tag, SessionSyncResult& file) {
    if (!written) {
        spdlog::warn("{} 插入失败 ({}): {}", tag, row.request_id, error::error_text(written.error()));
        ++file.skipped;
    } else if (*written == Written::Skipped) {
        ++file.skipped;
    } else {
        ++file.imported;
    }
}

SessionSyncResult run_file_pass(database::Database& db, const std::vector<fs::path>& files,
                                Result<SessionSyncResult> (*import_file)(database::Database&, const fs::path&),
                                const FilePass& pass) {
    SessionSyncResult result;
    result.files_scanned = static_cast<std::uint32_t>(files.size());
    for (const auto& path : files) {
        auto r = import_file(db, path);
        if (r) {
            result.imported += r->imported;
            result.skipped += r->skipped;
            continue;
        }
        std::string text = pass.error_prefix + path.string() + ": " + error::error_text(r.error());
        spdlog::warn("{}{}", pass.log_prefix, text);
        result.errors.push_back(std::move(text));
    }
    if (result.imported > 0)
        spdlog::info("{} 同步完成: 导入 {} 条, 跳过 {} 条, 扫描 {} 个文件", pass.tag, result.imported, result.skipped,
                     result.files_scanned);
    return result;
}

// ---- batches ----

Result<database::sqlite::Connection*> RowBatch::conn() {
    if (!guard_) {
        auto g = db_.lock();
        if (!g) return std::unexpected(g.error());
        guard_.emplace(std::move(*g));
    }
    if (!in_transaction_) {
        // Without a transaction every row is its own commit: still correct.
        in_transaction_ = static_cast<bool>((*guard_)->exec("BEGIN IMMEDIATE"));
    }
    return &guard_->conn();
}

std::optional<usage_stats::ModelPricing> RowBatch::price_of(const std::string& model) {
    if (auto hit = prices_.find(model); hit != prices_.end()) return hit->second;
    auto c = conn();
    if (!c) return std::nullopt;
    auto price = usage_stats::find_model_pricing(**c, model);
    prices_.emplace(model, price);
    return price;
}

void RowBatch::written() {
    if (++pending_ < kRowsPerTransaction) return;
    (void)finish();
}

Status RowBatch::finish() {
    Status st;
    if (guard_ && in_transaction_) {
        if (auto r = (*guard_)->exec("COMMIT"); !r) {
            (void)(*guard_)->exec("ROLLBACK");
            st = std::unexpected(error::db_error(r.error().message));
        }
    }
    in_transaction_ = false;
    pending_ = 0;
    guard_.reset(); // other writers get their turn between batches
    return st;
}

// ---- line reader ----

LineReader::LineReader(const fs::path& path) {
    file_layer::OpenedFile opened = file_layer::open_for_reading(path);
    if (opened.status == file_layer::FileRead::Status::Read) file_ = ::fdopen(opened.fd, "rb");
    if (file_) std::setvbuf(file_, nullptr, _IOFBF, 8192);
    else if (opened.status == file_layer::FileRead::Status::Read) {
        failure_ = file_layer::unreadable_file_error(path, std::error_code(errno, std::generic_category()));
        ::close(opened.fd);
    } else failure_ = file_layer::read_failure_error(path, opened);
}

LineReader::~LineReader() {
    if (file_) std::fclose(file_);
    std::free(buffer_);
}

core::CoreError LineReader::open_failure() const {
    return failure_ ? *failure_ : error::config_error("无法打开文件").in_english("Cannot open the file");
}

bool LineReader::next(std::string_view& line) {
    if (!file_) return false;
    ssize_t n = ::getline(&buffer_, &capacity_, file_);
    if (n <= 0 || buffer_[n - 1] != '\n') return false; // end, or a line still being written
    std::size_t len = static_cast<std::size_t>(n - 1);
    if (len > 0 && buffer_[len - 1] == '\r') --len;
    line = std::string_view(buffer_, len);
    return true;
}

// ---- passes ----

SessionSyncResult sync_all_session_usage(database::Database& db) {
    SessionSyncResult all;
    struct Importer {
        const char* name;
        Result<SessionSyncResult> (*run)(database::Database&);
    };
    static constexpr Importer kImporters[] = {{"Claude", &sync_claude_session_usage},
                                              {"Codex", &sync_codex_session_usage},
                                              {"Gemini", &sync_gemini_session_usage},
                                              {"OpenCode", &sync_opencode_session_usage}};
    for (const auto& importer : kImporters) {
        auto r = importer.run(db);
        if (r) all.merge(*r);
        else all.errors.push_back(std::string(importer.name) + ": " + error::error_text(r.error()));
    }
    return all;
}

void run_usage_maintenance(database::Database& db, const std::string& label) {
    auto filled = usage_stats::backfill_missing_costs(db);
    if (!filled)
        spdlog::warn("[brindle_lib::services::session_usage] Usage cost backfill failed ({}): {}", label,
                     error::error_text(filled.error()));
    else if (*filled > 0)
        spdlog::info("[brindle_lib::services::session_usage] Usage cost backfill completed ({}): updated={}", label,
                     *filled);
    else spdlog::debug("[brindle_lib::services::session_usage] No missing usage costs to backfill ({})", label);

    SessionSyncResult r = sync_all_session_usage(db);
    if (r.imported > 0 || !r.errors.empty()) {
        spdlog::info("[brindle_lib::services::session_usage] Session usage sync completed ({}): imported={}, "
                     "skipped={}, files={}, errors={}",
                     label, r.imported, r.skipped, r.files_scanned, r.errors.size());
        for (std::size_t i = 0; i < r.errors.size() && i < 3; ++i)
            spdlog::warn("[brindle_lib::services::session_usage] Session usage sync error ({}): {}", label,
                         r.errors[i]);
    } else {
        spdlog::debug("[brindle_lib::services::session_usage] No new session usage logs to sync ({})", label);
    }
}

Result<std::int64_t> delete_session_duplicates(database::sqlite::Connection& conn, std::string_view app_type,
                                               std::string_view model, const TokenCounts& u, std::int64_t created_at) {
    if (u.input == 0 && u.output == 0 && u.cache_read == 0 && u.cache_creation == 0) return std::int64_t{0};
    auto r = conn.execute_cached(
        "DELETE FROM proxy_request_logs\n"
        "         WHERE COALESCE(data_source, 'proxy') IN ('session_log', 'codex_session', 'gemini_session', "
        "'opencode_session')\n"
        "           AND app_type = ?1\n"
        "           AND status_code >= 200\n"
        "           AND status_code < 300\n"
        "           AND input_tokens = ?3\n"
        "           AND output_tokens = ?4\n"
        "           AND cache_read_tokens = ?5\n"
        "           AND (\n"
        "               cache_creation_tokens = ?6\n"
        "               OR (\n"
        "                   cache_creation_tokens = 0\n"
        "                   AND COALESCE(data_source, 'proxy') IN ('codex_session', 'gemini_session', "
        "'opencode_session')\n"
        "               )\n"
        "           )\n"
        "           AND created_at BETWEEN ?7 - ?8 AND ?7 + ?8\n"
        "           AND (\n"
        "               LOWER(model) = LOWER(?2)\n"
        "               OR LOWER(model) = 'unknown'\n"
        "               OR LOWER(?2) = 'unknown'\n"
        "           )",
        app_type, model, static_cast<std::int64_t>(u.input), static_cast<std::int64_t>(u.output),
        static_cast<std::int64_t>(u.cache_read), static_cast<std::int64_t>(u.cache_creation), created_at,
        std::int64_t{600});
    if (!r)
        return std::unexpected(error::db_error("删除重复 session 用量日志失败: " + r.error().message)
                                   .in_english("Deleting duplicate session usage logs failed: " + r.error().message));
    return *r;
}

// ---- periodic task ----

PeriodicSync::PeriodicSync(database::DatabasePtr db, std::string label)
    : task_(std::make_unique<threads::Periodic>(
          "brindle-usage-sync", std::chrono::seconds(60), true,
          [db = std::move(db), label = std::move(label)](bool at_start) {
              const std::string run_label = label + (at_start ? "-initial" : "-periodic");
              try {
                  run_usage_maintenance(*db, run_label);
              } catch (const std::exception& e) {
                  spdlog::warn("[brindle_lib::services::session_usage] Session usage sync task failed ({}): {}",
                               run_label, e.what());
              }
          })) {}

PeriodicSync::~PeriodicSync() = default;

int PeriodicSync::runs() const {
    return task_->runs();
}

std::unique_ptr<PeriodicSync> start_periodic_sync(database::DatabasePtr db, std::string label) {
    return std::make_unique<PeriodicSync>(std::move(db), std::move(label));
}

void fill_startup_tasks(app_state::StartupTasks& tasks) {
    tasks.sync_and_backfill = [](database::Database& db, const std::string& reason) {
        run_usage_maintenance(db, reason);
    };
}

} // namespace brindle::services::session_usage
