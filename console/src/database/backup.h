// File backups of brindle.db and its SQL text export and import.
//
// The import runs outside text: it executes it on a private temporary database
// under an authorizer that admits only what the export itself writes (creating
// the known tables and their indexes, inserting rows, the two pragmas and the
// transaction), with ATTACH, triggers and views switched off, then checks the
// resulting schema against the current layout before copying it over the live
// database.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "database/database.h"

namespace brindle::database::backup {

// ---- File backups ----

// A consistent copy of the live database in the "backups" folder beside it;
// nothing for an in-memory database or a file that does not exist yet.
Result<std::optional<fs::path>> create_db_backup(Database& db);
// Keeps the ten newest "*.db" files of the folder.
void cleanup_db_backups(const fs::path& folder);
inline constexpr std::size_t kDbBackupRetain = 10;
// How many SQL backups ("*.sql") the folder keeps.
inline constexpr std::size_t kSqlBackupRetain = 10;
// Keeps the `keep` newest files of the folder whose extension is `extension`
// (".db"; files whose time cannot be read are left alone) and deletes the
// others, oldest first; a failed deletion is logged as `failure_text` + path +
// ": " + error and the rest still go.
void prune_oldest_files(const fs::path& folder, std::string_view extension, std::size_t keep,
                        std::string_view failure_text);

// Removes what killed imports and backups left behind, each only when the
// process that wrote it no longer runs: the import's scratch databases
// ("brindle-import-<pid>-…" in the temporary folder, with their journals),
// unfinished SQL backups ("….sql.tmp.<pid>.<ns>") and database backups
// ("db_backup_…_<pid>_<n>.db.partial" with its "-journal", "-wal" or "-shm", or
// an older version's ".db" cut short)
// in `backups_folder`, where an empty backup left by an older version goes
// too. Then the whole backups that killed imports kept count into the
// rotation: the newest kDbBackupRetain ".db" and kSqlBackupRetain ".sql" stay.
// Returns how many went.
std::size_t sweep_import_leftovers(const fs::path& backups_folder);
// Whether the file begins as an SQL export of this program (so a restore can
// take it).
bool is_sql_export_file(const fs::path& file);

// ---- SQL export and import ----

struct KeyedColumnRule {
    std::string table;
    std::string key_column;
    std::vector<std::string> local_columns;
    std::vector<std::pair<std::string, std::variant<std::int64_t, std::string>>> export_overrides;
};

struct SyncDataPolicy {
    std::vector<std::string> local_only_tables;
    std::vector<std::string> reset_tables;
    std::vector<std::string> local_settings_keys;
    std::vector<KeyedColumnRule> keyed_column_rules;
};

// What a WebDAV sync keeps on each machine.
const SyncDataPolicy& sync_data_policy();

Result<sqlite::Connection> snapshot_to_memory(Database& db);
Result<std::string> export_sql(sqlite::Connection& conn, const SyncDataPolicy* policy = nullptr);
Result<std::string> export_sql_string(Database& db);
Status export_sql_file(Database& db, const fs::path& target);
Result<std::string> export_sql_for_sync(Database& db);

// Returns the safety backup's file name without ".db", or "" when none was made.
Result<std::string> import_sql(Database& db, std::string_view text, const SyncDataPolicy* policy = nullptr);
Result<std::string> import_sql_from_file(Database& db, const fs::path& source);

Status validate_imported_data(sqlite::Connection& conn);
Status restore_local_data(sqlite::Connection& local, sqlite::Connection& imported, const SyncDataPolicy& policy);
Status clear_imported_auto_failover(sqlite::Connection& conn);
// Refuses an imported database holding anything but the known tables and their
// indexes (no triggers, no views); after the migrations its tables must be laid
// out exactly as this version creates them (columns with their types, defaults
// and constraints, CHECK constraints, foreign keys, indexes).
Status check_imported_schema(sqlite::Connection& conn, bool after_migration);
// Every table's layout as sorted lines of text, one per column, constraint and
// index, for comparing two databases.
Result<std::map<std::string, std::vector<std::string>>> describe_tables(sqlite::Connection& conn);

inline constexpr const char* kExportHeader = "-- Brindle SQLite 导出";

} // namespace brindle::database::backup
