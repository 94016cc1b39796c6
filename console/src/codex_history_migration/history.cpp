// Codex's state databases and the official-history unify / restore runs.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "codex_config/codex_config.h"
#include "codex_history_migration/codex_history_migration.h"
#include "database/database.h"
#include "database/schema.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "device_settings/settings.h"
#include "text/text.h"
#include "text/clock.h"

namespace brindle::codex_history_migration {

namespace sqlite = database::sqlite;

namespace {

constexpr const char* kLog = "[brindle_lib::codex_history_migration] ";
constexpr const char* kUnifyRun = "codex-official-history-unify-v1";
constexpr const char* kRestoreRun = "codex-official-history-unify-restore-v1";
constexpr const char* kStateDbName = "state_5.sqlite";
constexpr std::size_t kIdChunk = 500;

// `what` says in Chinese what was being done; the English text is the library's alone.
core::CoreError db_failure(const char* what, const sqlite::SqlError& e) {
    return error::db_error(std::string(what) + e.message).in_english(e.message);
}

std::string config_text_or_empty() {
    auto t = codex_config::read_codex_config_text();
    return t ? *t : std::string();
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Opens a Codex state database for writing, with a busy timeout so a running
// Codex is waited for rather than failed.
Result<sqlite::Connection> open_state_db(const fs::path& path) {
    auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!conn) return std::unexpected(db_failure("打开 Codex state DB 失败: ", conn.error()));
    if (auto st = conn->busy_timeout(5000); !st)
        return std::unexpected(db_failure("设置 Codex state DB busy_timeout 失败: ", st.error()));
    return std::move(*conn);
}

Result<bool> has_threads_table(sqlite::Connection& conn) {
    auto table = database::schema::table_exists(conn, "threads");
    if (!table) return std::unexpected(table.error());
    if (!*table) return false;
    return database::schema::has_column(conn, "threads", "model_provider");
}

// A listed state database that exists and has `threads.model_provider`; none
// when it is to be skipped.
Result<std::optional<sqlite::Connection>> open_threads_db(const fs::path& db_path) {
    if (!present(db_path)) return std::optional<sqlite::Connection>();
    auto conn = open_state_db(db_path);
    if (!conn) return std::unexpected(conn.error());
    auto has = has_threads_table(*conn);
    if (!has) return std::unexpected(has.error());
    if (!*has) return std::optional<sqlite::Connection>();
    return std::optional<sqlite::Connection>(std::move(*conn));
}

// A consistent copy of the open database (one pass) below the run's "state" folder.
Status backup_state_db(const fs::path& db_path, const fs::path& codex_dir, const fs::path& backup_dir,
                       sqlite::Connection& conn) {
    fs::path copy = backup_dir / "state" / backup_relative_path(db_path, codex_dir);
    if (auto st = file_layer::create_parent_dir_checked(copy); !st) return st;
    if (copy.filename().empty())
        return std::unexpected(error::invalid_input("Codex state DB 备份路径缺少文件名: " + copy.string())
                                   .in_english("Codex state DB backup path has no file name: " + copy.string()));
    if (copy.parent_path().empty())
        return std::unexpected(
            error::invalid_input("无效路径: " + copy.string()).in_english("Invalid path: " + copy.string()));
    std::error_code ec;
    fs::path parent = fs::canonical(copy.parent_path(), ec);
    if (ec) return std::unexpected(error::core_error_io(copy.parent_path(), ec));
    copy = parent / copy.filename();
    auto target =
        sqlite::Connection::open(copy.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
    if (!target) return std::unexpected(db_failure("创建 Codex state DB 备份失败: ", target.error()));
    sqlite3_backup* b = sqlite3_backup_init(target->raw(), "main", conn.raw(), "main");
    if (!b)
        return std::unexpected(
            error::db_error(std::string("初始化 Codex state DB 备份失败: ") + sqlite3_errmsg(target->raw()))
                .in_english(std::string("Initialising the Codex state DB backup failed: ") +
                            sqlite3_errmsg(target->raw())));
    // One step over all pages: a consistent snapshot of a database Codex may be
    // writing (a paced copy restarts on each write and may never end).
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        rc = sqlite3_backup_step(b, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        sqlite3_sleep(5);
    }
    const int finished = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE || finished != SQLITE_OK)
        return std::unexpected(
            error::db_error(std::string("写入 Codex state DB 备份失败: ") + sqlite3_errmsg(target->raw()))
                .in_english(std::string("Writing the Codex state DB backup failed: ") + sqlite3_errmsg(target->raw())));
    return {};
}

template <class... Bind>
Result<std::int64_t> count_rows(sqlite::Connection& conn, const std::string& sql, const char* on_failure,
                                const std::vector<std::string>& ids, const Bind&... leading) {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(db_failure(on_failure, st.error()));
    int i = 0;
    auto bind_one = [&](const auto& v) { return st->bind(++i, v).has_value(); };
    bool ok = (bind_one(leading) && ...);
    for (const auto& id : ids) ok = ok && bind_one(id);
    if (!ok) return std::unexpected(db_failure(on_failure, conn.last_error()));
    auto row = st->step();
    if (!row) return std::unexpected(db_failure(on_failure, row.error()));
    auto n = st->integer(0);
    if (!n) return std::unexpected(db_failure(on_failure, n.error()));
    return *n;
}

Result<std::int64_t> run_update(sqlite::Connection& conn, const std::string& sql, const char* on_failure,
                                const std::vector<std::string>& binds) {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(db_failure(on_failure, st.error()));
    int i = 0;
    for (const auto& b : binds)
        if (!st->bind(++i, b)) return std::unexpected(db_failure(on_failure, conn.last_error()));
    if (auto r = st->run(); !r) return std::unexpected(db_failure(on_failure, r.error()));
    return conn.changes();
}

} // namespace

std::mutex& migration_lock() {
    static std::mutex m;
    return m;
}

std::vector<fs::path> state_db_candidates(const fs::path& codex_dir, std::string_view config_text) {
    std::vector<fs::path> out{codex_dir / kStateDbName};
    std::optional<std::string> home;
    if (auto doc = toml_edit::Document::parse(config_text)) {
        const toml_edit::Item* v = doc->root().get("sqlite_home");
        if (v && v->as_string() && !text::is_blank(*v->as_string())) home = *v->as_string();
    }
    if (!home)
        if (const char* env = std::getenv("CODEX_SQLITE_HOME"); env && !text::is_blank(env)) home = env;
    if (home) {
        fs::path p = expand_home_path(*home) / kStateDbName;
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
    return out;
}

void collect_sqlite_files(const fs::path& folder, std::vector<fs::path>& out, int depth, int depth_limit) {
    std::error_code ec;
    if (depth > depth_limit || !fs::is_directory(fs::symlink_status(folder, ec))) return;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        auto st = it->symlink_status(sec);
        if (sec || fs::is_symlink(st)) continue;
        if (fs::is_directory(st)) collect_sqlite_files(it->path(), out, depth + 1, depth_limit);
        else if (fs::is_regular_file(st) && it->path().extension() == ".sqlite") out.push_back(it->path());
    }
}

Result<std::size_t> migrate_state_db_threads(const fs::path& codex_dir, const std::set<std::string>& sources,
                                             const fs::path& backup_dir) {
    std::size_t total = 0;
    if (sources.empty()) return total;
    const std::vector<std::string> ids(sources.begin(), sources.end()); // ascending
    const std::string marks = sql_placeholders(ids.size());
    for (const fs::path& db_path : state_db_candidates(codex_dir, config_text_or_empty())) {
        auto opened = open_threads_db(db_path);
        if (!opened) return std::unexpected(opened.error());
        if (!*opened) continue;
        sqlite::Connection* conn = &**opened;
        auto n = count_rows(*conn, "SELECT COUNT(*) FROM threads WHERE model_provider IN (" + marks + ")",
                            "统计 Codex state DB 待迁移行失败: ", ids);
        if (!n) return std::unexpected(n.error());
        if (*n <= 0) continue;
        if (auto st = backup_state_db(db_path, codex_dir, backup_dir, *conn); !st) return std::unexpected(st.error());
        if (auto st = conn->exec("BEGIN DEFERRED"); !st)
            return std::unexpected(db_failure("开启 Codex state DB 迁移事务失败: ", st.error()));
        std::vector<std::string> binds{kTargetProvider};
        binds.insert(binds.end(), ids.begin(), ids.end());
        auto changed =
            run_update(*conn, "UPDATE threads SET model_provider = ? WHERE model_provider IN (" + marks + ")",
                       "迁移 Codex state DB provider 失败: ", binds);
        if (!changed) {
            (void)conn->exec("ROLLBACK");
            return std::unexpected(changed.error());
        }
        if (auto st = conn->exec("COMMIT"); !st) {
            (void)conn->exec("ROLLBACK");
            return std::unexpected(db_failure("提交 Codex state DB 迁移事务失败: ", st.error()));
        }
        total += static_cast<std::size_t>(*changed);
    }
    return total;
}

fs::path unify_backup_root() {
    return config_dir::get_app_config_dir() / "backups" / kUnifyRun;
}

bool backup_matches_codex_dir(const fs::path& backup_dir, const std::string& canonical_dir) {
    auto text = live_common::read_text_if_exists(backup_dir / "meta.json");
    if (!text || !*text) return true;
    auto meta = json::parse(**text);
    if (!meta || !meta->is_object()) return true;
    const json::Value* dir = meta->find("codexConfigDir");
    if (!dir || !dir->is_string()) return true;
    return dir->as_string() == canonical_dir;
}

Status write_backup_meta(const fs::path& backup_dir, const std::string& canonical_dir) {
    if (!present(backup_dir)) return {};
    json::Value meta = json::Value::object({{"codexConfigDir", json::Value(canonical_dir)}});
    return file_layer::write_text_atomic(backup_dir / "meta.json", json::to_pretty_string(meta));
}

bool has_matching_unify_backup() {
    const std::string canonical = canonical_dir_string(codex_config::get_codex_config_dir());
    std::error_code ec;
    fs::directory_iterator it(unify_backup_root(), ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code dec;
        if (it->is_directory(dec) && backup_matches_codex_dir(it->path(), canonical)) return true;
    }
    return false;
}

Result<UnifyOutcome> unify_official_history() {
    UnifyOutcome out;
    if (!device_settings::get_unify_codex_session_history()) {
        out.status = "unify_toggle_off";
        return out;
    }
    if (device_settings::get_settings().unify_codex_migrate_existing != true) {
        out.status = "stock_migration_not_requested";
        return out;
    }
    std::lock_guard lk(migration_lock());
    const fs::path codex_dir = codex_config::get_codex_config_dir();
    const std::string canonical = canonical_dir_string(codex_dir);
    core::AppSettings current = device_settings::get_settings();
    if (current.local_migrations && current.local_migrations->codex_official_history_unify_v1 &&
        current.local_migrations->codex_official_history_unify_v1->codex_config_dir == canonical) {
        out.status = "already_migrated";
        return out;
    }
    auto doc = toml_edit::Document::parse(config_text_or_empty());
    const toml_edit::Item* mp = doc ? doc->root().get("model_provider") : nullptr;
    if (!mp || !mp->as_string() || text::trim(*mp->as_string()) != kTargetProvider) {
        out.status = "live_not_unified";
        return out;
    }
    const std::set<std::string> sources{"openai"};
    const fs::path backup = create_backup_copy(kUnifyRun);
    auto files = migrate_session_files(codex_dir, sources, backup);
    if (!files) return std::unexpected(files.error());
    auto rows = migrate_state_db_threads(codex_dir, sources, backup);
    if (!rows) return std::unexpected(rows.error());
    if (auto st = write_backup_meta(backup, canonical); !st) return std::unexpected(st.error());
    core::CodexOfficialHistoryUnifyMigration record;
    record.completed_at = text::format_now("%Y-%m-%dT%H:%M:%SZ", text::Zone::Utc);
    record.target_provider_id = kTargetProvider;
    record.migrated_jsonl_files = *files;
    record.migrated_state_rows = *rows;
    record.codex_config_dir = canonical;
    auto stored = device_settings::record_codex_official_history_unify_migration(record);
    if (!stored) return std::unexpected(stored.error());
    out.migrated_provider_ids = {"openai"};
    out.jsonl_files = *files;
    out.state_rows = *rows;
    if (!*stored) out.status = "toggle_disabled_during_migration";
    return out;
}

namespace {

// Conversation ids that the unify runs of this Codex folder moved: from the
// session copies and the database copies of every matching backup.
void gather_unified_ids(const std::string& canonical, std::set<std::string>& sessions, std::set<std::string>& threads) {
    std::error_code ec;
    fs::directory_iterator it(unify_backup_root(), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        std::error_code dec;
        if (!it->is_directory(dec) || !backup_matches_codex_dir(it->path(), canonical)) continue;
        std::vector<fs::path> files;
        collect_jsonl_files(it->path() / "jsonl", files, 0, 10);
        for (const auto& f : files) {
            auto text = live_common::read_text_if_exists(f);
            if (!text || !*text) {
                spdlog::debug("{}Failed to read unify backup file {}", kLog, f.string());
                continue;
            }
            std::string_view rest = **text;
            while (!rest.empty()) {
                auto nl = rest.find('\n');
                std::string_view line = rest.substr(0, nl);
                rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
                (void)rewrite_session_meta_line(
                    line, [&](std::string_view provider, std::string_view id) -> std::optional<std::string> {
                        if (provider == "openai" && !id.empty()) sessions.insert(std::string(id));
                        return std::nullopt;
                    });
            }
        }
        std::vector<fs::path> dbs;
        collect_sqlite_files(it->path() / "state", dbs, 0, 4);
        for (const auto& f : dbs) {
            auto conn = sqlite::Connection::open(f.string(), SQLITE_OPEN_READONLY);
            if (!conn) {
                spdlog::debug("{}Failed to open unify backup state DB {}: {}", kLog, f.string(), conn.error().message);
                continue;
            }
            auto has = has_threads_table(*conn);
            if (!has || !*has) continue;
            auto st = conn->prepare("SELECT id FROM threads WHERE model_provider = ?1");
            if (!st || !st->bind(1, "openai")) continue;
            while (true) {
                auto row = st->step();
                if (!row || !*row) break;
                if (auto id = st->text(0)) threads.insert(*id);
            }
        }
    }
}

Result<std::size_t> restore_state_rows(const fs::path& codex_dir, const std::set<std::string>& thread_ids,
                                       const fs::path& backup_dir) {
    std::size_t total = 0;
    const std::vector<std::string> ids(thread_ids.begin(), thread_ids.end());
    for (const fs::path& db_path : state_db_candidates(codex_dir, config_text_or_empty())) {
        auto opened = open_threads_db(db_path);
        if (!opened) return std::unexpected(opened.error());
        if (!*opened) continue;
        sqlite::Connection* conn = &**opened;
        std::int64_t pending = 0;
        for (std::size_t at = 0; at < ids.size(); at += kIdChunk) {
            std::vector<std::string> chunk(ids.begin() + at, ids.begin() + std::min(ids.size(), at + kIdChunk));
            auto n = count_rows(*conn,
                                "SELECT COUNT(*) FROM threads WHERE model_provider = ? AND id IN (" +
                                    sql_placeholders(chunk.size()) + ")",
                                "统计 Codex state DB 待还原行失败: ", chunk, std::string(kTargetProvider));
            if (!n) return std::unexpected(n.error());
            pending += *n;
        }
        if (pending <= 0) continue;
        if (auto st = backup_state_db(db_path, codex_dir, backup_dir, *conn); !st) return std::unexpected(st.error());
        if (auto st = conn->exec("BEGIN DEFERRED"); !st)
            return std::unexpected(db_failure("开启 Codex state DB 还原事务失败: ", st.error()));
        std::int64_t changed = 0;
        for (std::size_t at = 0; at < ids.size(); at += kIdChunk) {
            std::vector<std::string> binds{"openai", kTargetProvider};
            std::size_t end = std::min(ids.size(), at + kIdChunk);
            binds.insert(binds.end(), ids.begin() + at, ids.begin() + end);
            auto n = run_update(*conn,
                                "UPDATE threads SET model_provider = ? WHERE model_provider = ? AND id IN (" +
                                    sql_placeholders(end - at) + ")",
                                "还原 Codex state DB provider 失败: ", binds);
            if (!n) {
                (void)conn->exec("ROLLBACK");
                return std::unexpected(n.error());
            }
            changed += *n;
        }
        if (auto st = conn->exec("COMMIT"); !st) {
            (void)conn->exec("ROLLBACK");
            return std::unexpected(db_failure("提交 Codex state DB 还原事务失败: ", st.error()));
        }
        total += static_cast<std::size_t>(changed);
    }
    return total;
}

} // namespace

Result<RestoreOutcome> restore_official_history() {
    std::lock_guard lk(migration_lock());
    RestoreOutcome out;
    auto finish = [&]() -> Result<RestoreOutcome> { return out; };
    if (device_settings::get_unify_codex_session_history()) {
        out.status = "unify_toggle_on";
        return finish();
    }
    const fs::path codex_dir = codex_config::get_codex_config_dir();
    const fs::path backup = create_backup_copy(kRestoreRun);
    const std::string canonical = canonical_dir_string(codex_dir);
    std::set<std::string> sessions, threads;
    gather_unified_ids(canonical, sessions, threads);
    if (sessions.empty() && threads.empty()) {
        out.status = "no_backup_ledger";
        return finish();
    }
    if (!sessions.empty()) {
        auto files = rewrite_session_files(
            codex_dir, backup, [&](std::string_view provider, std::string_view id) -> std::optional<std::string> {
                if (provider != kTargetProvider || !sessions.contains(std::string(id))) return std::nullopt;
                return std::string("openai");
            });
        if (!files) return std::unexpected(files.error());
        out.jsonl_files = *files;
    }
    if (!threads.empty()) {
        auto rows = restore_state_rows(codex_dir, threads, backup);
        if (!rows) return std::unexpected(rows.error());
        out.state_rows = *rows;
    }
    if (out.jsonl_files == 0 && out.state_rows == 0) out.status = "nothing_to_restore";
    return finish();
}

bool has_provider_table(const toml_edit::Document& doc, std::string_view id) {
    const toml_edit::Item* providers = doc.root().get("model_providers");
    if (!providers || !providers->is_table()) return false;
    const toml_edit::Item* table = providers->get(id);
    return table && table->is_table();
}

std::vector<std::string> collect_config_provider_ids(const toml_edit::Document& doc) {
    std::vector<std::string> out;
    auto consider = [&](const toml_edit::Item* v) {
        if (!v || !v->as_string() || text::is_blank(*v->as_string())) return;
        std::string id(text::trim(*v->as_string()));
        if (!is_known_third_party_provider(id) || !has_provider_table(doc, id)) return;
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    };
    consider(doc.root().get("model_provider"));
    if (const toml_edit::Item* profiles = doc.root().get("profiles"); profiles && profiles->is_table_like())
        for (const auto& e : profiles->entries())
            if (e.item.is_table_like()) consider(e.item.get("model_provider"));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace brindle::codex_history_migration
