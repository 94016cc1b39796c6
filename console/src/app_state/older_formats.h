// The configuration's older formats, each imported once into the database:
// the legacy config.json (its tool sections, per-tool MCP sections and old
// Claude snippet folded in), the separate skills.json, the Codex providers'
// earlier config form, and the imported file moved aside afterwards. The
// state's creation (app_state.cpp) runs them; they read the database and the
// records, never the state.
#pragma once

#include <filesystem>
#include <optional>

#include "core/multi_app_config.h"
#include "core/skill.h"
#include "database/database.h"
#include "error/errors.h"

namespace brindle::app_state {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

void migrate_legacy_codex_configs(database::Database& db, core::MultiAppConfig& config);

// Legacy files of earlier editions.
// Loading upgrades the file in place: a missing file is created with the
// default configuration; missing tool sections, the separate skills.json, the
// per-tool MCP sections and the old Claude snippet are folded in, and a changed
// file is rewritten after a copy to config.json.bak.
Result<core::MultiAppConfig> load_legacy_config(const fs::path& path);
Status save_legacy_config(const core::MultiAppConfig& config, const fs::path& path);
// Version 2, an empty provider set under each tool, no unified MCP map, no
// skills and no snippets.
core::MultiAppConfig default_multi_app_config();
bool migrate_mcp_to_unified(core::MultiAppConfig& config);
Result<core::SkillsIndex> load_legacy_skills(const fs::path& path);
// Renames an imported file to "{name}.migrated" (or ".migrated.N"); nothing when
// the file does not exist.
Result<std::optional<fs::path>> archive_imported_file(const fs::path& path);

} // namespace brindle::app_state
