// What the drawing and the editing halves of the OpenClaw section pages
// share: the page's data, whether a section's health findings stop its
// editing, and the Agents Config runtime fields.
#pragma once

#include <string>

#include "cli/tui/pages/pages.h"

namespace brindle::cli::tui::pages::openclaw {

// The data of the page on screen (empty before it is loaded).
const PageData& page(const app::App& app);
// The section could not be read into a working copy.
bool tools_unparsed(const PageData& d);
bool agents_unparsed(const PageData& d);
// A health finding of the section forbids writing it back.
bool tools_blocked(const PageData& d);
bool agents_blocked(const PageData& d);
// The label and the text of Agents Config runtime field `row`.
std::string field_label(int row);
std::string& field_text(AgentsForm& f, int row);

} // namespace brindle::cli::tui::pages::openclaw
