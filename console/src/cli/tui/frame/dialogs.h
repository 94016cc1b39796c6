// The generic dialogs of the terminal UI. Opening them goes through the App
// (`open_confirm`, `open_text_input`, `open_list_picker`); what Enter does is
// in the module table (`text_submit`, `list_picker`, `confirm`, modules.h).
#pragma once

#include <string>
#include <vector>

#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/data/data.h"
#include "cli/tui/frame/pages_shared.h"

namespace brindle::cli::tui::frame::dialogs {

void add_to(navigation::ModuleTable& t);
// The keys of a scrolling text overlay: q and Esc close it, the others scroll.
std::optional<navigation::Action> text_view_keys(navigation::App& app, navigation::Overlay& own,
                                                 const data::UiData& data, const terminal::KeyEvent& key);
// Draws the open overlay as a one-choice list (title, rows, cursor).
void draw_list(terminal::Buffer& b, const navigation::App& app, const data::UiData& data);
// Opens a scrolling text overlay (TextView, SpeedtestResult, StreamCheckResult, ...).
navigation::Overlay& open_text_view(navigation::App& app, navigation::Overlay::Kind kind, std::string title,
                                    std::vector<std::string> lines);
// The keys a confirmation offers, by what it asks: as pairs for the hint row,
// and as one line ("Enter use auto  N keep current  Esc keep current").
std::vector<frame::Hint> confirm_hints(navigation::ConfirmAction action);
// A picker's box of `w` × `h` centred on the content area: cleared, dim
// border, its hints centred on the first inner row; returns the body one row
// below them.
terminal::Rect picker_box(terminal::Buffer& b, const navigation::App& app, int w, int h, const std::string& title,
                          const std::vector<frame::Hint>& hints);
// A picker row: "✓" (or a blank) for the current or enabled value, two blanks, the label.
std::string marked_row(bool mark, const std::string& label);
// The picker of apps that Space switches on and off: a row for each of the
// first `count` apps in the program's order, marked by the overlay's flags.
void draw_app_toggles(terminal::Buffer& b, const navigation::App& app, std::size_t count);
std::string confirm_hint(navigation::ConfirmAction action);
// Leaving a form (q or Esc): it closes when nothing changed, else the
// unsaved-changes question opens over it.
void close_form(navigation::App& app, bool changed);
// A key that leaves a form when the form has no other use for it: q (with any
// modifiers) or Esc.
bool is_form_close_key(const terminal::KeyEvent& key);

} // namespace brindle::cli::tui::frame::dialogs
