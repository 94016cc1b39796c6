// MCP servers, installed skills, skill repositories and prompt presets.
#pragma once

#include <string_view>
#include <vector>

#include "core/mcp.h"
#include "core/prompt.h"
#include "core/skill.h"
#include "database/database.h"

namespace brindle::database::dao::mcp {
// Keyed by server id and filled in name order. A server whose stored JSON does not parse is still
// listed.
Result<json::OrderedMap<core::McpServer>> get_all_mcp_servers(Database& db);
Status save_mcp_server(Database& db, const core::McpServer& server);
// Succeeds for an unknown id as well. Use delete_skill's pattern where the caller has to know.
Status delete_mcp_server(Database& db, std::string_view id);
} // namespace brindle::database::dao::mcp

namespace brindle::database::dao::skills {
Result<json::OrderedMap<core::InstalledSkill>> get_all_installed_skills(Database& db);
Status save_skill(Database& db, const core::InstalledSkill& skill);
// True when a row was deleted, false when no skill had this id.
Result<bool> delete_skill(Database& db, std::string_view id);
Result<std::vector<core::SkillRepo>> get_skill_repos(Database& db);
Status save_skill_repo(Database& db, const core::SkillRepo& repo);
Status delete_skill_repo(Database& db, std::string_view owner, std::string_view name);
// Returns how many defaults were added, 0 when all were stored already. Repositories already
// present keep their branch and enabled flag.
Result<std::size_t> seed_default_skill_repos(Database& db);
} // namespace brindle::database::dao::skills

namespace brindle::database::dao::prompts {
// Returns an empty map for a tool without prompts.
Result<json::OrderedMap<core::Prompt>> get_prompts(Database& db, std::string_view app);
Status save_prompt(Database& db, std::string_view app, const core::Prompt& prompt);
Status delete_prompt(Database& db, std::string_view app, std::string_view id);
} // namespace brindle::database::dao::prompts
