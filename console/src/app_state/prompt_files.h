// Keeping the prompts table and a tool's live prompt file consistent: saving,
// editing (including a new id) and deactivating a prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/prompt.h"
#include "app_state/app_state.h"

namespace brindle::app_state {

error::Status write_prompt_file(app_state::AppState& state, core::AppType app, const core::Prompt& prompt);
error::Result<core::Prompt> rename_prompt_id(app_state::AppState& state, core::AppType app, std::string_view current_id,
                                             std::string_view new_id, std::string_view new_name,
                                             const std::optional<std::string>& description,
                                             const std::optional<std::string>& content);
error::Status disable_prompt(app_state::AppState& state, core::AppType app, std::string_view id);
// Letters and digits (any script), ".", "_" and "-"; not empty after trimming.
error::Status validate_prompt_id(std::string_view id);

} // namespace brindle::app_state
