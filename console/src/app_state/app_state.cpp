#include "app_state/app_state.h"
#include "app_state/older_formats.h"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "database/dao/catalog.h"
#include "database/dao/providers.h"
#include "database/dao/provider_store.h"
#include "database/dao/settings.h"
#include "database/legacy_import.h"
#include "database/open_errors.h"
#include "database/schema.h"
#include "json/reader.h"
#include "json/writer.h"
#include "codex_config/codex_config.h"
#include "codex_history_migration/codex_history_migration.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "device_settings/settings.h"
#include "toml_edit/document.h"
#include "text/text.h"

namespace brindle::app_state {

namespace providers = database::dao::providers;
namespace dao_settings = database::dao::settings;

namespace {

std::shared_ptr<ProxyServiceHandle> make_proxy(const Services& services, const database::DatabasePtr& db) {
    return services.make_proxy_service ? services.make_proxy_service(db) : nullptr;
}

Status run_common_config_migration(const Services& services, database::Database& db, core::MultiAppConfig& config) {
    if (!services.migrate_common_config_upstream_semantics)
        return std::unexpected(
            error::message_error("应用状态打开时缺少其 migrate_common_config_upstream_semantics 服务")
                .in_english(
                    "the application state was opened without its migrate_common_config_upstream_semantics service"));
    return services.migrate_common_config_upstream_semantics(db, config);
}

} // namespace

AppState::AppState(database::DatabasePtr database, core::MultiAppConfig config, Services services)
    : db(std::move(database)), proxy_service(make_proxy(services, db)), services_(std::move(services)),
      config_(std::move(config)), stored_(config_) {}

core::MultiAppConfig AppState::config() const {
    std::shared_lock lk(config_lock_);
    return config_;
}

// ---- Snapshot load and save ----

Result<core::MultiAppConfig> load_config_from_database(database::Database& db) {
    core::MultiAppConfig config;
    for (core::AppType app : core::kAllApps) {
        std::string id(core::app_id(app));
        auto all = providers::get_all_providers(db, id);
        if (!all) return std::unexpected(all.error());
        auto current = providers::get_current_provider(db, id);
        if (!current) return std::unexpected(current.error());
        core::ProviderManager& m = config.ensure_manager(app);
        m.providers = std::move(*all);
        m.current = current->value_or("");
        auto prompts = database::dao::prompts::get_prompts(db, id);
        if (!prompts) return std::unexpected(prompts.error());
        core::PromptConfig* set = app == core::AppType::Claude     ? &config.prompts.claude
                                  : app == core::AppType::Codex    ? &config.prompts.codex
                                  : app == core::AppType::Gemini   ? &config.prompts.gemini
                                  : app == core::AppType::OpenCode ? &config.prompts.opencode
                                  : app == core::AppType::Hermes   ? &config.prompts.hermes
                                                                   : &config.prompts.openclaw;
        set->prompts = std::move(*prompts);
        auto snippet = dao_settings::get_common_config_snippet(db, id);
        if (!snippet) return std::unexpected(snippet.error());
        config.common_config_snippets.of(app) = *snippet;
    }
    auto servers = database::dao::mcp::get_all_mcp_servers(db);
    if (!servers) return std::unexpected(servers.error());
    config.mcp.servers = std::move(*servers);
    return config;
}

// ---- Creating a state ----

namespace {

// A folder or database file that this system will not let us write: said as
// such, since the database cannot be opened there and a restore cannot help.
std::optional<core::CoreError> read_only_error(const fs::path& dir, const fs::path& file) {
    auto refused = [](const fs::path& p) {
        return ::access(p.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES);
    };
    const std::string d = dir.string(), f = file.string();
    if (refused(dir))
        return error::core_error_localized(
            "database.read_only",
            "配置目录 " + d + " 是只读的，无法打开其中的数据库 " + f +
                "。文件未被改动；请让该目录可写，或用 "
                "BRINDLE_CONFIG_DIR 指向一个可写的目录。",
            "The config folder " + d + " is read-only, so the database " + f +
                " cannot be opened there. No file was changed; make the folder writable, or point "
                "BRINDLE_CONFIG_DIR at a writable folder.");
    if (refused(file))
        return error::core_error_localized("database.read_only",
                                           "数据库文件 " + f + " 是只读的，无法打开。文件未被改动；请让该文件可写。",
                                           "The database file " + f +
                                               " is read-only and cannot be opened. No file was changed; make the file "
                                               "writable.");
    return std::nullopt;
}

} // namespace

core::CoreError unreadable_database_error(const fs::path& file, const core::CoreError& cause) {
    return database::unreadable_database_error(file, cause);
}

Result<fs::path> set_unreadable_database_aside() {
    const fs::path file = config_dir::get_app_config_dir() / "brindle.db";
    // Never over an earlier file set aside in the same second.
    auto moved = file_layer::move_aside(
        file, ".unreadable-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count()));
    if (!moved) return std::unexpected(moved.error());
    const fs::path aside = *moved;
    std::error_code ec;
    // The journal files belong to the old file only.
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::path side = file;
        side += suffix;
        fs::path side_aside = aside;
        side_aside += suffix;
        if (fs::exists(side, ec)) fs::rename(side, side_aside, ec);
    }
    return aside;
}

Result<AppStatePtr> AppState::create(const Services& services) {
    if (auto filled = require_services(services); !filled) return std::unexpected(filled.error());
    fs::path dir = config_dir::get_app_config_dir();
    fs::path db_file = dir / "brindle.db";
    fs::path legacy = dir / "config.json";
    fs::path skills_file = dir / "skills.json";
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        return std::unexpected(error::core_error_localized(
            "config.not_a_folder",
            "配置目录 " + dir.string() +
                " 是一个文件，而不是目录。请移走该文件，或用 BRINDLE_CONFIG_DIR 指向其他目录。",
            "The config folder " + dir.string() +
                " is a file, not a folder. Move the file away, or point BRINDLE_CONFIG_DIR at another folder."));
    const bool fresh = !fs::exists(db_file, ec);
    std::optional<core::MultiAppConfig> legacy_config;
    std::optional<core::SkillsIndex> legacy_skills;
    if (fresh) {
        if (fs::exists(legacy, ec)) {
            auto c = load_legacy_config(legacy);
            if (!c) return std::unexpected(c.error());
            legacy_config = std::move(*c);
        }
        if (fs::exists(skills_file, ec)) {
            auto k = load_legacy_skills(skills_file);
            if (!k) return std::unexpected(k.error());
            legacy_skills = std::move(*k);
        }
    }
    auto db = database::Database::init();
    if (!db) {
        // A folder that passes its checks but a file that does not open (not
        // SQLite, truncated): say which file, and where its backups are.
        // A newer program's file is whole: its own refusal says what to do.
        if (!config_dir::validate_config_dir_override() || !fs::exists(db_file, ec) ||
            database::schema::is_database_too_new_error(db.error()) || database::is_database_file_error(db.error()))
            return std::unexpected(db.error());
        if (auto ro = read_only_error(dir, db_file)) return std::unexpected(*ro);
        return std::unexpected(unreadable_database_error(db_file, db.error()));
    }
    if (legacy_config) {
        if (auto st = database::migrate_from_json_file(**db, *legacy_config, legacy); !st)
            return std::unexpected(st.error());
        if (auto a = archive_imported_file(legacy); !a) return std::unexpected(a.error());
    }
    if (legacy_skills) {
        core::SkillSyncMethod method = legacy_skills->sync_method;
        if (auto st = device_settings::locked_update([&](core::AppSettings& s) { s.skill_sync_method = method; }); !st)
            return std::unexpected(st.error());
        if (auto st = dao_settings::set_setting(**db, "skills_ssot_migration_pending",
                                                legacy_skills->ssot_migration_pending ? "true" : "false");
            !st)
            return std::unexpected(st.error());
        for (const auto& repo : legacy_skills->repos)
            if (auto st = database::dao::skills::save_skill_repo(**db, repo); !st) return std::unexpected(st.error());
        for (const auto& [id, skill] : legacy_skills->skills)
            if (auto st = database::dao::skills::save_skill(**db, skill); !st) return std::unexpected(st.error());
        if (auto a = archive_imported_file(skills_file); !a) return std::unexpected(a.error());
    }
    if (fresh) (void)database::dao::skills::seed_default_skill_repos(**db);
    auto config = load_config_from_database(**db);
    if (!config) return std::unexpected(config.error());
    migrate_legacy_codex_configs(**db, *config);
    if (auto migrated = run_common_config_migration(services, **db, *config); !migrated)
        return std::unexpected(migrated.error());
    auto state = std::make_shared<AppState>(*db, std::move(*config), services);
    services.recover_interrupted_switches(*state);
    return state;
}

Result<AppStatePtr> AppState::open_snapshot(const Services& services) {
    if (auto filled = require_services(services); !filled) return std::unexpected(filled.error());
    auto db = database::Database::open_read_only();
    if (!db) return std::unexpected(db.error());
    auto config = load_config_from_database(**db);
    if (!config) return std::unexpected(config.error());
    auto state = std::make_shared<AppState>(*db, std::move(*config), services);
    return state;
}

Status AppState::reload_from_db() {
    auto fresh = load_config_from_database(*db);
    if (!fresh) return std::unexpected(fresh.error());
    std::unique_lock lk(config_lock_);
    stored_ = *fresh;
    config_ = std::move(*fresh);
    return {};
}

Result<StoreLock> AppState::begin_change() {
    auto lock = StoreLock::acquire();
    if (!lock) return std::unexpected(lock.error());
    // A change nested in another one keeps the outer one's snapshot.
    if (lock->outermost())
        if (auto st = reload_from_db(); !st) return std::unexpected(st.error());
    return lock;
}

Status AppState::reload_with_migrations() {
    auto fresh = load_config_from_database(*db);
    if (!fresh) return std::unexpected(fresh.error());
    core::MultiAppConfig as_stored = *fresh;
    migrate_legacy_codex_configs(*db, *fresh);
    if (auto migrated = run_common_config_migration(services_, *db, *fresh); !migrated) return migrated;
    std::unique_lock lk(config_lock_);
    stored_ = std::move(as_stored);
    config_ = std::move(*fresh);
    return {};
}

Status AppState::persist_config_to_db() {
    return persist_config_skipping_current({});
}

Status AppState::persist_config_skipping_current(const std::vector<core::AppType>& apps) {
    // Only what changed since the rows were last read or written goes to the
    // database: another process's rows stored meanwhile stay as they are.
    std::unique_lock lk(config_lock_);
    if (auto st = database::dao::provider_store::write_changes(*db, stored_, config_, apps); !st) return st;
    core::MultiAppConfig written = config_;
    for (core::AppType app : apps) {
        const core::ProviderManager* was = stored_.find_manager(app);
        if (core::ProviderManager* m = written.find_manager(app)) m->current = was ? was->current : std::string();
    }
    stored_ = std::move(written);
    return {};
}

void AppState::run_codex_history_migrations() {
    codex_history_migration::run_startup_migrations(*db);
    if (auto st = reload_with_migrations(); !st)
        spdlog::warn("✗ Failed to refresh config after Codex provider bucket migration: {}",
                     error::error_text(st.error()));
}

Result<AppStatePtr> AppState::new_with_startup_tasks(const Services& services, const StartupTasks& tasks) {
    auto created = create(services);
    if (!created) return created;
    AppState& state = **created;
    if (auto n = database::dao::provider_store::seed_official(*state.db); !n)
        spdlog::warn("✗ Failed to seed official providers: {}", error::error_text(n.error()));
    else if (*n > 0) spdlog::info("✓ Seeded {} official provider(s)", *n);
    if (tasks.import_providers_from_live) {
        for (core::AppType app : {core::AppType::OpenCode, core::AppType::Hermes, core::AppType::OpenClaw}) {
            std::string_view label = core::app_display_name(app);
            auto n = tasks.import_providers_from_live(state, app);
            if (!n) spdlog::warn("✗ Failed to import {} providers: {}", label, error::error_text(n.error()));
            else if (*n > 0) spdlog::info("✓ Imported {} {} provider(s) from live config", *n, label);
            else spdlog::debug("○ No new {} providers to import", label);
        }
    }
    if (auto st = state.reload_with_migrations(); !st) return std::unexpected(st.error());
    if (ProxyServiceHandle* proxy = state.proxy_service.get()) {
        auto live = proxy->has_live_runtime_session();
        if (!live) return std::unexpected(live.error());
        if (!*live) {
            auto running = proxy->running();
            if (!running) return std::unexpected(running.error());
            if (!*running)
                if (auto st = proxy->recover_takeovers(); !st)
                    return std::unexpected(core::CoreError::wrapping("配置错误: ", "Config error: ", st.error()));
        }
    }
    if (tasks.import_default_from_live) {
        for (core::AppType app : {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini}) {
            std::string id(core::app_id(app));
            if (state.proxy_service && state.proxy_service->live_config_taken_over(app)) {
                spdlog::debug("○ {} live config is in proxy takeover mode; live import skipped", id);
                continue;
            }
            auto imported = tasks.import_default_from_live(state, app);
            if (!imported)
                spdlog::debug("○ No live config to import for {}: {}", id, error::error_text(imported.error()));
            else if (*imported) spdlog::info("✓ Imported live config for {} as default provider", id);
            else spdlog::debug("○ {} already has providers; live import skipped", id);
        }
    }
    if (auto st = state.reload_with_migrations(); !st) return std::unexpected(st.error());
    state.run_codex_history_migrations();
    if (tasks.sync_and_backfill) tasks.sync_and_backfill(*state.db, "startup-recovery");
    return created;
}

error::Result<std::optional<std::string>> get_effective_current_provider(database::Database& db, core::AppType app) {
    std::string id(core::app_id(app));
    auto device = device_settings::get_current_provider(app);
    if (!device) return database::dao::providers::get_current_provider(db, id);
    auto all = database::dao::providers::get_all_providers(db, id);
    if (!all) return std::unexpected(all.error());
    if (all->contains(*device)) return device;
    spdlog::warn("本地 settings 中的供应商 {} ({}) 在数据库中不存在，将清理并 fallback 到数据库", *device, id);
    (void)device_settings::set_current_provider(app, std::nullopt);
    return database::dao::providers::get_current_provider(db, id);
}

} // namespace brindle::app_state
