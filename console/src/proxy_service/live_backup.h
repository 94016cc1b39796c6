// The common frame of a takeover: the tool's live value is saved in
// proxy_live_backup before the first rewrite (with the files' exact bytes, so an
// untouched backup is given back byte for byte), and written back when the
// takeover ends; without a backup the files are rebuilt from the current
// provider or only cleaned of the takeover.
#pragma once

#include <optional>
#include <string>

#include "core/provider.h"
#include "database/database.h"
#include "json/value.h"
#include "proxy_service/live_config.h"

namespace brindle::services::provider {
struct LiveConflictPolicy;
}

namespace brindle::proxy_service {

struct BackupSource {
    json::Value value;
    bool from_live = false;
    std::optional<core::Provider> provider;
};

// The live files' value (with the current provider for Claude and Codex), or,
// when they cannot be read, the value the given or current provider gives.
Expected<BackupSource> live_settings_for_backup(database::Database& db, core::AppType app,
                                                const std::optional<std::string>& provider_id);
Expected<std::optional<json::Value>> load_existing_live_backup(database::Database& db, core::AppType app);

// Saves the backup and the files' bytes when no backup is stored yet.
Expected<> save_new_live_backup(database::Database& db, core::AppType app, const BackupSource& source);
// The stored backup, or a new one from the live files (credential copied to the provider).
Expected<json::Value> ensure_live_backup(database::Database& db, core::AppType app,
                                         const std::optional<std::string>& provider_id);
// Replaces the stored backup's value (after a provider change); the saved bytes
// no longer match it and are not used.
Expected<> save_live_backup_value(database::Database& db, core::AppType app, const json::Value& value);

// Writes the backup back (nothing without one); the row stays.
Expected<> restore_live_from_backup(database::Database& db, core::AppType app);
// Removes the backup row and the saved bytes.
Expected<> delete_live_backup(database::Database& db, core::AppType app);
Expected<> restore_live_from_current_provider(database::Database& db, core::AppType app, const OwnAddresses& own);

// The snapshot merged into the old backup; the snapshot's values win.
Expected<json::Value> merge_snapshot_into_live_backup(core::AppType app, const std::optional<json::Value>& old_backup,
                                                      const json::Value& snapshot);
// The same merge with differing values decided by `policy`.
Expected<json::Value> merge_snapshot_into_live_backup(core::AppType app, const std::optional<json::Value>& old_backup,
                                                      const json::Value& snapshot,
                                                      const services::provider::LiveConflictPolicy& policy);

} // namespace brindle::proxy_service
