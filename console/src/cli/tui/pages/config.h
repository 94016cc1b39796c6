// What the files of the configuration and settings pages (config_view,
// config_keys, config_actions) share: the list movement of their keys and the WebDAV rows the filter keeps.
#pragma once

#include <cstddef>
#include <vector>

#include "cli/tui/navigation/app.h"
#include "cli/tui/terminal/keys.h"
#include "cli/tui/pages/pages_data.h"
#include "cli/tui/data/pages_state.h"

namespace brindle::cli::tui::pages::config {

// Up, Down, Home and End over a list of `count` rows.
void move_selection(std::size_t& index, std::size_t count, const terminal::KeyEvent& key);
// The WebDAV rows whose label the filter matches, by index.
std::vector<std::size_t> filtered_webdav(const navigation::App& app);

} // namespace brindle::cli::tui::pages::config

namespace brindle::cli::tui::navigation {
// The configuration and settings pages' own parts.
template <>
struct PagePart<data::ConfigPageState> : PageReach<data::ConfigPageState> {};
template <>
struct PagePart<data::WebDavPageState> : PageReach<data::WebDavPageState> {};
template <>
struct PagePart<data::SettingsPageState> : PageReach<data::SettingsPageState> {};
template <>
struct PagePart<data::ProxySettingsPageState> : PageReach<data::ProxySettingsPageState> {};
} // namespace brindle::cli::tui::navigation
