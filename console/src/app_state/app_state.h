// The application state: the database handle, a snapshot of the multi-app
// configuration loaded from it (behind a reader/writer lock) and the proxy
// service. Creating the first state imports a legacy config.json and skills.json
// once, when brindle.db did not exist yet, and moves those files aside.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/multi_app_config.h"
#include "core/skill.h"
#include "database/database.h"
#include "app_state/services.h"
#include "app_state/store_lock.h"

namespace brindle::app_state {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

class AppState;
using AppStatePtr = std::shared_ptr<AppState>;

class AppState {
public:
    // Carries the proxy service that `services` make for `db` (none when it
    // has no proxy service: the provider switch then fails) and keeps the
    // services for its reloads.
    AppState(database::DatabasePtr db, core::MultiAppConfig config, Services services = {});

    // Opens (and on first use creates) brindle.db; fails when `services`
    // leaves a slot empty.
    static Result<AppStatePtr> create(const Services& services);
    // The read-only state the terminal UI's workers read from.
    static Result<AppStatePtr> open_snapshot(const Services& services);
    // Only the program's entry: create() plus the start-up tasks it gives.
    static Result<AppStatePtr> new_with_startup_tasks(const Services& services, const StartupTasks& tasks);

    database::DatabasePtr db;
    // Null for a state built without a proxy service (tests of lower layers).
    std::shared_ptr<ProxyServiceHandle> proxy_service;
    const Services& services() const { return services_; }

    core::MultiAppConfig config() const;
    // Runs `edit` on the snapshot under the write lock.
    template <class F>
    void edit_config(F&& edit) {
        std::unique_lock lk(config_lock_);
        edit(config_);
    }

    // Runs `edit` on the snapshot for rows the caller already wrote to the
    // database itself: a later save does not write them again.
    template <class F>
    void note_written(F&& edit) {
        std::unique_lock lk(config_lock_);
        edit(config_);
        edit(stored_);
    }

    // Runs `read` on the snapshot under the read lock: no edit lands meanwhile.
    template <class F>
    decltype(auto) read_config(F&& read) const {
        std::shared_lock lk(config_lock_);
        return read(config_);
    }

    Status reload_from_db();
    // The start of a command that changes providers: the store lock taken
    // (held until the returned lock goes) and the snapshot read again under
    // it, so the command changes what is stored now.
    Result<StoreLock> begin_change();
    Status reload_with_migrations();
    // Writes to the database what the snapshot changed since it was last read
    // or written (see database/dao/provider_store.h): nothing else is touched.
    Status persist_config_to_db();
    Status persist_config_skipping_current(const std::vector<core::AppType>& apps);
    void run_codex_history_migrations();

private:
    Services services_;
    mutable std::shared_mutex config_lock_;
    core::MultiAppConfig config_;
    // The rows as this state last read or wrote them: what a save compares to.
    core::MultiAppConfig stored_;
};

Result<core::MultiAppConfig> load_config_from_database(database::Database& db);

// The error of a brindle.db that exists but does not open ("database.unreadable"):
// it names the file, says it was left unchanged, and how to replace it (with
// the backups folder when it holds any).
core::CoreError unreadable_database_error(const fs::path& file, const core::CoreError& cause);
// Renames an unreadable brindle.db (and its journal files) to
// "brindle.db.unreadable-<unix seconds>" so a restore can start a new one.
Result<fs::path> set_unreadable_database_aside();

// The provider this device regards as current, checked against the database; a
// stale device value is cleared and the database's current provider used.
error::Result<std::optional<std::string>> get_effective_current_provider(database::Database& db, core::AppType app);
} // namespace brindle::app_state
