// Driving a real Tk window under Xvfb the way a user does: waiting on the
// clock while Tk handles its events, xdotool moves, clicks and keys at a
// widget's centre, and walks over the widgets under a path. Nothing here
// asserts what a test checks: a helper fails the test only when it cannot do
// its step (an X tool that does not end or fails).
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ctk/label.h"
#include "ctk/widget.h"
#include "tk/tk.h"

namespace test_support::gui {

// How long one step of a GUI test may take at the most: generous, as other
// builds and tests run beside it on a loaded machine.
inline constexpr std::chrono::milliseconds kStepLimit = std::chrono::seconds(60);

// Handles Tk's events (`pump_ms` at a time) until `done` holds or `limit` of
// wall-clock time has passed; says whether `done` holds.
template <class F>
bool wait_until(F&& done, std::chrono::milliseconds limit = kStepLimit, int pump_ms = 5) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        tk::pump(pump_ms);
    }
    return true;
}

// Runs an X tool (`argv[0]` is its name) while Tk keeps handling the events it
// causes, then lets Tk settle. The test fails when the tool does not end
// within the step limit or, with `check_exit`, ends with an error.
void run_x_tool(std::vector<std::string> argv, bool check_exit = true);
// `run_x_tool` for xdotool with these arguments.
void xdotool(std::vector<std::string> args);

struct Point {
    int x = 0, y = 0;
};
// Where the widget at `path` stands on the screen, and its size (after Tk settles).
int root_x(const std::string& path);
int root_y(const std::string& path);
int width(const std::string& path);
int height(const std::string& path);
Point centre(const std::string& path);

// Moves the pointer to `at` (waiting until it is there); a pointer already there is left.
void move_pointer(Point at);
// Moves the pointer to the centre of `path` (moved by `dx`, `dy`).
void move_to(const std::string& path, int dx = 0, int dy = 0);
// Clicks button 1 at the centre of `path` (moved by `dx`, `dy`).
void click(const std::string& path, int dx = 0, int dy = 0);
// Clicks the entry at `path`, waits until it has the focus and types `text`.
void type_into(const std::string& entry_path, const std::string& text);
// `type_into` for a themed entry.
template <class Entry>
void type_into(const std::shared_ptr<Entry>& entry, const std::string& text) {
    type_into(entry->entry_path(), text);
}
// Gives the keyboard focus to `path` and waits until Tk reports it there.
void focus(const std::string& path);

// Every widget under `path` (itself first), depth first in stacking order.
std::vector<std::string> widget_paths(const std::string& path);
// The themed widgets of kind W under `path` (itself included), depth first.
template <class W>
std::vector<std::shared_ptr<W>> widgets_in(const std::string& path) {
    std::vector<std::shared_ptr<W>> out;
    for (const std::string& p : widget_paths(path))
        if (auto w = std::dynamic_pointer_cast<W>(ctk::Widget::find(p))) out.push_back(w);
    return out;
}
// The texts of the themed labels (buttons too) under `path`, depth first.
std::vector<std::string> label_texts(const std::string& path);
// The first themed widget of kind W (a label or a button) under `path` showing `text`, or null.
template <class W = ctk::CTkLabel>
std::shared_ptr<W> find_text(const std::string& path, const std::string& text) {
    for (const auto& l : widgets_in<ctk::CTkLabel>(path))
        if (l->text() == text)
            if (auto w = std::dynamic_pointer_cast<W>(l)) return w;
    return nullptr;
}
// Every themed widget under `path` (option menus too) whose "text" option is
// `text`, depth first.
std::vector<std::shared_ptr<ctk::Widget>> widgets_showing(const std::string& path, const std::string& text);
// The texts of every plain Tk label under `path`, one a line.
std::string tk_label_texts(const std::string& path);

inline bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Saves a picture of the window `window_id` (or the screen) under the build
// folder's screenshots, for a person to look at.
void save_screenshot(const std::string& name, const std::string& window_id = "root");

} // namespace test_support::gui
