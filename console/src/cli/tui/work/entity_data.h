// What the provider, MCP, prompt and skills pages show beyond the snapshot:
// the stored provider records (failover flags, sort indexes, settings), MCP
// servers, the app's prompts, installed skills and repositories, the last
// discovery result. Read from the database on the UI thread (small tables)
// when a page first needs it and again after every change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/tui/navigation/app.h"
#include "core/mcp.h"
#include "core/prompt.h"
#include "core/provider.h"
#include "core/skill.h"
#include "services/skill/skill_service.h"

namespace brindle::cli::tui::work {

struct EntityData {
    core::AppType app = core::AppType::Claude;
    std::vector<core::Provider> providers; // stored order
    std::optional<std::string> current;
    std::vector<core::McpServer> mcp;
    std::vector<core::Prompt> prompts;
    std::vector<core::InstalledSkill> skills;
    std::vector<core::SkillRepo> repos;
    std::vector<services::skill::DiscoveredSkill> discovered;
    bool discovered_loaded = false;
    std::optional<std::string> common_snippet;
    std::string load_error;
    // The app's live prompt file (path, text) when it exists and is not blank;
    // read once per load by the Prompts page.
    std::optional<std::pair<std::string, std::string>> live_prompt;
    bool live_prompt_read = false;

    const core::Provider* provider(const std::string& id) const;
    // Queued providers first, by sort index (unindexed last), then id; then the rest.
    std::vector<const core::Provider*> providers_in_queue_order() const;
};

} // namespace brindle::cli::tui::work

namespace brindle::cli::tui::work::entities {

// The App's entity data for its current app, loaded when missing or stale.
work::EntityData& of(navigation::App& app);
const work::EntityData& of(const navigation::App& app);
// Reads everything again (keeps the last discovery result).
void reload(navigation::App& app);
// Takes the pages' data from a snapshot of the current app that the app-data
// worker loaded, so the pages need no read of their own.
void take_snapshot(navigation::App& app, const data::UiData& data);

// Rows of the pages after the filter.
std::vector<std::size_t> filtered_mcp(const navigation::App& app);
std::vector<std::size_t> filtered_prompts(const navigation::App& app);
std::vector<std::size_t> filtered_skills(const navigation::App& app);
std::vector<std::size_t> filtered_discovered(const navigation::App& app);
std::vector<std::size_t> filtered_repos(const navigation::App& app);

// Sets `row`, the Prompts page's cursor, on the prompt `id`; a filter that
// hides it is cleared; an id not in the list marks the first row.
void select_prompt_by_id(navigation::App& app, std::size_t& row, const std::string& id);

bool mcp_enabled_for(const core::McpServer& server, core::AppType app);

} // namespace brindle::cli::tui::work::entities
