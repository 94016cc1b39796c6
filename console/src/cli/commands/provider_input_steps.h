// The steps that finish a provider after its form and before it is saved:
// the Claude key variable, the API format, the ChatGPT account binding, the
// common configuration, dropping a metadata record that carries nothing, and
// the two save calls (the only writes of the interactive commands).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/provider_input.h"
#include "app_state/app_state.h"

namespace brindle::cli::commands::provider {

std::string normalize_claude_api_format(std::string_view text);
std::string normalize_codex_api_format(std::string_view text);
// The format the Claude provider uses now (meta, legacy keys, openrouter flag).
std::string current_claude_api_format(const core::Provider& p);
std::string current_codex_api_format(const core::Provider& p);

error::Result<std::string> select_api_format_option(const std::vector<std::string>& ids, std::string_view current,
                                                    std::string (*label)(std::string_view), std::string_view fallback);
void set_claude_api_format(core::Provider& p, std::string_view id);
void remove_api_format_keys(core::Provider& p);
void clear_empty_meta(core::Provider& p);

void apply_claude_api_key_field(core::AppType app, core::Provider& p,
                                const std::optional<provider_input::ProviderSettingsInput>& answer);
error::Status prompt_api_format(core::AppType app, core::Provider& p);
error::Status prompt_codex_oauth_binding(core::AppType app, core::Provider& p);
// Absent when the question is not asked.
error::Result<std::optional<bool>> prompt_attach_common_config(core::AppType app,
                                                               const std::optional<std::string>& snippet,
                                                               const core::Provider* provider);

error::Status save_new_provider(const core::Provider& p, app_state::AppState& state, core::AppType app);
error::Status save_edited_provider(const core::Provider& p, app_state::AppState& state, core::AppType app);

} // namespace brindle::cli::commands::provider
