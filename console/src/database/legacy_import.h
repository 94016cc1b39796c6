// Copies a loaded legacy config.json (MultiAppConfig) into brindle.db in one
// transaction: providers with their endpoints, unified MCP servers, prompts,
// skill repositories and three common-config snippets.
#pragma once

#include "core/multi_app_config.h"
#include "database/database.h"

namespace brindle::database {

Status migrate_from_json(Database& db, const core::MultiAppConfig& config);

} // namespace brindle::database
