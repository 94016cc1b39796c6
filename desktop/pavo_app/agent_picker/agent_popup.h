// The agent catalog pop-up above the selector: "已安装" lists Codex and the
// installed optional agents (choosing one switches the agent; an installed
// agent with a newer version carries "更新"), "可安装" the optional agents not
// installed yet (a click opens the install dialog and never changes the
// selection). It closes on a click elsewhere in the main window, on focus
// leaving it and on Escape; the handlers it adds go with it. Its outline is
// rounded with the X Shape extension (square without it); it is never a
// global topmost window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ctk/ctk.h"

#include "pavo_app/agent_picker/picker_window.h"

namespace pavo_app::agent_picker {

// The right-hand text of the Hermes row when no PowerShell is there to run
// its installer (neither `pwsh` on PATH nor PAVO_HERMES_STAGE_SHELL).
inline constexpr const char* HERMES_NEEDS_SHELL = "需要 PowerShell（pwsh）";

// Shows the selection in the selector again: what the pop-up asks of the
// selector it opens above once an install or an update it started has ended.
using SelectorRefresh = std::function<void()>;

// Opens the pop-up, or closes it when it is open (the selector's click toggles).
void show_agent_popup(PickerWindow app, SelectorRefresh refresh_selector);
void close_agent_popup(PickerWindow app);
// Rebuilds an open pop-up (the update state changed), with the refresh it was
// opened with; nothing when none is open.
void refresh_open_agent_popup(PickerWindow app);
// The open pop-up's window, or null.
std::shared_ptr<ctk::CTkToplevel> open_agent_popup();
// Dismissal handlers now recorded (tests).
std::size_t popup_binding_count();

// Estimated height of the catalog (logical units) for the row counts.
int estimated_popup_height(std::size_t installed, std::size_t available);
struct PopupPlace {
    int width = 0, height = 0, x = 0, y = 0;
};
// Where the pop-up goes: right edges aligned with the selector, 8 pixels above
// it, inside the main window with 8-pixel margins.
PopupPlace place_popup(int app_left, int app_top, int app_width, int selector_left, int selector_top,
                       int selector_width, int req_width, int req_height, int estimated, double scale);

// True when the screen point lies in the mapped widget (left/top edges in,
// right/bottom edges out).
bool point_inside_widget(const ctk::Widget& widget, int x_root, int y_root);

// Whether the picker's window stands: the delayed refreshes and polls run only
// while it does (the picker sets it at build and clears it when the window closes).
void set_picker_window_open(bool open);
bool picker_window_open();

// Asks the update checker for a check and rebuilds an open pop-up when an
// installed agent's update flag changed (polled every 200 ms, at most 151 polls).
void check_agent_updates_async(PickerWindow app, bool force = false);

} // namespace pavo_app::agent_picker
