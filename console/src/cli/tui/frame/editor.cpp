#include "cli/tui/frame/editor.h"
#include "cli/tui/frame/layout.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "cli/base/i18n.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/pages_shared.h"
#include "cli/tui/terminal/session.h"
#include "cli/tui/terminal/text_edit.h"
#include "cli/tui/frame/widgets.h"
#include "cli/ui/editor.h"
#include "cli/ui/text.h"

namespace brindle::cli::tui::frame::editor {

using navigation::ActionContext, navigation::ModuleTable, navigation::SaveHandler;

using terminal::Buffer, terminal::kControl, terminal::KeyCode, terminal::KeyEvent, terminal::Rect, terminal::Style,
    terminal::text_width;

using base::i18n::tr;
using terminal::text_edit::decode_utf8, terminal::text_edit::utf8_length, terminal::text_edit::utf8_offset;

EditorState::EditorState(std::string t, EditorKind k, EditorSubmit s, std::string_view text)
    : title(std::move(t)), kind(k), submit(std::move(s)), lines(split_lines(text)), initial_text(text) {}

void EditorState::set_text(std::string_view text) {
    all_selected = false;
    lines = split_lines(text);
    cursor_row = std::min(cursor_row, lines.size() - 1);
    cursor_col = std::min(cursor_col, utf8_length(lines[cursor_row]));
    scroll = std::min(scroll, cursor_row);
}

void EditorState::normalise() {
    if (lines.empty()) lines.emplace_back();
    cursor_row = std::min(cursor_row, lines.size() - 1);
}

void EditorState::clamp_col() {
    cursor_col = std::min(cursor_col, utf8_length(lines[cursor_row]));
}

std::size_t EditorState::rows_of(std::size_t line, int width) const {
    if (kind == EditorKind::Text) return wrapped_row_count(lines[line], width);
    return line_rows(lines[line], width, kind).size();
}

Position EditorState::cursor_screen_position(int width) const {
    if (lines.empty()) return {};
    const std::size_t e = std::min(cursor_row, lines.size() - 1);
    std::size_t row = 0;
    for (std::size_t i = scroll; i < e; ++i) row += rows_of(i, width);
    const std::string& line = lines[e];
    const std::size_t upto = std::min(cursor_col, utf8_length(line));
    if (upto == 0) return {row, 0};
    // The cursor shows after the character before it: at the end of a full
    // row it stays in that row's last column.
    const auto rows = line_rows(line, width, kind);
    std::size_t r = rows.size() - 1;
    while (r > 0 && rows[r].first > upto - 1) --r;
    // A cursor inside a cluster shows after the whole cluster.
    int used = rows[r].lead;
    std::size_t cp = rows[r].first;
    for (const auto& u : layout_units(line.substr(rows[r].byte, rows[r].bytes))) {
        if (cp >= upto) break;
        used += u.cells;
        cp += u.cps;
    }
    const int last = width > 0 ? width - 1 : 0;
    return {row + r, static_cast<std::size_t>(std::min(used, last))};
}

void EditorState::ensure_cursor_visible(int width, int height) {
    normalise();
    clamp_col();
    scroll = std::min(cursor_row, std::min(scroll, lines.size() - 1));
    std::size_t r = cursor_screen_position(width).row;
    if (r < static_cast<std::size_t>(std::max(height, 0))) return;
    while (scroll < cursor_row) {
        const std::size_t n = rows_of(scroll, width);
        r = r > n ? r - n : 0;
        ++scroll;
        if (r < static_cast<std::size_t>(std::max(height, 0))) break;
    }
}

bool EditorState::handle_key(const KeyEvent& key, int width, int height) {
    using terminal::text_edit::EditKind;
    normalise();
    clamp_col();
    const auto cmd = terminal::text_edit::edit_command_for_key(key);
    if (std::exchange(all_selected, false)) {
        const bool moves = cmd ? cmd->kind == EditKind::Left || cmd->kind == EditKind::Right ||
                                     cmd->kind == EditKind::Home || cmd->kind == EditKind::End ||
                                     cmd->kind == EditKind::WordLeft || cmd->kind == EditKind::WordRight
                               : key.code != KeyCode::Enter && key.code != KeyCode::Tab;
        if (!moves) {
            lines = {std::string()};
            cursor_row = cursor_col = scroll = 0;
            // Deleting the selection is the whole of a delete key's work.
            if (cmd && cmd->kind != EditKind::Insert) {
                ensure_cursor_visible(width, height);
                return true;
            }
        }
    }
    if (!cmd) {
        if (!take_other_key(key, height)) return false;
    } else apply_edit(*cmd);
    ensure_cursor_visible(width, height);
    return true;
}

bool EditorState::take_other_key(const KeyEvent& key, int height) {
    auto& line = lines[cursor_row];
    const std::size_t h = static_cast<std::size_t>(std::max(height, 1));
    switch (key.code) {
        case KeyCode::Enter: {
            const auto off = utf8_offset(line, cursor_col);
            std::string rest = line.substr(off);
            line.resize(off);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(cursor_row) + 1, std::move(rest));
            ++cursor_row;
            cursor_col = 0;
            break;
        }
        case KeyCode::Up:
            if (cursor_row > 0) --cursor_row;
            clamp_col();
            break;
        case KeyCode::Down:
            if (cursor_row + 1 < lines.size()) ++cursor_row;
            clamp_col();
            break;
        case KeyCode::PageUp:
            scroll = scroll > h ? scroll - h : 0;
            cursor_row = cursor_row > h ? cursor_row - h : 0;
            clamp_col();
            break;
        case KeyCode::PageDown:
            scroll = std::min(scroll + h, lines.size() - 1);
            cursor_row = std::min(cursor_row + h, lines.size() - 1);
            clamp_col();
            break;
        case KeyCode::Tab:
            line.insert(utf8_offset(line, cursor_col), "  ");
            cursor_col += 2;
            break;
        default: return false;
    }
    return true;
}

void EditorState::apply_edit(const terminal::text_edit::EditCommand& edit) {
    using terminal::text_edit::EditKind;
    const auto* cmd = &edit;
    auto& line = lines[cursor_row];
    auto single = [&](const terminal::text_edit::EditCommand& c) {
        terminal::text_edit::TextInput in;
        in.text = std::move(lines[cursor_row]);
        in.cursor = cursor_col;
        in.apply_edit(c);
        lines[cursor_row] = std::move(in.text);
        cursor_col = in.cursor;
    };
    auto join_with_previous = [&] {
        const std::size_t prev_len = utf8_length(lines[cursor_row - 1]);
        lines[cursor_row - 1] += lines[cursor_row];
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(cursor_row));
        --cursor_row;
        cursor_col = prev_len;
    };
    const std::size_t len = utf8_length(line);
    switch (cmd->kind) {
        case EditKind::Left:
            if (cursor_col > 0) --cursor_col;
            else if (cursor_row > 0) {
                --cursor_row;
                cursor_col = utf8_length(lines[cursor_row]);
            }
            break;
        case EditKind::Right:
            if (cursor_col < len) ++cursor_col;
            else if (cursor_row + 1 < lines.size()) {
                ++cursor_row;
                cursor_col = 0;
            }
            break;
        case EditKind::Home:
        case EditKind::End:
        case EditKind::DeleteToStart:
        case EditKind::DeleteToEnd:
        case EditKind::Insert: single(*cmd); break;
        case EditKind::WordLeft:
            if (cursor_col == 0) {
                while (cursor_row > 0) {
                    --cursor_row;
                    cursor_col = utf8_length(lines[cursor_row]);
                    if (!lines[cursor_row].empty()) break;
                }
            }
            cursor_col = terminal::text_edit::prev_word_boundary(decode_utf8(lines[cursor_row]), cursor_col);
            break;
        case EditKind::WordRight:
            while (cursor_col >= utf8_length(lines[cursor_row]) && cursor_row + 1 < lines.size()) {
                ++cursor_row;
                cursor_col = 0;
            }
            if (cursor_col < utf8_length(lines[cursor_row]))
                cursor_col = terminal::text_edit::next_word_boundary(decode_utf8(lines[cursor_row]), cursor_col);
            break;
        case EditKind::Backspace:
            if (cursor_col > 0) single(*cmd);
            else if (cursor_row > 0) join_with_previous();
            break;
        case EditKind::Delete:
            if (cursor_col < len) single(*cmd);
            else if (cursor_row + 1 < lines.size()) {
                line += lines[cursor_row + 1];
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(cursor_row) + 1);
            }
            break;
        case EditKind::DeletePrevWord:
            if (cursor_col == 0) {
                if (cursor_row == 0) break;
                join_with_previous();
            }
            single(*cmd);
            break;
    }
}

std::pair<int, int> viewport(const navigation::App& app) {
    // The text box as the view draws it: inside the outer block and the box's
    // own border, under the hint row. Scrolling counts wrapped rows of this
    // width, so it must be the drawn one, or a long line above the cursor
    // scrolls away while it still fits.
    const auto [w, h] = frame::content_size(app);
    return {std::max(1, w - 4), std::max(1, h - 5)};
}

void open_editor(navigation::App& app, std::string title, EditorKind kind, std::string_view text, EditorSubmit submit) {
    app.filter_editing = false;
    app.close_all_overlays();
    app.content_focus = true;
    app.editor = std::make_shared<frame::editor::EditorState>(std::move(title), kind, std::move(submit), text);
}

navigation::Action save_action(const EditorSubmit& submit, std::string text) {
    navigation::Action a;
    a.kind = navigation::ActionKind::SaveEditor;
    a.args = {std::move(text), submit.id, submit.name, submit.description};
    a.number = static_cast<std::int64_t>(submit.kind);
    a.flag = submit.extract_offered;
    a.app = submit.app;
    a.number2 = submit.memory;
    return a;
}

EditorSubmit submit_of(const navigation::Action& a) {
    EditorSubmit s;
    s.kind = static_cast<SubmitKind>(a.number);
    s.id = a.args.size() > 1 ? a.args[1] : std::string();
    s.name = a.args.size() > 2 ? a.args[2] : std::string();
    s.description = a.args.size() > 3 ? a.args[3] : std::string();
    s.extract_offered = a.flag;
    s.app = a.app;
    s.memory = static_cast<int>(a.number2);
    return s;
}

const std::string& text_of(const navigation::Action& a) {
    static const std::string empty;
    return a.args.empty() ? empty : a.args[0];
}

namespace {

EditorState* editor_of(navigation::App& app) {
    return app.editor ? static_cast<EditorState*>(app.editor.get()) : nullptr;
}

std::optional<navigation::Action> editor_keys(navigation::App& app, const data::UiData&, const KeyEvent& key) {
    EditorState* ed = editor_of(app);
    if (!ed) return std::nullopt;
    if (key.is_char('o', kControl) || key.is_char('O', kControl))
        return navigation::Action{navigation::ActionKind::OpenExternalEditor};
    if (key.is_char('s', kControl) || key.is_char('S', kControl) || (key.code == KeyCode::Char && key.ch == 19))
        return save_action(ed->submit, ed->text());
    if (ed->submit.kind == SubmitKind::CommonConfig && key.code == KeyCode::F) {
        navigation::Action a;
        a.app = ed->submit.app;
        if (key.ch == 2) {
            a.kind = navigation::ActionKind::FormatCommonConfig;
            return a;
        }
        if (key.ch == 4 && ed->submit.extract_offered) {
            a.kind = navigation::ActionKind::ExtractCommonConfig;
            return a;
        }
    }
    const auto [w, h] = viewport(app);
    if (ed->handle_key(key, w, h)) return navigation::Action{};
    if (key.code == KeyCode::Esc) {
        if (!ed->changed()) app.editor.reset();
        else
            app.open_confirm(navigation::ConfirmAction::UnsavedEditor, tr("Unsaved Changes", "当前未保存"),
                             tr("You have unsaved changes.", "当前有未保存的修改。"));
    }
    return navigation::Action{};
}

// The hint row; where it does not fit, whole hints are left out: the
// arrows first (the keys a user finds without a hint), then the snippet's
// extract and format keys, then from the end. The external editor, save
// and close stay named. `?` types into the editor, so the hints left out
// are returned for the text box's lower border, where they are shown.
std::vector<frame::Hint> draw_hints(Buffer& b, const frame::Theme& t, int x, int y, int max_x,
                                    std::vector<frame::Hint> hints) {
    std::vector<frame::Hint> left_out;
    // The width of the key chips as drawn: each hint two cells from the
    // next, in colour a cell of margin on either side.
    auto width = [&] {
        int w = t.no_color ? -2 : 0;
        for (const auto& [key, label] : hints) w += text_width(key) + 1 + text_width(label) + 2;
        return w;
    };
    for (const char* key : {"↑↓←→", "F4", "F2"})
        if (width() > max_x - x)
            std::erase_if(hints, [&](const auto& h) {
                if (h.first != key) return false;
                left_out.insert(left_out.begin(), h);
                return true;
            });
    frame::draw_key_hints(b, {x, y, max_x - x, 1}, t, hints);
    return left_out;
}

bool draw_editor_screen(Buffer& b, const navigation::App& app, const data::UiData&, Rect area) {
    if (!app.editor) return false;
    const auto& ed = *static_cast<const EditorState*>(app.editor.get());
    const auto t = frame::make_theme(app.app_type);
    Rect in = frame::block(b, area, ed.title, app.content_focus ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (in.h <= 0) return true;
    std::vector<std::pair<std::string, std::string>> hints{{"↑↓←→", tr("move", "移动")},
                                                           {"Ctrl+O", tr("external editor", "外部编辑器")}};
    if (ed.submit.kind == SubmitKind::CommonConfig) {
        hints.push_back({"F2", tr("format", "格式化")});
        if (ed.submit.extract_offered) hints.push_back({"F4", tr("extract", "提取")});
    }
    hints.push_back({"Ctrl+S", tr("save", "保存")});
    hints.push_back({"Esc", tr("close", "关闭")});
    const auto left_out = draw_hints(b, frame::make_theme(app.app_type), in.x, in.y, in.right(), hints);
    const std::string label = ed.kind == EditorKind::Json   ? "JSON"
                              : ed.kind == EditorKind::Toml ? "TOML"
                                                            : tr("Text", "文本");
    Rect box = frame::block(b, {in.x, in.y + 1, in.w, in.h - 1}, "-" + label, frame::fg(t.accent, true));
    if (box.h <= 0) return true;
    if (!left_out.empty()) {
        std::string rest;
        for (const auto& [key, text] : left_out) rest += " " + key + " " + text + " ";
        // On the lower border, whole or not at all.
        if (text_width(rest) <= box.w) b.put(box.x, box.bottom(), rest, frame::fg(t.dim), box.right());
    }
    const int w = std::max(box.w, 1);
    std::size_t start = ed.lines.empty() ? 0 : std::min(ed.scroll, ed.lines.size() - 1);
    int y = box.y;
    for (std::size_t i = start; i < ed.lines.size() && y < box.bottom(); ++i) {
        for (const auto& row : line_rows(ed.lines[i], w, ed.kind)) {
            if (y >= box.bottom()) break;
            b.put(box.x, y++, row_text(ed.lines[i], row), Style{{}, {}, false, ed.all_selected}, box.right());
        }
    }
    const auto pos = ed.cursor_screen_position(w);
    if (pos.row < static_cast<std::size_t>(box.h)) {
        const int cx = box.x + std::min(static_cast<int>(pos.col), box.w - 1);
        const int cy = box.y + static_cast<int>(pos.row);
        // Never on the right half of a wide character: on the character.
        b.set_cursor(b.at(cx, cy).width == 0 && cx > box.x ? cx - 1 : cx, cy);
    }
    return true;
}

error::Status save_editor(ActionContext& ctx, navigation::Action& action) {
    const EditorSubmit submit = submit_of(action);
    const SaveHandler* save = save_handler(ctx.app.table(), submit.kind);
    if (!save) return {};
    ctx.keep_editor_open = false;
    auto st = (*save)(ctx, submit, text_of(action));
    if (!st) return st;
    if (std::exchange(ctx.keep_editor_open, false)) return {};
    if (auto* ed = editor_of(ctx.app); ed && ed->submit == submit) ctx.app.editor.reset();
    return {};
}

error::Status open_external(ActionContext& ctx, navigation::Action&) {
    EditorState* ed = editor_of(ctx.app);
    if (!ed) return {};
    return edit_externally(ctx, *ed);
}

std::optional<navigation::Action> unsaved_editor(navigation::App& app, const data::UiData&, const navigation::Overlay&,
                                                 char answer) {
    EditorState* ed = editor_of(app);
    if (answer == 'y') return ed ? save_action(ed->submit, ed->text()) : navigation::Action{};
    if (answer == 'n') app.editor.reset();
    return navigation::Action{};
}

} // namespace

core::CoreError invalid_json(const std::string& why) {
    return error::message_error(tr("Invalid JSON: ", "JSON 无效：") + why);
}

void keep_open(ActionContext& ctx) {
    ctx.keep_editor_open = true;
}

error::Status edit_externally(ActionContext& ctx, EditorState& ed) {
    // A starting text still on offer is not the user's: the editor opens
    // empty. Any other text ends with a line feed, as a text file does, so
    // an editor that keeps the file as it is gives back the same text.
    std::string text = ed.all_selected ? std::string() : ed.text();
    if (!text.empty()) text += '\n';
    if (ctx.session) {
        if (auto st = ctx.session->leave(); !st) return st;
    }
    auto edited = cli::ui::edit_in_external_editor(text);
    if (ctx.session) {
        auto st = ctx.session->enter();
        ctx.redraw_all = true;
        if (!st) {
            // The first failure is the one reported; a second try may still
            // give the user the screen back.
            (void)ctx.session->enter();
            return st;
        }
    }
    if (!edited) return std::unexpected(edited.error());
    // The file's final line feed is not part of the text.
    text = std::move(*edited);
    if (text.ends_with('\n')) text.pop_back();
    ed.set_text(text);
    return {};
}

void add_to(ModuleTable& t) {
    t.screen(editor_keys, draw_editor_screen);
    t.action(navigation::ActionKind::SaveEditor, save_editor);
    t.action(navigation::ActionKind::CloseEditor, [](ActionContext& ctx, navigation::Action&) -> error::Status {
        ctx.app.editor.reset();
        return {};
    });
    t.action(navigation::ActionKind::OpenExternalEditor, open_external);
    t.confirm(navigation::ConfirmAction::UnsavedEditor, unsaved_editor);
}

} // namespace brindle::cli::tui::frame::editor
