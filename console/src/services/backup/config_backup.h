// SQL backups of brindle.db in the "backups" folder beside it, and the export
// and import of the whole configuration as an SQL script. Every import (and so
// every restore) first takes a safety backup of the current state; the script
// itself goes through the database's guarded SQL import, which accepts only
// exports of this program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/backup_records.h"
#include "database/backup.h"
#include "error/errors.h"
#include "app_state/app_state.h"

namespace brindle::services::backup {

namespace fs = std::filesystem;

using BackupEntry = core::BackupEntry;

// Backups kept after a new one is written (named and safety backups alike).
inline constexpr std::size_t kMaxSqlBackups = database::backup::kSqlBackupRetain;

// `path` is a file in the configuration folder (config.json or brindle.db): the
// backups folder is "backups" beside it. Returns the new id, or "" when there is
// no database yet (nothing written then).
error::Result<std::string> create_backup(const fs::path& path, const std::optional<std::string>& name);
// Newest first by the timestamp in the file name.
error::Result<std::vector<BackupEntry>> list_backups(const fs::path& path);
// Returns the id of the safety backup taken first.
error::Result<std::string> restore_backup(const std::string& id, app_state::AppState& state);
error::Result<std::string> import_sql(const fs::path& source, app_state::AppState& state);
error::Status export_sql(const fs::path& target);

// The listing entry of one file, or nothing when its name carries no "_".
std::optional<BackupEntry> backup_entry_for(const fs::path& file);

} // namespace brindle::services::backup
