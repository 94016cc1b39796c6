// The full-screen multi-line editor: its state (lines and cursor), keys,
// wrapping of long lines by display width, the cursor's place on screen, the
// scrolling rule, and what a save applies to. The App holds at most one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/frame/text_rows.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/terminal/keys.h"
#include "core/enums.h"
#include "error/errors.h"
#include "json/reader.h"
#include "json/record.h"
#include "text/text.h"

namespace brindle::cli::tui::navigation {
struct ActionContext; // cli/tui/navigation/modules.h
}

namespace brindle::cli::tui::frame::editor {

// The save of each kind is in the module table (`ModuleTable::save`).
using SubmitKind = navigation::SubmitKind;

struct EditorSubmit {
    SubmitKind kind = SubmitKind::PromptEdit;
    std::string id;
    std::string name, description; // a new prompt's (an empty description is none)
    bool extract_offered = false;
    core::AppType app = core::AppType::Claude;
    int memory = 0;
    bool operator==(const EditorSubmit&) const = default;
};

// Trailing white space removed (the Esc check compares texts this way).
using text::trim_end;

struct Position {
    std::size_t row = 0, col = 0;
    bool operator==(const Position&) const = default;
};

class EditorState {
public:
    EditorState(std::string title, EditorKind kind, EditorSubmit submit, std::string_view text);

    std::string title;
    EditorKind kind;
    EditorSubmit submit;
    std::vector<std::string> lines;
    std::string initial_text;
    std::size_t scroll = 0;
    std::size_t cursor_row = 0;
    std::size_t cursor_col = 0; // characters
    // The whole text is selected (a starting text offered to be typed over):
    // the first key that changes the text replaces all of it; a key that
    // only moves the cursor keeps the text and ends the selection.
    bool all_selected = false;

    void set_text(std::string_view text);
    std::string text() const { return join_lines(lines); }
    // Whether the text differs from the opening text (trailing white space aside).
    bool changed() const { return trim_end(text()) != trim_end(initial_text); }
    bool handle_key(const terminal::KeyEvent& key, int width, int height);
    void ensure_cursor_visible(int width, int height);
    // Where the cursor shows in the text area `width` cells wide, the rows
    // laid out by `line_rows`.
    Position cursor_screen_position(int width) const;

private:
    std::size_t rows_of(std::size_t line, int width) const;
    void normalise();
    void clamp_col();
    // The keys that are not text edits (Enter, the arrows up and down, the
    // pages, Tab); false for a key the editor does not take.
    bool take_other_key(const terminal::KeyEvent& key, int height);
    // A text edit, across line ends where the single-line edit stops at one.
    void apply_edit(const terminal::text_edit::EditCommand& cmd);
};

// The text area of the App's editor for a terminal size (filter bar shown or not).
std::pair<int, int> viewport(const navigation::App& app);

void open_editor(navigation::App& app, std::string title, EditorKind kind, std::string_view text, EditorSubmit submit);

// SaveEditor carries the text and the submit target.
navigation::Action save_action(const EditorSubmit& submit, std::string text);
EditorSubmit submit_of(const navigation::Action& action);
const std::string& text_of(const navigation::Action& action);

// Called by a save handler that refused the text with a warning: the editor stays open.
void keep_open(navigation::ActionContext& ctx);
// The error of an editor's text that does not read: "Invalid JSON: " and why.
core::CoreError invalid_json(const std::string& why);
// The editor's text read as a record of type `T`: a text that is no JSON, or
// no such record, is the invalid-JSON error saying where.
template <class T>
error::Result<T> read_record(const std::string& text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(invalid_json(value.error().to_string()));
    auto record = json::from_value<T>(*value);
    if (!record) return std::unexpected(invalid_json(record.error().to_string()));
    return std::move(*record);
}

// Hands the editor's text to the user's external editor (the screen given
// away meanwhile) and takes back what it saved.
error::Status edit_externally(navigation::ActionContext& ctx, EditorState& ed);

// Registers the editor's keys, view and its actions (save, close, external editor).
void add_to(navigation::ModuleTable& t);

} // namespace brindle::cli::tui::frame::editor
