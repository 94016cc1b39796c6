// The prompts page: its list, form, the import of existing prompts, and actions.
#include "cli/tui/frame/layout.h"
#include "cli/tui/frame/views.h"
#include "cli/tui/mcp_prompt/internal.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "claude_plugin/claude_plugin.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/frame/form_table.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/pages_shared.h"
#include "cli/tui/frame/widgets.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/mcp_servers/mcp_service.h"
#include "services/prompt/prompt_service.h"
#include "app_state/app_state.h"
#include "app_state/prompt_files.h"
#include "text/text.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/navigation/app.h"
#include "text/clock.h"

namespace brindle::cli::tui::navigation {
// The Prompts page's cursor and the imports it offered are its own.
template <>
struct PagePart<data::PromptsPageState> : PageReach<data::PromptsPageState> {};
} // namespace brindle::cli::tui::navigation

namespace brindle::cli::tui::mcp_prompt {

namespace {

// Shared by the add, edit and import paths. An empty `editing` marks a new prompt, and that one
// value later decides whether save_prompt adds a record or renames and updates a stored one. The
// texts are taken by value, so callers may pass fields of a listed prompt.
void open_prompt_form(App& app, std::optional<std::string> editing, std::string id, std::string name, std::string desc,
                      std::string content) {
    prepare(app);
    auto f = std::make_shared<PromptForm>();
    f->editing_id = std::move(editing);
    f->id.set_text(id);
    f->name.set_text(name);
    f->description.set_text(desc);
    f->content =
        frame::editor::EditorState(tr("Prompt content", "提示词内容"), frame::editor::EditorKind::Text,
                                   {frame::editor::SubmitKind::PromptEdit, f->editing_id.value_or("")}, content);
    // The snapshot is read back from the inputs and the editor, not from the arguments, so a
    // change they might make to the text on loading does not count as an unsaved edit when the
    // form closes.
    f->initial = std::make_tuple(f->id.text, f->name.text, f->description.text, f->content.text());
    app.form = f;
}

std::optional<Action> prompt_keys(App& app, const data::UiData&, const KeyEvent& key) {
    auto& ent = work::entities::of(app);
    // `rows` holds positions in `ent.prompts`, while the page's index is a position in `rows`.
    // With rows {0, 3} and index 1 the chosen prompt is `ent.prompts[3]`, so the index must not be
    // used on the full list directly.
    const auto rows = work::entities::filtered_prompts(app);
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        navigation::move_cursor(page_part<data::PromptsPageState>(app).index, rows.size(), key);
        return Action{};
    }
    // Handled before the check for an empty list, because adding must work when there is no row to
    // act on.
    if (key.is_char('a')) {
        const std::string name = "Prompt " + text::format_now("%Y-%m-%d %H:%M", text::Zone::Local);
        std::vector<std::string> ids;
        // Ids are gathered from the full list, not from `rows`, so an id that the filter hides
        // still counts as taken.
        for (const auto& p : ent.prompts) ids.push_back(p.id);
        open_prompt_form(app, std::nullopt, services::prompt::unique_prompt_id(name, ids), name, "",
                         "# Write your prompt here\n");
        // The starting text is an offer, selected: the first key typed replaces it.
        if (auto* f = prompt_form(app)) f->content.all_selected = true;
        return Action{};
    }
    // The filter may have shortened the list since the row was chosen: the
    // row shown selected is the last one.
    if (rows.empty()) return Action{};
    auto& sel_row = page_part<data::PromptsPageState>(app).index;
    // The index is clamped through a reference, so the page keeps the corrected value: index 5
    // with 3 rows becomes 2. The return above keeps `rows.size() - 1` from wrapping around at
    // zero.
    sel_row = std::min(sel_row, rows.size() - 1);
    const std::size_t sel = sel_row;
    const core::Prompt& p = ent.prompts[rows[sel]];
    if (key.code == KeyCode::Enter) {
        frame::dialogs::open_text_view(app, Overlay::Kind::TextView, tr("Prompt: ", "提示词: ") + p.name,
                                       frame::editor::split_lines(p.content));
        return Action{};
    }
    if (key.is_char(' '))
        return make_action(p.enabled ? ActionKind::DeactivatePrompt : ActionKind::ActivatePrompt, {p.id});
    if (key.is_char('d')) {
        // An enabled prompt is turned away before any question is asked; it has to be deactivated
        // first.
        if (p.enabled) {
            app.push_toast(tr("Cannot delete the active prompt.", "不能删除正在启用的提示词。"), ToastLevel::Warning);
            return Action{};
        }
        // The prepared forms of name and id are for the question only. The action carries the raw
        // `p.id`, which is what the delete looks up.
        const std::string name = frame::question_text(p.name), id = frame::question_text(p.id);
        app.open_confirm(
            ConfirmAction::DeletePrompt, tr("Delete Prompt", "删除提示词"),
            tr("Delete prompt '" + name + "' (" + id + ")?", "确定删除提示词 '" + name + "' (" + id + ")？"), {p.id});
        return Action{};
    }
    if (key.is_char('e')) {
        // The id is passed twice: first as the key of the stored record, which stays fixed, then
        // as the editable field. If the user changes the field, saving turns into a rename from
        // the first to the second.
        open_prompt_form(app, p.id, p.id, p.name, p.description.value_or(""), p.content);
        return Action{};
    }
    return Action{};
}

// An app without prompts whose tool already has a prompt file is offered to
// open that file as a new prompt, once per app and run, when the page shows.
void offer_prompt_import(App& app) {
    // This runs on each draw of the page, so it gives up early unless the page is plainly showing,
    // with no dialog, form or editor that the question would cover.
    if (app.route.kind != RouteKind::Prompts || app.overlay().kind != Overlay::Kind::None || app.form || app.editor)
        return;
    auto& ent = work::entities::of(app);
    if (!ent.prompts.empty()) return;
    const std::string key(core::app_id(app.app_type));
    if (page_part<data::PromptsPageState>(app).imports_offered.contains(key)) return;
    // The flag is set before the file is read, so a missing, unreadable or blank file is not tried
    // again on every draw while the flag stands.
    if (!ent.live_prompt_read) {
        ent.live_prompt_read = true;
        auto path = brindle::claude_plugin::app_prompt_file_path(app.app_type);
        auto text = services::prompt::read_live_prompt_file(app.app_type);
        // Two layers are tested before the text is used: the outer one says the read worked, the
        // inner one that there was a text. A file of only whitespace counts as no prompt.
        if (path && text && *text && !text::trimmed(**text).empty())
            ent.live_prompt = std::pair{path->string(), **text};
    }
    if (!ent.live_prompt) return;
    // Noted before the question opens, so the answer makes no difference: a refusal is remembered
    // as well as an acceptance. An app for which no file was found is not noted.
    page_part<data::PromptsPageState>(app).imports_offered.insert(key);
    const std::string& file = ent.live_prompt->first;
    app.open_confirm(ConfirmAction::ImportExistingPrompt, tr("Import Existing Prompt", "导入现有提示词"),
                     tr("The prompt list is empty and " + file + " already exists. Open it as a new editable prompt?",
                        "当前提示词列表为空，检测到已有 " + file + "。是否把它作为新提示词打开编辑？"),
                     {file, ent.live_prompt->second});
}

// Works from the path and content the question carried, without reading the file again. It only
// opens a filled form with no editing id; nothing is stored until the user saves it, and that save
// adds a new prompt.
error::Status import_existing_prompt(ActionContext& ctx, Action& a) {
    const std::string path = a.args.size() > 0 ? a.args[0] : std::string();
    const std::string content = a.args.size() > 1 ? a.args[1] : std::string();
    if (text::trimmed(content).empty()) {
        ctx.app.push_toast(tr("No existing prompt file is available to import.", "没有可导入的现有提示词文件。"),
                           ToastLevel::Warning);
        return {};
    }
    std::vector<std::string> ids;
    for (const auto& p : work::entities::of(ctx.app).prompts) ids.push_back(p.id);
    open_prompt_form(ctx.app, std::nullopt, services::prompt::unique_prompt_id("default-prompt", ids),
                     tr("Default Prompt", "默认提示词"),
                     tr("Prefilled from existing " + path, "从现有 " + path + " 预填"), content);
    ctx.app.dismiss_overlay();
    ctx.app.content_focus = true;
    return {};
}

// Draws from the top down and stops as soon as the height runs out: frame, hint row, summary box,
// then table. The import offer changes the app, which is why the const is cast away for that call.
void draw_prompts(Buffer& b, const App& app, const data::UiData&, Rect r) {
    // Drawing the page is when it is shown: the import offer is made here.
    offer_prompt_import(const_cast<App&>(app));
    const auto pt = frame::make_theme(app.app_type);
    Rect in = frame::page_block(b, r, tr("💬 Prompts", "💬 提示词") + " · " + std::string(core::app_id(app.app_type)),
                                app.content_focus, pt);
    if (in.h <= 0) return;
    const auto& ent = work::entities::of(app);
    if (app.content_focus)
        frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, pt,
                              {{"Space", tr("toggle", "启用/禁用")},
                               {"a", tr("add", "新增")},
                               {"Enter", tr("view", "查看")},
                               {"e", tr("edit", "编辑")},
                               {"d", tr("delete", "删除")}});
    if (in.h < 2) return;
    // Every prompt counts here, whatever the filter shows.
    std::string active = tr("no active prompt", "未激活");
    // The first enabled prompt in list order gives the name; any later one is not looked at.
    for (const auto& p : ent.prompts)
        if (p.enabled) {
            active = p.name;
            break;
        }
    // The box grows by the rows its text needs on a narrow screen.
    const int top = 1 + frame::draw_summary_box(b, {in.x, in.y + 1, in.w, in.h - 1}, pt,
                                                base::i18n::texts::prompts_summary(ent.prompts.size(), active));
    // At least one row must remain below the summary. With a height of 6 and a box of 3 rows,
    // `top` is 4 and the list gets 2 rows.
    if (in.h < top + 1) return;
    frame::Table table;
    table.header = {"", "ID", tr("Name", "名称")};
    table.widths = {2, 18};
    table.clipped = {false, true}; // an id is read from its start
    // The rows come from the same filter call as in prompt_keys, in the same order. The two must
    // stay alike, or the highlighted row would differ from the one a key acts on.
    for (std::size_t i : work::entities::filtered_prompts(app)) {
        const auto& p = ent.prompts[i];
        table.rows.push_back({p.enabled ? "✓" : " ", p.id, p.name});
    }
    // The selection is clamped as in prompt_keys, but only for this drawing; the page's index is
    // left alone. The check for empty rows keeps the subtraction from wrapping around.
    if (!table.rows.empty())
        table.selected = std::min(page_part<data::PromptsPageState>(app).index, table.rows.size() - 1);
    const Rect list =
        in.w >= 2 ? Rect{in.x + 1, in.y + top, in.w - 1, in.h - top} : Rect{in.x, in.y + top, in.w, in.h - top};
    frame::draw_table(b, list, pt, table);
}

// ---- prompt form ----

// The content box as the form draws it (inside the form's block and the
// box's border, under the hint row and the three fields): the editor scrolls
// by rows of this width.
// The form's two panes inside its frame, under the hint row: the fields
// (36 cells) beside the text, which keeps at least 30.
std::pair<Rect, Rect> prompt_panes(Rect in) {
    const Rect body{in.x, in.y + 1, in.w, std::max(0, in.h - 1)};
    // The text pane gives way last. A width of 100 gives 64 for the text and 36 for the fields; 50
    // gives 30 and 20; 24 gives the text all 24 and leaves the fields a width of 0, which
    // draw_prompt_form then skips.
    const int text_w = std::min(body.w, std::max(30, body.w - 36));
    return {Rect{body.x, body.y, body.w - text_w, body.h}, Rect{body.right() - text_w, body.y, text_w, body.h}};
}

// Repeats the arithmetic of draw_prompt_form without drawing: 2 off each side length for the
// form's frame, the pane split, then 2 for the text box's border. A 102 by 30 area yields 62 by
// 25. If the drawn layout changes, this must follow, or the cursor and scrolling go out of step
// with the screen.
std::pair<int, int> content_viewport(const App& app) {
    const auto [w, h] = frame::content_size(app);
    const Rect text = prompt_panes({0, 0, std::max(0, w - 2), std::max(0, h - 2)}).second;
    return {std::max(1, text.w - 2), std::max(1, text.h - 2)};
}

} // namespace

// Checks the form and builds the action, but stores nothing and does not close the form. On a
// refusal the returned action is empty, so the user stays in the form with the text intact.
Action save_prompt_form(App& app, PromptForm& f) {
    if (auto valid = app_state::validate_prompt_id(text::trimmed(f.id.text)); !valid) {
        app.push_toast(cli::base::i18n::error_for_ui(valid.error()), ToastLevel::Warning);
        return {};
    }
    if (text::trimmed(f.name.text).empty()) {
        app.push_toast(tr("Prompt name cannot be empty.", "提示词名称不能为空。"), ToastLevel::Warning);
        return {};
    }
    // The order id, name, description, content is what save_prompt reads by position. The first
    // three are trimmed; the content is passed exactly as typed, since its spacing may matter.
    Action a = make_action(ActionKind::SavePrompt, {text::trimmed(f.id.text), text::trimmed(f.name.text),
                                                    text::trimmed(f.description.text), f.content.text()});
    // The original id travels beside the arguments. Without a value save_prompt adds a prompt;
    // with one it updates that record, even if the id field now says something else.
    a.text = f.editing_id;
    return a;
}

namespace {

terminal::text_edit::TextInput* prompt_input(PromptForm& f, std::size_t i) {
    return i == 0 ? &f.id : i == 1 ? &f.name : &f.description;
}

// The order of the tests sets the priority: switching panes and saving work in every state, then
// come the text pane, a field being edited, and last the field list. With no prompt form, or with
// the full editor open, it returns none so that the key is left to others.
std::optional<Action> prompt_form_keys(App& app, const data::UiData&, const KeyEvent& key) {
    PromptForm* f = prompt_form(app);
    if (!f || app.editor) return std::nullopt;
    // Shift+Tab may arrive as a code of its own or as Tab with the shift modifier; both are
    // accepted. It has to be tested before plain Tab, which would otherwise take the second form.
    const bool back_tab = key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && (key.mods & kShift) != 0);
    if (back_tab) {
        f->editing = false;
        f->focus = 1;
        return Action{};
    }
    // Tab moves from the fields to the text; in the text it indents.
    if (key.code == KeyCode::Tab && f->focus != 3) {
        f->editing = false;
        f->focus = 3;
        return Action{};
    }
    // Ctrl+S can also arrive as the bare control character 19, S being the 19th letter. It is
    // caught ahead of the text pane and the field input, so neither can take it as typing.
    if (key.is_char('s', kControl) || key.is_char('S', kControl) || (key.code == KeyCode::Char && key.ch == 19))
        return save_prompt_form(app, *f);
    // Unsaved changes are found by comparing the present texts with the snapshot, not by a flag,
    // so an edit that was typed and then undone by hand closes as unchanged.
    const auto close = [&] {
        frame::dialogs::close_form(
            app, std::make_tuple(f->id.text, f->name.text, f->description.text, f->content.text()) != f->initial);
        return Action{};
    };
    if (f->focus == 3) {
        if (key.code == KeyCode::Esc) return close();
        if (key.is_char('o', kControl) || key.is_char('O', kControl))
            return make_action(ActionKind::EditPromptContentExternally);
        const auto [w, h] = content_viewport(app);
        // The editor gets the key first, and another closing key counts only if the editor did not
        // use it. Esc is tested earlier and closes whatever the editor would have done with it.
        if (!f->content.handle_key(key, w, h) && frame::dialogs::is_form_close_key(key)) return close();
        return Action{};
    }
    if (f->editing) {
        // Enter and Esc both just end the editing; the typed text stays in either case, as Esc
        // does not restore the old value.
        if (key.code == KeyCode::Enter || key.code == KeyCode::Esc) {
            f->editing = false;
            return Action{};
        }
        prompt_input(*f, f->field_index)->handle_key(key);
        return Action{};
    }
    if (frame::dialogs::is_form_close_key(key)) return close();
    // The field index stays within 0 to 2 and does not wrap. The letters k and j can serve as
    // movement here because a field being edited has already taken its keys above.
    if ((key.code == KeyCode::Up || key.is_char('k')) && f->field_index > 0) --f->field_index;
    else if ((key.code == KeyCode::Down || key.is_char('j')) && f->field_index < 2) ++f->field_index;
    else if (key.code == KeyCode::Enter) f->editing = true;
    return Action{};
}

// The keys of the form's state: the fields, a field being edited, or the text.
std::vector<frame::Hint> prompt_hints(const PromptForm& f) {
    const frame::Hint save{"Ctrl+S", tr("save", "保存")}, close{"Esc", tr("close", "关闭")};
    if (f.focus == 3)
        return {{"Shift+Tab", tr("next pane", "切换窗口")},
                {"↑↓←→", tr("move", "移动")},
                {"Ctrl+O", tr("external editor", "外部编辑器")},
                save,
                close};
    std::vector<frame::Hint> out{{"Tab", tr("next pane", "切换窗口")}, save, close};
    if (f.editing) {
        out.emplace_back("←→", tr("move", "移动"));
        out.emplace_back("Enter", tr("exit edit", "退出编辑"));
    } else {
        out.emplace_back("↑↓", tr("select", "选择"));
        out.emplace_back("Enter", tr("edit", "编辑"));
    }
    return out;
}

// The result tells whether the form owns the screen. It is true even when the area is too small to
// show anything, so that nothing else is drawn in its place; false matches the cases where
// prompt_form_keys passes keys on.
bool draw_prompt_form(Buffer& b, const App& app, const data::UiData&, Rect area) {
    const PromptForm* f = prompt_form(app);
    if (!f || app.editor) return false;
    const auto t = frame::make_theme(app.app_type);
    Rect in = frame::block(b, area, f->editing_id ? tr("Edit Prompt", "编辑提示词") : tr("Create Prompt", "创建提示词"),
                           app.content_focus ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (in.h <= 0) return true;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, frame::make_theme(app.app_type), prompt_hints(*f));
    const auto [fields_r, text_r] = prompt_panes(in);
    if (fields_r.w > 0 && fields_r.h > 0) {
        Rect list = frame::block(b, fields_r, tr("Fields", "字段"),
                                 f->focus == 1 ? frame::fg(t.accent, true) : frame::fg(t.dim));
        const terminal::text_edit::TextInput* inputs[] = {&f->id, &f->name, &f->description};
        std::vector<frame::FieldRow> rows;
        const char* labels_en[] = {"ID", "Name", "Description"};
        const char* labels_zh[] = {"ID", "名称", "描述"};
        for (std::size_t i = 0; i < 3; ++i) {
            // Trimming and the N/A mark are for display only; the input keeps its text as typed.
            const std::string value = text::trimmed(inputs[i]->text);
            rows.push_back({tr(labels_en[i], labels_zh[i]), value.empty() ? std::string("N/A") : value});
        }
        const std::size_t sel = std::min<std::size_t>(f->field_index, 2);
        // The input box needs exactly 3 rows at the bottom. A pane of 10 rows leaves 7 for the
        // table; one of 2 rows leaves none, and the box is not drawn either.
        const int box_h = std::min(3, list.h);
        frame::draw_field_table(b, t, {list.x, list.y, list.w, list.h - box_h}, rows, sel);
        if (box_h == 3) {
            const bool editing = f->editing && f->focus == 1;
            Rect box = frame::draw_input_box(b, t, {list.x, list.bottom() - 3, list.w, 3}, editing);
            if (box.h > 0) frame::draw_input(b, box.x, box.y, box.right(), *inputs[sel], editing);
        }
    }
    if (text_r.w <= 0 || text_r.h <= 0) return true;
    Rect box =
        frame::block(b, text_r, tr("Text", "文本"), f->focus == 3 ? frame::fg(t.accent, true) : frame::fg(t.dim));
    const int w = std::max(1, box.w);
    int y = box.y;
    const auto& ed = f->content;
    // Starts at the scrolled line, held to the last one, which relies on the editor having at
    // least one line. One long line may fill several screen rows, so the bottom is checked inside
    // the inner loop as well.
    for (std::size_t i = std::min(ed.scroll, ed.lines.size() - 1); i < ed.lines.size() && y < box.bottom(); ++i)
        for (const auto& row : frame::editor::wrap_display_rows(ed.lines[i], w)) {
            if (y >= box.bottom()) break;
            b.put(box.x, y++, row, Style{{}, {}, false, ed.all_selected}, box.right());
        }
    if (f->focus == 3 && box.h > 0) {
        // The cursor is placed using the same width the rows were wrapped to; another width would
        // put it on the wrong row. Below the box it is not shown, and a column past the edge is
        // held to the last cell.
        const auto pos = ed.cursor_screen_position(w);
        if (pos.row < static_cast<std::size_t>(box.h))
            b.set_cursor(box.x + std::min(static_cast<int>(pos.col), box.w - 1), box.y + static_cast<int>(pos.row));
    }
    return true;
}

// ---- prompt actions ----

using PromptChange = error::Status (*)(app_state::AppState&, core::AppType, std::string_view);

// `change` made to the prompt the action names; once made it is said
// (`done`) and the lists are read again.
error::Status change_prompt(ActionContext& ctx, const Action& a, PromptChange change, std::string done) {
    // The action must carry the prompt's id as its first argument; `at` throws without it. A
    // failure returns before the message and the reload, so success is not announced for a change
    // that was refused.
    auto st = with_state([&](app_state::AppState& s) { return change(s, ctx.app.app_type, a.args.at(0)); });
    if (!st) return st;
    ctx.app.push_toast(std::move(done), ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

error::Status activate_prompt(ActionContext& ctx, Action& a) {
    return change_prompt(ctx, a, services::prompt::enable_prompt, tr("Prompt activated.", "提示词已启用。"));
}

error::Status deactivate_prompt(ActionContext& ctx, Action& a) {
    return change_prompt(ctx, a, app_state::disable_prompt, tr("Prompt deactivated.", "提示词已停用。"));
}

error::Status delete_prompt(ActionContext& ctx, Action& a) {
    return change_prompt(ctx, a, services::prompt::delete_prompt, tr("Prompt deleted.", "提示词已删除。"));
}

// The rename dialog's four texts: current id, new id, name and description;
// the content stays.
error::Status rename_prompt(ActionContext& ctx, Action& a) {
    // A missing argument reads as empty text instead of throwing, unlike the `at` calls in
    // save_prompt.
    const auto arg = [&](std::size_t i) { return i < a.args.size() ? a.args[i] : std::string(); };
    const std::string old_id = arg(0), new_id = arg(1), description = arg(3);
    std::string renamed;
    auto st = with_state([&](app_state::AppState& s) -> error::Status {
        // The id is checked before the rename call, so an id that fails the check leaves the
        // stored prompt untouched.
        if (auto v = app_state::validate_prompt_id(new_id); !v) return v;
        auto r = app_state::rename_prompt_id(
            s, ctx.app.app_type, old_id, new_id, arg(2),
            description.empty() ? std::nullopt : std::optional<std::string>(description), std::nullopt);
        if (!r) return std::unexpected(r.error());
        // The id is taken from the returned record and kept outside the lambda, because the row is
        // selected by it only after the reload has rebuilt the list.
        renamed = r->id;
        return {};
    });
    if (!st) return st;
    ctx.app.push_toast(tr("Prompt renamed.", "提示词已重命名。"), ToastLevel::Success);
    work::entities::reload(ctx.app);
    work::entities::select_prompt_by_id(ctx.app, page_part<data::PromptsPageState>(ctx.app).index, renamed);
    return {};
}

error::Status save_prompt(ActionContext& ctx, Action& a) {
    const core::AppType app = ctx.app.app_type;
    const std::string id = a.args.at(0), name = a.args.at(1), desc = a.args.at(2), content = a.args.at(3);
    const std::optional<std::string> description = desc.empty() ? std::nullopt : std::optional<std::string>(desc);
    auto st = with_state([&](app_state::AppState& s) -> error::Status {
        if (auto v = app_state::validate_prompt_id(id); !v) return v;
        if (!a.text) {
            auto r = services::prompt::add_prompt(s, app, id, name, description, content);
            if (!r) return std::unexpected(r.error());
            return {};
        }
        // Serves every edit, not only a changed id: when the id was left alone, the old and new
        // ids are equal and just the name, description and content are replaced.
        auto r = app_state::rename_prompt_id(s, app, *a.text, id, name, description, content);
        if (!r) return std::unexpected(r.error());
        return {};
    });
    if (!st) return st;
    // The form is closed only after the store succeeded; on the error return above, it stays open
    // with what the user typed. The test keeps a form of another kind from being closed.
    if (prompt_form(ctx.app)) ctx.app.form.reset();
    ctx.app.editor.reset();
    ctx.app.push_toast(tr("Prompt edit finished", "提示词编辑完成"), ToastLevel::Success);
    work::entities::reload(ctx.app);
    work::entities::select_prompt_by_id(ctx.app, page_part<data::PromptsPageState>(ctx.app).index, id);
    return {};
}

// A service's refusal of an editor save: the editor stays open on the text.
error::Status refused(ActionContext& ctx, const core::CoreError& e) {
    ctx.app.push_toast(cli::base::i18n::error_for_ui(e), ToastLevel::Error);
    frame::editor::keep_open(ctx);
    return {};
}

// The editor's text as a new prompt.
error::Status save_new_prompt_content(ActionContext& ctx, const frame::editor::EditorSubmit& s,
                                      const std::string& text) {
    // The service's refusal is carried out in `failed` while the lambda itself reports success.
    // That separates it from an error in reaching the state: the first keeps the editor open
    // through refused, the second is returned to the caller.
    std::optional<core::Prompt> added;
    std::optional<core::CoreError> failed;
    auto st = with_state([&](app_state::AppState& state) -> error::Status {
        const bool blank_id = text::trim(s.id, " \t").empty();
        auto r = services::prompt::add_prompt(
            state, ctx.app.app_type, blank_id ? std::nullopt : std::optional<std::string>(s.id), s.name,
            s.description.empty() ? std::nullopt : std::optional<std::string>(s.description), text);
        if (r) added = std::move(*r);
        else failed = r.error();
        return {};
    });
    if (!st) return st;
    if (failed) return refused(ctx, *failed);
    if (prompt_form(ctx.app)) ctx.app.form.reset();
    ctx.app.push_toast(tr("Prompt created.", "提示词已创建。"), ToastLevel::Success);
    work::entities::reload(ctx.app);
    // `added` has a value here, since the lambda fills either it or `failed`, and both error cases
    // have returned. Its id is used because the submitted one may have been blank.
    work::entities::select_prompt_by_id(ctx.app, page_part<data::PromptsPageState>(ctx.app).index, added->id);
    return {};
}

// The editor's text as the new content of a stored prompt; one deleted
// meanwhile is not brought back.
error::Status save_prompt_content(ActionContext& ctx, const frame::editor::EditorSubmit& s, const std::string& text) {
    const core::AppType app = ctx.app.app_type;
    bool missing = false;
    std::optional<core::CoreError> failed;
    auto st = with_state([&](app_state::AppState& state) -> error::Status {
        auto all = services::prompt::get_prompts(state, app);
        if (!all) return std::unexpected(all.error());
        const core::Prompt* p = nullptr;
        // The pointer refers into `all`, so it is good only inside this lambda, where the rename
        // call uses it.
        for (const auto& [id, prompt] : *all)
            if (id == s.id) p = &prompt;
        if (!p) {
            missing = true;
            return {};
        }
        // The same id is given as old and new, and the name and description come from the record
        // just read, so only the content changes.
        auto r = app_state::rename_prompt_id(state, app, s.id, s.id, p->name, p->description, text);
        if (!r) failed = r.error();
        return {};
    });
    if (!st) return st;
    if (missing) {
        ctx.app.push_toast(tr("Prompt not found: ", "未找到提示词：") + s.id, ToastLevel::Error);
        frame::editor::keep_open(ctx);
        return {};
    }
    if (failed) return refused(ctx, *failed);
    ctx.app.push_toast(tr("Prompt edit finished", "提示词编辑完成"), ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

error::Status edit_prompt_externally(ActionContext& ctx, Action&) {
    PromptForm* f = prompt_form(ctx.app);
    if (!f) return {};
    return frame::editor::edit_externally(ctx, f->content);
}

} // namespace

// Connects this page's keys, drawing, actions and editor saves to the module table. A form save
// goes through the SavePrompt action with all four texts, while a submit from the editor arrives
// at one of the two save handlers with the content as separate text.
void add_prompts_to(ModuleTable& t) {
    t.page(RouteKind::Prompts, prompt_keys, draw_prompts);
    t.screen(prompt_form_keys, draw_prompt_form);
    t.action(ActionKind::ActivatePrompt, activate_prompt);
    t.action(ActionKind::DeactivatePrompt, deactivate_prompt);
    t.action(ActionKind::DeletePrompt, delete_prompt);
    t.action(ActionKind::SavePrompt, save_prompt);
    t.action(ActionKind::RenamePrompt, rename_prompt);
    t.action(ActionKind::EditPromptContentExternally, edit_prompt_externally);
    t.action(ActionKind::ImportExistingPrompt, import_existing_prompt);
    t.save(frame::editor::SubmitKind::PromptCreate, save_new_prompt_content);
    t.save(frame::editor::SubmitKind::PromptEdit, save_prompt_content);
}

} // namespace brindle::cli::tui::mcp_prompt
