/*
 * Creates the artifact table and its index in a database that has no layout yet. The user_version
 * stored in the database steers it: migrate reads that number first, refuses a newer one before
 * any statement of the script runs, and runs the script just for 0. The script ends by setting the
 * number, so a later call finds it and changes nothing.
 */
#include "pavo_artifacts/migrations.h"

#include <string>

#include "pavo_artifacts/sqlite.h"
#include "pavo_base/errors.h"

namespace pavo_artifacts::migrations {

// An edited column reaches new databases alone: one at version 1 doesn't run the script again, and
// IF NOT EXISTS leaves an existing table as it is. The number in the last statement must equal
// SCHEMA_VERSION; were it 2 with the constant still 1, the next migrate would refuse the database
// this script had just made.
const char* const SCHEMA_SCRIPT = "CREATE TABLE IF NOT EXISTS artifacts (\n"
                                  "    artifact_id TEXT PRIMARY KEY,\n"
                                  "    type TEXT NOT NULL,\n"
                                  "    mime_type TEXT NOT NULL,\n"
                                  "    uri TEXT NOT NULL,\n"
                                  "    local_path TEXT NOT NULL,\n"
                                  "    filename TEXT NOT NULL,\n"
                                  "    title TEXT NOT NULL,\n"
                                  "    duration_ms INTEGER NOT NULL DEFAULT 0,\n"
                                  "    provider TEXT NOT NULL DEFAULT '',\n"
                                  "    model TEXT NOT NULL DEFAULT '',\n"
                                  "    usage_json TEXT NOT NULL DEFAULT '{}',\n"
                                  "    metadata_json TEXT NOT NULL DEFAULT '{}',\n"
                                  "    created_at TEXT NOT NULL,\n"
                                  "    schema_version INTEGER NOT NULL DEFAULT 1\n"
                                  ");\n"
                                  "CREATE INDEX IF NOT EXISTS idx_artifacts_type_created\n"
                                  "ON artifacts(type, created_at DESC);\n"
                                  "PRAGMA user_version = 1;\n";

void migrate(sqlite::Connection& connection) {
    const std::int64_t version = connection.query_int("PRAGMA user_version");
    if (version > SCHEMA_VERSION)
        throw pavo_base::RuntimeError("artifact registry schema " + std::to_string(version) +
                                      " is newer than supported " + std::to_string(SCHEMA_VERSION));
    // Each statement of the script takes effect on its own and the version
    // comes last: a run cut short leaves version 0, and the next run, whose
    // statements are all conditional, completes what is missing.
    if (version == 0) connection.exec(SCHEMA_SCRIPT);
}

} // namespace pavo_artifacts::migrations
