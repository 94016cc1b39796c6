// Prompt presets: named texts per managed tool kept in the database, of which
// at most one per tool is enabled and then written into the tool's live prompt
// file (CLAUDE.md, AGENTS.md, GEMINI.md). Enabling a preset first saves what
// the user wrote into the live file by hand, so nothing typed there is lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/prompt.h"
#include "app_state/app_state.h"

namespace brindle::services::prompt {

using error::Result;
using error::Status;

// In database order: created_at ascending, then id.
Result<json::OrderedMap<core::Prompt>> get_prompts(app_state::AppState& state, core::AppType app);
Result<core::Prompt> add_prompt(app_state::AppState& state, core::AppType app, const std::optional<std::string>& id,
                                std::string_view name, const std::optional<std::string>& description,
                                std::string_view content);
Status delete_prompt(app_state::AppState& state, core::AppType app, std::string_view id);
Status enable_prompt(app_state::AppState& state, core::AppType app, std::string_view id);
// Stores the live file's text as a new, disabled preset; returns its id.
Result<std::string> import_from_live_file(app_state::AppState& state, core::AppType app);
inline Result<std::string> import_live_prompt_file(app_state::AppState& state, core::AppType app) {
    return import_from_live_file(state, app);
}
// Nothing when the live file does not exist.
Result<std::optional<std::string>> read_live_prompt_file(core::AppType app);
// Writes each present tool's latest enabled preset into its live file.
Status sync_all_to_live(app_state::AppState& state);

// An id derived from a name, unique among `existing`.
std::string unique_prompt_id(std::string_view name, const std::vector<std::string>& existing);
Status validate_prompt_id(std::string_view id);
// Refuses an id that is not valid or that a preset of the app already has.
Status check_new_prompt_id(app_state::AppState& state, core::AppType app, std::string_view id);
Result<std::int64_t> unix_now_secs();
// "%Y-%m-%d %H:%M" in local time.
std::string local_minutes(std::int64_t unix_secs);

} // namespace brindle::services::prompt
