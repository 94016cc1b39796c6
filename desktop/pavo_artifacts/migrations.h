// Layout of the artifact registry database `artifacts.db` and its migration.
#pragma once

#include <cstdint>

namespace pavo_artifacts::sqlite {
class Connection;
}

namespace pavo_artifacts::migrations {

// The database layout version, kept in the file header's user_version.
inline constexpr std::int64_t SCHEMA_VERSION = 1;

// The script that creates the layout; it sets user_version as its last statement.
extern const char* const SCHEMA_SCRIPT;

// Brings a new file (user_version 0) to the current layout; leaves version 1 and
// negative versions alone; refuses a newer layout with pavo_base::RuntimeError
// "artifact registry schema N is newer than supported 1" without writing.
void migrate(sqlite::Connection& connection);

} // namespace pavo_artifacts::migrations
