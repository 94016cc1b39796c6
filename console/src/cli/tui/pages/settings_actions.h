// The answers of the one-time questions (visible apps, "About Common Config"),
// the proxy-with-failover confirmation, calling off an update check or a
// ChatGPT sign-in, and the loading and update-download boxes.
#pragma once

#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/data/pages_state.h"

namespace brindle::cli::tui::pages::settings_actions {

// After a provider form opened: the notice about common config, until it was
// acknowledged once (Claude, Codex and Gemini only).
void show_common_config_notice_once(navigation::App& app);
void add_to(navigation::ModuleTable& t);

} // namespace brindle::cli::tui::pages::settings_actions

namespace brindle::cli::tui::navigation {
// The provider form's one-time notices, which the settings acknowledge, and its model-list request.
template <>
struct PagePart<data::ProviderFormState> : PageReach<data::ProviderFormState> {};
} // namespace brindle::cli::tui::navigation
