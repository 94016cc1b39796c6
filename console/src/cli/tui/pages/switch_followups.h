// What follows a provider switch besides the live files: the Claude Code for
// VSCode key kept in step, and the notice that a Claude provider speaking
// another API than Anthropic's needs the local proxy.
#pragma once

#include <optional>
#include <string>

#include "cli/tui/navigation/app.h"
#include "cli/tui/data/data.h"
#include "core/provider.h"

namespace brindle::cli::tui::pages::switch_followups {

// Updates the editor plugin for the provider now current; the warning text
// when it could not (the switch stands).
std::optional<std::string> sync_editor_plugin(core::AppType app, const core::Provider& provider);
// Opens the "Proxy Required" notice when the app is Claude, not routed
// through the proxy, and the provider's API format is not Anthropic Messages.
void offer_proxy_notice(navigation::App& app, const data::UiData& data, const core::Provider& provider);
// The notice's text for the format named `label`: it names the command that
// routes Claude through the proxy (there is no key in the UI that starts it).
std::string claude_format_needs_proxy(const std::string& label);

} // namespace brindle::cli::tui::pages::switch_followups
