// What the files of the OpenClaw and Hermes memory pages share: the page's
// data, the Daily Memory list's rows, whether a section's health findings
// stop its editing, the Agents Config runtime fields and the write-back of a
// section's edit.
#pragma once

#include <string>

#include "cli/tui/pages/pages.h"
#include "cli/tui/navigation/modules.h"
#include "hermes_config/hermes_config.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui::pages::openclaw {

// The Daily Memory list shows the search's results while a search was run,
// else every file: their count and the file name of row `i`.
bool search_mode(const navigation::App& app);
std::size_t daily_count(const navigation::App& app);
std::string daily_name(const navigation::App& app, std::size_t i);
std::string memory_label(hermes_config::HermesMemoryKind k);
// The section could not be read into a working copy.
bool tools_unparsed(const PageData& d);
bool agents_unparsed(const PageData& d);
// A health finding of the section forbids writing it back.
bool tools_blocked(const PageData& d);
bool agents_blocked(const PageData& d);
// The label and the text of Agents Config runtime field `row`.
std::string field_label(int row);
std::string& field_text(data::openclaw::AgentsForm& f, int row);
// The editor's text written into openclaw.json as the tools or the agents
// defaults; a text that does not read as one stays in the editor.
error::Status write_tools(navigation::ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text);
error::Status write_agents(navigation::ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text);

} // namespace brindle::cli::tui::pages::openclaw

namespace brindle::cli::tui::navigation {
// The OpenClaw and Hermes pages' own parts.
template <>
struct PagePart<data::OpenClawFormsState> : PageReach<data::OpenClawFormsState> {};
template <>
struct PagePart<data::WorkspacePageState> : PageReach<data::WorkspacePageState> {};
template <>
struct PagePart<data::HermesMemoryPageState> : PageReach<data::HermesMemoryPageState> {};
} // namespace brindle::cli::tui::navigation
