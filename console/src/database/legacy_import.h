// Copies a loaded legacy config.json (MultiAppConfig) into brindle.db in one
// transaction: providers with their endpoints, unified MCP servers, prompts,
// skill repositories and three common-config snippets.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/multi_app_config.h"
#include "database/database.h"

namespace brindle::database {

// A provider of the file that was not copied: its id is empty, which no
// record can hold (it reads as "no current provider").
struct LeftOut {
    std::string app;
    std::string name;
};

// Every provider with an id is copied; those without one are left out and
// listed in `left_out`.
Status migrate_from_json(Database& db, const core::MultiAppConfig& config, std::vector<LeftOut>* left_out = nullptr);
// The same for the legacy file `file`, telling the user on stderr, with the
// file's name, of each provider left out.
Status migrate_from_json_file(Database& db, const core::MultiAppConfig& config, const std::filesystem::path& file);

} // namespace brindle::database
