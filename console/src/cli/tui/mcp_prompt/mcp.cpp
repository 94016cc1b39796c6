// The MCP servers page: its list, form, env/header dialogs, transport and apps pickers, and actions.
#include "cli/tui/mcp_prompt/internal.h"

#include <algorithm>
#include <array>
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
#include "cli/tui/terminal/session.h"
#include "cli/tui/frame/widgets.h"
#include "cli/ui/editor.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "mcp/state.h"
#include "services/mcp_servers/mcp_service.h"
#include "services/prompt/prompt_service.h"
#include "app_state/app_state.h"
#include "app_state/prompt_files.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui::navigation {
// The MCP page's cursor is its own.
template <>
struct PagePart<data::McpPageState> : PageReach<data::McpPageState> {};
} // namespace brindle::cli::tui::navigation

namespace brindle::cli::tui::mcp_prompt {

namespace {

// Runs the MCP servers page from key press to stored record. Keys on the list open a form or an
// overlay, or return an action for a handler further down. The form and its env and transport
// overlays all edit one McpForm held by the app, and nothing is stored until it is saved. Saving
// sends the form as JSON text through the editor's submit route to save_mcp_server, which parses
// and stores it. Handlers that change the store work on a freshly opened state and then reload the
// lists that the page draws from. add_mcp_to connects these parts to the module table.
std::optional<Action> mcp_keys(App& app, const data::UiData&, const KeyEvent& key) {
    auto& ent = work::entities::of(app);
    const auto rows = work::entities::filtered_mcp(app);
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        // The cursor counts filtered rows, so its limit is rows.size() and not the number of
        // stored servers.
        navigation::move_cursor(page_part<data::McpPageState>(app).index, rows.size(), key);
        return Action{};
    }
    if (key.is_char('a')) {
        // Overlays and any open editor must go before the form is set, because mcp_form_keys and
        // draw_mcp_form step aside while app.editor exists.
        prepare(app);
        app.form = std::make_shared<McpForm>(mcp_form_new(app.app_type));
        return Action{};
    }
    // Adding and importing come before the selection check, so both work on an empty list.
    if (key.is_char('i')) return make_action(ActionKind::ImportMcpServers);
    const std::size_t sel = page_part<data::McpPageState>(app).index;
    // Covers an empty list (0 >= 0) and a cursor left past the end after the filter shortened the
    // list. The keys below all need a selected server.
    if (sel >= rows.size()) return Action{};
    // Each row holds a position in ent.mcp. With rows {2, 5} and the cursor at 1, the server is
    // ent.mcp[5].
    const core::McpServer& s = ent.mcp[rows[sel]];
    if (key.is_char(' ')) {
        Action a = make_action(ActionKind::ToggleMcpServer, {s.id});
        // The flag carries the wanted state, not a request to flip. OpenClaw has no flag to read,
        // so a fixed true is sent, and toggle_mcp returns for that app without acting.
        a.flag = app.app_type == core::AppType::OpenClaw ? true : !work::entities::mcp_enabled_for(s, app.app_type);
        return a;
    }
    if (key.is_char('e')) {
        prepare(app);
        app.form = std::make_shared<McpForm>(mcp_form_from(s));
        return Action{};
    }
    if (key.is_char('d')) {
        const std::string name = frame::question_text(s.name), id = frame::question_text(s.id);
        // The question uses the texts prepared by question_text, while the argument carries the
        // unaltered id that delete_mcp looks up.
        app.open_confirm(
            ConfirmAction::DeleteMcpServer, tr("Delete MCP Server", "删除 MCP 服务器"),
            tr("Delete MCP server '" + name + "' (" + id + ")?", "确定删除 MCP 服务器 '" + name + "' (" + id + ")？"),
            {s.id});
        return Action{};
    }
    if (key.is_char('m')) {
        Overlay o;
        o.kind = Overlay::Kind::McpAppsPicker;
        o.title = tr("Select MCP Apps: ", "选择 MCP 应用: ") + s.name;
        o.args = {s.id};
        // The overlay has six slots in app order. The last belongs to OpenClaw, which cannot have
        // MCP servers, so it stays false.
        o.apps = {s.apps.claude, s.apps.codex, s.apps.gemini, s.apps.opencode, s.apps.hermes, false};
        // OpenClaw has no row in this picker, so the cursor starts on the last one, row 4.
        o.selected = app.app_type == core::AppType::OpenClaw ? 4 : static_cast<std::size_t>(app.app_type);
        app.open_overlay(std::move(o));
        return Action{};
    }
    return Action{};
}

// Stacks the hint row, the summary box and the table from top to bottom, and stops as soon as the
// height runs out.
void draw_mcp(Buffer& b, const App& app, const data::UiData&, Rect r) {
    const auto pt = frame::make_theme(app.app_type);
    Rect in = frame::page_block(b, r, tr("🔌 MCP Servers", "🔌 MCP 服务器"), app.content_focus, pt);
    if (in.h <= 0) return;
    const auto& ent = work::entities::of(app);
    if (app.content_focus)
        frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, pt,
                              {{"Space", tr("toggle", "启用/禁用")},
                               {"m", tr("apps", "应用")},
                               {"a", tr("add", "新增")},
                               {"e", tr("edit", "编辑")},
                               {"i", tr("Import Existing", "导入已有")},
                               {"d", tr("delete", "删除")}});
    if (in.h < 2) return;
    // Every server counts here, whatever the filter shows.
    std::array<std::size_t, 5> counts{};
    for (const auto& s : ent.mcp) {
        // The order here must match the order of the counts and of the table's header, since the
        // columns are paired by position alone.
        const bool f[] = {s.apps.claude, s.apps.codex, s.apps.gemini, s.apps.opencode, s.apps.hermes};
        for (std::size_t k = 0; k < 5; ++k) counts[k] += f[k] ? 1 : 0;
    }
    // The box grows by the rows its counts need on a narrow screen: every count stays readable.
    const std::string summary = frame::installed_counts_by_app(counts);
    const int box = frame::draw_summary_box(b, {in.x, in.y + 1, in.w, in.h - 1}, pt, summary);
    // One hint row plus the summary box. With in.h = 20 and a box of 3 rows, the table starts at
    // offset 4 and gets 16 rows.
    const int top = 1 + box;
    if (in.h <= top) return;
    frame::Table table;
    table.header = {tr("Name", "名称"), "claude", "codex", "gemini", "opencode", "hermes"};
    // The list is indented by one column when there is room for it; a narrower area is used whole,
    // so the width cannot drop to zero through the indent.
    const Rect list =
        in.w >= 2 ? Rect{in.x + 1, in.y + top, in.w - 1, in.h - top} : Rect{in.x, in.y + top, in.w, in.h - top};
    table.widths = frame::app_column_widths(list.w - (pt.no_color ? 2 : 0));
    for (std::size_t i : work::entities::filtered_mcp(app)) {
        const auto& s = ent.mcp[i];
        const bool f[] = {s.apps.claude, s.apps.codex, s.apps.gemini, s.apps.opencode, s.apps.hermes};
        std::vector<std::string> row{s.name.empty() ? s.id : s.name};
        for (bool on : f) row.emplace_back(on ? "✓" : " ");
        table.rows.push_back(std::move(row));
    }
    // The app is const while drawing, so a cursor past the end is clamped in a copy. The check for
    // empty rows keeps size() - 1 from wrapping round.
    if (!table.rows.empty()) table.selected = std::min(page_part<data::McpPageState>(app).index, table.rows.size() - 1);
    frame::draw_table(b, list, pt, table);
}

// ---- MCP form ----

} // namespace

// Checks the form and hands it on; nothing is stored yet. Each failed check shows a toast and
// returns an empty action, which leaves the form open with its text. The checks trim just as
// to_server_json does, so a field holding only spaces counts as empty.
Action save_mcp(App& app, McpForm& f) {
    if (text::trimmed(f.id.text).empty() || text::trimmed(f.name.text).empty()) {
        app.push_toast(tr("Please fill in id and name in JSON.", "请在 JSON 中填写 id 和 name。"), ToastLevel::Warning);
        return {};
    }
    // Only the field that belongs to the current transport is required. A command left over from
    // stdio does not stand in for a missing URL.
    if (f.transport == 0 && text::trimmed(f.command.text).empty()) {
        app.push_toast(tr("Command is empty.", "命令为空。"), ToastLevel::Warning);
        return {};
    }
    if (f.transport != 0 && text::trimmed(f.url.text).empty()) {
        app.push_toast(tr("URL is empty.", "URL 为空。"), ToastLevel::Warning);
        return {};
    }
    frame::editor::EditorSubmit s;
    // The kind decides what save_mcp_server does with the id: an edit puts the original id back
    // over whatever the JSON holds, and an add takes the id from the JSON.
    s.kind = f.editing_id ? frame::editor::SubmitKind::McpEdit : frame::editor::SubmitKind::McpAdd;
    s.id = f.editing_id.value_or("");
    return frame::editor::save_action(s, json::to_pretty_string(f.to_server_json()));
}

namespace {

// "None", "1 entry", "3 entries" (Chinese "无", "3 项").
std::string entries_count(std::size_t n) {
    if (n == 0) return tr("None", "无");
    if (n == 1) return tr("1 entry", "1 项");
    return frame::counted(n, "entry", "entries", " 项");
}

std::string mcp_field_label(int field) {
    switch (field) {
        case kMcpId: return "ID";
        case kMcpName: return tr("Name", "名称");
        case kMcpTransport: return tr("Transport", "连接类型");
        case kMcpCommand: return tr("Command", "命令");
        case kMcpArgs: return tr("Args", "参数");
        case kMcpUrl: return "URL";
        case kMcpEnv: return tr("Env", "环境变量");
        default:
            // The app fields are consecutive and in the order of kAppLabels, so the distance from
            // kMcpClaude is the label's index. A field outside the range gets an empty label.
            return field >= kMcpClaude && field <= kMcpHermes
                       ? tr("App: ", "应用: ") + std::string(kAppLabels[field - kMcpClaude])
                       : "";
    }
}

// Null means that the row is not a text field, and callers use that to tell text rows from pickers
// and toggles. The pointer leads into the form itself, so edits through it take effect at once and
// it must not outlive the form.
terminal::text_edit::TextInput* mcp_input(McpForm& f, int field) {
    switch (field) {
        case kMcpId: return &f.id;
        case kMcpName: return &f.name;
        case kMcpCommand: return &f.command;
        case kMcpArgs: return &f.args;
        case kMcpUrl: return &f.url;
        default: return nullptr;
    }
}

// Serves both the form's Env row and the entry dialog's way back, with the row to highlight passed
// in by the caller.
void open_env_list(App& app, std::size_t row) {
    Overlay o;
    o.kind = Overlay::Kind::McpEnvList;
    o.title = tr("MCP Env", "MCP 环境变量");
    o.selected = row;
    app.open_overlay(std::move(o));
}

std::optional<Action> mcp_form_keys(App& app, const data::UiData&, const KeyEvent& key) {
    McpForm* f = mcp_form(app);
    // With no MCP form, or with an editor open, the key is declined with nullopt. Below this point
    // every key counts as handled.
    if (!f || app.editor) return std::nullopt;
    // Ctrl+S can arrive as a letter with a modifier or as a bare control character. It is tested
    // ahead of the editing branch, so it saves even while a field is being typed in.
    if (key.is_char('s', kControl) || key.is_char('S', kControl) || (key.code == KeyCode::Char && key.ch == 19))
        return save_mcp(app, *f);
    const auto fields = f->visible_fields();
    // The number of rows depends on the transport: 11 for stdio, 9 for http and sse. The id, name
    // and transport rows are in every list, so size() - 1 cannot wrap.
    f->field_index = std::min(f->field_index, fields.size() - 1);
    const int field = fields[f->field_index];
    const bool back_tab = key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && (key.mods & kShift) != 0);
    // Shift+Tab is swallowed here; otherwise the Tab branch below would take it as a step forward.
    if (back_tab) return Action{};
    if (key.code == KeyCode::Tab) {
        f->editing = false;
        // The template pane exists only for a new server. Tab therefore cycles 0, 1, 2, 0 when
        // adding and 1, 2, 1 when editing.
        const int first = f->editing_id ? 1 : 0;
        f->focus = f->focus >= 2 ? first : f->focus + 1;
        return Action{};
    }
    // This must come before the close keys and the j/k movement, so that letters reach the text
    // and Esc ends the editing rather than closing the form. Text goes straight into the field, so
    // Esc does not bring back the old value.
    if (f->editing) {
        terminal::text_edit::TextInput* in = mcp_input(*f, field);
        if (!in || key.code == KeyCode::Enter || key.code == KeyCode::Esc) {
            f->editing = false;
            return Action{};
        }
        in->handle_key(key);
        return Action{};
    }
    if (frame::dialogs::is_form_close_key(key)) {
        // Comparing rebuilt records, not tracking key presses, means that a change typed and then
        // undone counts as no change.
        frame::dialogs::close_form(app, f->to_server_json() != f->initial);
        return Action{};
    }
    if (f->focus == 0) {
        if (key.code == KeyCode::Left) f->template_index = 0;
        else if (key.code == KeyCode::Right) f->template_index = 1;
        else if (key.code == KeyCode::Enter) {
            // A template begins from a blank form, which resets the transport, the texts and the
            // variables. The id, the app choices and the template position are carried over, so
            // the app given to mcp_form_new has no lasting effect.
            McpForm fresh = mcp_form_new(core::AppType::Claude);
            fresh.id = f->id;
            fresh.apps = f->apps;
            // Keeping the first snapshot makes an applied template count as an unsaved change; the
            // blank form's own snapshot would compare against the wrong starting point.
            fresh.initial = f->initial;
            fresh.template_index = f->template_index;
            if (f->template_index == 1) {
                fresh.name.set_text("Filesystem");
                fresh.command.set_text("npx");
                fresh.args.set_text("-y @modelcontextprotocol/server-filesystem /");
            }
            fresh.focus = 1;
            *f = std::move(fresh);
        }
        return Action{};
    }
    if (f->focus == 2) {
        int step = 0;
        if (key.code == KeyCode::Up || key.is_char('k')) step = -1;
        else if (key.code == KeyCode::Down || key.is_char('j')) step = 1;
        else if (key.code == KeyCode::PageUp) step = -10;
        else if (key.code == KeyCode::PageDown) step = 10;
        // The offset stops at the top: PageUp from 4 gives max(0, 4 - 10) = 0.
        f->preview_scroll = std::max(0, f->preview_scroll + step);
        return Action{};
    }
    // Plain letters can move the cursor here because the editing branch has already returned. The
    // chain ends with the text rows, where Enter or Space starts editing, except on the ID row of
    // an existing server, whose id has to stay the same.
    if (key.code == KeyCode::Up || key.is_char('k')) {
        if (f->field_index > 0) --f->field_index;
    } else if (key.code == KeyCode::Down || key.is_char('j')) {
        if (f->field_index + 1 < fields.size()) ++f->field_index;
    } else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        if (field == kMcpTransport) {
            Overlay o;
            o.kind = Overlay::Kind::McpTransportPicker;
            o.title = tr("Select MCP Transport", "选择 MCP 连接类型");
            o.items = {"stdio", "http", "sse"};
            // The transport number doubles as the row, so these items must keep the order of
            // kTransports.
            o.selected = static_cast<std::size_t>(f->transport);
            app.open_overlay(std::move(o));
        } else if (field == kMcpEnv) open_env_list(app, 0);
        else if (field >= kMcpClaude && field <= kMcpHermes) {
            auto& flag = f->apps[static_cast<std::size_t>(field - kMcpClaude)];
            flag = !flag;
        } else if (mcp_input(*f, field) && !(field == kMcpId && f->editing_id)) f->editing = true;
    }
    return Action{};
}

// Only the displayed text is masked; the form keeps the real value. An empty value is shown as it
// is, so an unset secret can be told from a set one. Keys are matched by part of their name:
// API_TOKEN is masked because it contains "token", and so is MONKEY, because it contains "key".
std::string env_value_shown(const std::string& k, const std::string& v) {
    return secret_key(k) && !v.empty() ? "[redacted]" : v;
}

// The keys of the form's state: its pane, the row and whether a text is edited.
std::vector<frame::Hint> mcp_hints(const McpForm& f) {
    std::vector<frame::Hint> out{
        {"Tab", tr("next pane", "切换窗口")}, {"Ctrl+S", tr("save", "保存")}, {"Esc", tr("close", "关闭")}};
    auto add = [&](std::vector<frame::Hint> more) { out.insert(out.end(), more.begin(), more.end()); };
    if (f.focus == 0) add({{"←→", tr("select", "选择")}, {"Enter", tr("apply", "应用")}});
    else if (f.focus == 2) add({{"↑↓", tr("scroll", "滚动")}});
    else if (f.focus == 1 && f.editing) add({{"←→", tr("move", "移动")}, {"Enter", tr("exit edit", "退出编辑")}});
    else if (f.focus == 1) {
        const auto fields = f.visible_fields();
        // Uses the same clamp as mcp_form_keys, so the hints describe the row that a key press
        // would act on. The -1 matches no picker or app row.
        const int field = fields.empty() ? -1 : fields[std::min(f.field_index, fields.size() - 1)];
        if (field == kMcpTransport || field == kMcpEnv)
            add({{"↑↓", tr("select", "选择")}, {"Enter", tr("open", "打开")}, {"Space", tr("open", "打开")}});
        else if (field >= kMcpClaude && field <= kMcpHermes)
            add({{"↑↓", tr("select", "选择")},
                 {"Enter", tr("toggle", "启用/禁用")},
                 {"Space", tr("toggle", "启用/禁用")}});
        else add({{"↑↓", tr("select", "选择")}, {"Enter", tr("edit", "编辑")}});
    }
    return out;
}

// Gives the table's cell for a row. The const_cast is there because mcp_input returns a writable
// pointer; the text is only read. The last line takes the field to be an app row, so callers must
// pass a value from visible_fields, or the index would be out of range.
std::string mcp_field_value(const McpForm& f, int field) {
    if (auto* input = mcp_input(const_cast<McpForm&>(f), field)) {
        const std::string value = text::trimmed(input->text);
        return value.empty() ? std::string("N/A") : value;
    }
    if (field == kMcpTransport) return kTransports[std::clamp(f.transport, 0, 2)];
    if (field == kMcpEnv) return entries_count(f.env.size());
    return f.apps[static_cast<std::size_t>(field - kMcpClaude)] ? "[✓]" : "[ ]";
}

// The input box's line for a row that is not being edited.
std::string mcp_input_text(const McpForm& f, int field) {
    // The text is shown untrimmed here, unlike in the table above the box, so stray spaces remain
    // part of it.
    if (auto* input = mcp_input(const_cast<McpForm&>(f), field)) return input->text;
    if (field == kMcpTransport) return tr("Press Enter to choose transport", "按 Enter 选择连接类型");
    if (field == kMcpEnv) return tr("Press Enter to manage env entries", "按 Enter 管理环境变量");
    const auto app = static_cast<std::size_t>(field - kMcpClaude);
    return std::string(kAppNames[app]) + " = " + (f.apps[app] ? "true" : "false");
}

// The result tells whether the form took over the screen, not whether all of it fitted. Too small
// an area still returns true, while no form or an open editor returns false.
bool draw_mcp_form(Buffer& b, const App& app, const data::UiData&, Rect area) {
    const McpForm* f = mcp_form(app);
    if (!f || app.editor) return false;
    const auto t = frame::make_theme(app.app_type);
    Rect in = frame::block(b, area,
                           f->editing_id ? tr("Edit MCP Server: ", "编辑 MCP 服务器: ") + text::trimmed(f->name.text)
                                         : tr("Add MCP Server", "新增 MCP 服务器"),
                           app.content_focus ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (in.h <= 0) return true;
    int y = in.y;
    frame::draw_key_hints(b, {in.x, y++, in.w, 1}, frame::make_theme(app.app_type), mcp_hints(*f));
    // Matches the Tab order: an existing server has no template pane to draw or to focus.
    if (!f->editing_id && y < in.bottom()) {
        const int h = std::min(3, in.bottom() - y);
        frame::draw_template_row(b, t, {in.x, y, in.w, h}, {"Custom", "Filesystem (npx)"}, f->template_index,
                                 f->focus == 0);
        y += h;
    }
    if (y >= in.bottom()) return true;
    // The fields get 55 percent and the preview takes the remainder, so rounding loses no column.
    // A width of 80 splits into 44 and 36.
    const int w = in.w * 55 / 100;
    Rect list = frame::block(b, {in.x, y, w, in.bottom() - y}, tr("Fields", "字段"),
                             f->focus == 1 ? frame::fg(t.accent, true) : frame::fg(t.dim));
    Rect prev = frame::block(b, {in.x + w, y, in.w - w, in.bottom() - y}, "JSON",
                             f->focus == 2 ? frame::fg(t.accent, true) : frame::fg(t.dim));
    const auto fields = f->visible_fields();
    std::vector<frame::FieldRow> rows;
    for (int field : fields) rows.push_back({mcp_field_label(field), mcp_field_value(*f, field)});
    const std::size_t sel = fields.empty() ? 0 : std::min(f->field_index, fields.size() - 1);
    // The input box takes the bottom rows of the pane and is drawn only at its full height of 3. A
    // pane of 12 rows leaves 9 for the table.
    const int box_h = std::min(3, list.h);
    frame::draw_field_table(b, t, {list.x, list.y, list.w, list.h - box_h}, rows,
                            fields.empty() ? std::nullopt : std::optional<std::size_t>(sel));
    if (box_h == 3) {
        const bool editing = f->editing && f->focus == 1;
        Rect box = frame::draw_input_box(b, t, {list.x, list.bottom() - 3, list.w, 3}, editing);
        if (box.h > 0 && !fields.empty()) {
            // Editing happens in the same TextInput that is drawn here, so the box and the table
            // row above it show one value. Rows without a text field get a fixed line instead.
            auto* input = mcp_input(const_cast<McpForm&>(*f), fields[sel]);
            if (input) frame::draw_input(b, box.x, box.y, box.right(), *input, editing);
            else b.put(box.x, box.y, mcp_input_text(*f, fields[sel]), Style{}, box.right());
        }
    }
    // The redaction applies to the preview alone. save_mcp builds its text from the form again, so
    // the masked form of a value does not end up in the stored record.
    frame::draw_code_preview(b, prev, json::to_pretty_string(provider_form::redact_json(f->to_server_json())),
                             f->preview_scroll);
    return true;
}

// ---- MCP overlays ----

std::optional<Action> env_list_keys(App& app, navigation::Overlay& own, const data::UiData&, const KeyEvent& key) {
    McpForm* f = mcp_form(app);
    // The list edits the open form's variables, so without a form there is nothing to show and the
    // overlay closes.
    if (!f) {
        app.dismiss_overlay();
        return Action{};
    }
    auto& o = own;
    const std::size_t n = f->env.size();
    // With no entries the row is 0 and n is 0, so the `row < n` tests below turn Delete and Enter
    // into no-ops.
    std::size_t row = n == 0 ? 0 : std::min(o.row(), n - 1);
    if (key.code == KeyCode::Backspace || key.code == KeyCode::Delete) {
        if (row < n) f->env.erase(f->env.begin() + static_cast<std::ptrdiff_t>(row));
        // Deleting the last of three entries leaves row 2 out of range, so the cursor moves to
        // min(2, 1) = 1.
        o.selected = f->env.empty() ? 0 : std::min(row, f->env.size() - 1);
    } else if (key.code == KeyCode::Enter && row < n) {
        Overlay e;
        e.kind = Overlay::Kind::McpEnvEntry;
        e.title = tr("Edit Env Entry", "编辑环境变量");
        // Mode 1 together with the index marks a replacement. The dialog works on copies of the
        // key and the value, so leaving it with Esc changes nothing in the form.
        e.mode = 1;
        e.index = row;
        e.input.set_text(f->env[row].first);
        e.input2.set_text(f->env[row].second);
        e.return_row = row;
        app.open_overlay(std::move(e));
    } else if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = n == 0 ? 0 : std::min(row + 1, n - 1);
    else if (key.is_char('a')) {
        Overlay e;
        e.kind = Overlay::Kind::McpEnvEntry;
        e.title = tr("Add Env Entry", "新增环境变量");
        e.mode = 0;
        // Remembers the highlighted row, so that cancelling the new entry returns to it.
        e.return_row = row;
        app.open_overlay(std::move(e));
    } else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    return Action{};
}

std::optional<Action> env_entry_keys(App& app, navigation::Overlay& own, const data::UiData&, const KeyEvent& key) {
    auto& o = own;
    McpForm* f = mcp_form(app);
    if (key.code == KeyCode::Tab) {
        o.focus = o.focus == 0 ? 1 : 0;
        return Action{};
    }
    if (key.code == KeyCode::Esc) {
        // Going back means opening the list again at the remembered row, kept within the present
        // number of entries. Without a form there is no list to return to.
        if (f) open_env_list(app, std::min(o.return_row.value_or(0), f->env.empty() ? 0 : f->env.size() - 1));
        else app.dismiss_overlay();
        return Action{};
    }
    if (key.code == KeyCode::Enter) {
        // The key is trimmed before the checks and is stored that way; the value is kept exactly
        // as typed.
        const std::string k = text::trimmed(o.input.text);
        if (k.empty()) {
            app.push_toast(tr("Env key cannot be empty.", "环境变量 Key 不能为空。"), ToastLevel::Warning);
            return Action{};
        }
        if (!f) {
            app.dismiss_overlay();
            return Action{};
        }
        // A key may appear once, but an edited entry is not compared with itself. With A and B
        // stored, editing row 1 accepts B again and refuses A. The comparison respects case, so
        // Path and PATH are different keys.
        for (std::size_t i = 0; i < f->env.size(); ++i)
            if (f->env[i].first == k && !(o.mode == 1 && i == o.index)) {
                app.push_toast(tr("Env key '" + k + "' already exists.", "环境变量 Key '" + k + "' 已存在。"),
                               ToastLevel::Warning);
                return Action{};
            }
        f->upsert_pair(o.mode == 1, o.index, k, o.input2.text);
        // upsert_pair sorts the list, so the entry's place is searched for by key. Adding B to A
        // and C appends it at index 2, and after sorting it stands at 1, which is the row to
        // highlight.
        std::size_t at = f->env.size() - 1;
        for (std::size_t i = 0; i < f->env.size(); ++i)
            if (f->env[i].first == k) at = i;
        open_env_list(app, at);
        return Action{};
    }
    (o.focus == 0 ? o.input : o.input2).handle_key(key);
    return Action{};
}

void draw_env_list(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const McpForm* f = mcp_form(app);
    Rect in = frame::dialogs::picker_box(b, app, 64, 16, app.overlay().title,
                                         {{"↑↓", tr("select", "选择")},
                                          {"a", tr("add", "新增")},
                                          {"Enter", tr("edit", "编辑")},
                                          {"Del/Backspace", tr("delete", "删除")},
                                          {"Esc", tr("close", "关闭")}});
    if (!f || in.h <= 0) return;
    std::vector<std::string> rows;
    for (const auto& [k, v] : f->env) rows.push_back(k + " = " + env_value_shown(k, v));
    if (rows.empty()) {
        frame::draw_centered_lines(
            b, in, {{tr("No env entries yet. Press a to add one.", "暂无环境变量，按 a 新增。"), frame::fg(t.dim)}});
        return;
    }
    // The overlay is const here, so the row is clamped in a copy; the return above guarantees at
    // least one row.
    const std::size_t sel = std::min(app.overlay().row(), rows.size() - 1);
    frame::draw_rows(b, t, in, rows, sel);
}

void draw_env_entry(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect body = frame::dialogs::picker_box(
        b, app, 64, 12, o.title,
        {{"Tab", tr("select", "选择")}, {"Enter", tr("apply", "应用")}, {"Esc", tr("cancel", "取消")}});
    // The two boxes sit right under the hint row.
    const Rect in{body.x, body.y - 1, body.w, body.h + 1};
    // Two boxes of three rows each need six rows; with less, neither is drawn.
    if (in.h < 6) return;
    auto field = [&](int y, const std::string& title, const terminal::text_edit::TextInput& input, bool focused) {
        Rect box = frame::block(b, {in.x, y, in.w, 3}, " " + title + " ",
                                focused ? frame::fg(t.accent, true) : frame::fg(t.dim));
        frame::draw_input(b, box.x, box.y, box.right(), input, focused);
    };
    // Focus 0 is the key and 1 the value, the same numbering by which env_entry_keys picks the
    // input that receives a key press.
    field(in.y, tr("Key", "键"), o.input, o.focus == 0);
    field(in.y + 3, tr("Value", "值"), o.input2, o.focus == 1);
}

std::optional<Action> transport_keys(App& app, navigation::Overlay& own, const data::UiData&, const KeyEvent& key) {
    auto& o = own;
    if (key.code == KeyCode::Up) o.selected = o.row() > 0 ? o.row() - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min<std::size_t>(o.row() + 1, 2);
    else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter) {
        // The row must be read before the overlay is dismissed, because `o` refers to that
        // overlay.
        const int row = static_cast<int>(o.row());
        app.dismiss_overlay();
        if (McpForm* f = mcp_form(app)) {
            f->set_transport(row);
            // Leaving stdio shortens the field list from 11 rows to 9, so an index of 10 would
            // point past the end and becomes 8.
            f->field_index = std::min(f->field_index, f->visible_fields().size() - 1);
            f->editing = false;
        }
    }
    return Action{};
}

// One handler serves the MCP and the skill picker, and the overlay's kind settles which action
// follows. Toggles stay in the overlay until Enter, so Esc drops them.
std::optional<Action> apps_picker_keys(App& app, navigation::Overlay& own, const data::UiData&, const KeyEvent& key) {
    auto& o = own;
    if (key.code == KeyCode::Up) o.selected = o.row() > 0 ? o.row() - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min<std::size_t>(o.row() + 1, 4);
    else if (key.is_char(' ')) o.apps[std::min<std::size_t>(o.row(), 4)] = !o.apps[std::min<std::size_t>(o.row(), 4)];
    else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter) {
        const Overlay closed = app.overlay(); // closing empties `o`
        app.dismiss_overlay();
        const std::string id = closed.args.empty() ? std::string() : closed.args[0];
        const auto kind =
            closed.kind == Overlay::Kind::McpAppsPicker ? ActionKind::SetMcpServerApps : ActionKind::SetSkillApps;
        if (kind == ActionKind::SetMcpServerApps) {
            // Choices equal to the stored ones send no action, which spares a write and a
            // misleading "updated" message. The trailing false fills OpenClaw's slot so that both
            // arrays have six entries and can be compared whole.
            for (const auto& s : work::entities::of(app).mcp)
                if (s.id == id) {
                    const std::array<bool, 6> now{s.apps.claude,   s.apps.codex,  s.apps.gemini,
                                                  s.apps.opencode, s.apps.hermes, false};
                    if (now == closed.apps) return Action{};
                }
        } else {
            // A skill is matched by its id or by its directory, since the argument may hold
            // either.
            for (const auto& s : work::entities::of(app).skills)
                if (s.id == id || s.directory == id) {
                    const std::array<bool, 6> now{s.apps.claude,   s.apps.codex,  s.apps.gemini,
                                                  s.apps.opencode, s.apps.hermes, false};
                    if (now == closed.apps) return Action{};
                }
        }
        // An id that matched nothing above still produces an action; for MCP servers, set_mcp_apps
        // then reports that the server was not found.
        Action a = make_action(kind, {id});
        a.apps = closed.apps;
        a.apps[5] = false;
        return a;
    }
    return Action{};
}

// MCP servers and skills are shared with the first five apps: OpenClaw has none.
void draw_apps_picker(Buffer& b, const App& app, const data::UiData&) {
    frame::dialogs::draw_app_toggles(b, app, 5);
}

void draw_transport(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect body = frame::dialogs::picker_box(
        b, app, 58, 8, o.title,
        {{"↑↓", tr("select", "选择")}, {"Enter", tr("apply", "应用")}, {"Esc", tr("cancel", "取消")}});
    // The check for an empty list keeps size() - 1 from wrapping.
    if (!o.items.empty()) frame::draw_rows(b, t, body, o.items, std::min(o.row(), o.items.size() - 1));
}

// ---- MCP actions ----

std::string mcp_updated_text() {
    return tr("MCP updated.", "MCP 已更新。");
}

void toast_mcp_not_found(App& app) {
    app.push_toast(tr("MCP server not found.", "未找到 MCP 服务器。"), ToastLevel::Warning);
}

error::Status toggle_mcp(ActionContext& ctx, Action& a) {
    const core::AppType app = ctx.app.app_type;
    // OpenClaw takes no MCP servers, so this ends as a success with no toast and no reload.
    if (app == core::AppType::OpenClaw) return {};
    auto st = with_state([&](app_state::AppState& s) {
        return services::mcp_servers::set_server_app_enabled(s, a.args.at(0), app, a.flag);
    });
    // A failed change returns before any toast or reload, leaving the error to the caller.
    if (!st) return st;
    // The change is stored either way; a tool never run here has no file to
    // write it to, and the user is told so.
    if (live_common::app_config_dir_exists(app)) ctx.app.push_toast(mcp_updated_text(), ToastLevel::Success);
    else {
        const std::string name(core::app_id(app));
        ctx.app.push_toast(
            mcp_updated_text() + " " +
                tr("Live sync skipped: " + name + " client not initialized; run it once to initialize, then retry.",
                   "未检测到 " + name + " 客户端本地配置，已跳过写入 live 文件；先运行一次 " + name +
                       " 初始化后再试。"),
            ToastLevel::Warning);
    }
    // Reached with either toast, because a skipped live file does not undo the stored change and
    // the page has to show it.
    work::entities::reload(ctx.app);
    return {};
}

error::Status set_mcp_apps(ActionContext& ctx, Action& a) {
    // A missing server is passed out through this flag and not as an error, so the user gets a
    // warning toast instead of a failure.
    bool found = true;
    std::vector<std::string> skipped;
    auto st = with_state([&](app_state::AppState& s) -> error::Status {
        // The old flags have to be read before the change, since the list of skipped apps below
        // depends on which flags differ.
        const auto before = brindle::mcp::find_server(s, a.args.at(0));
        if (!before) {
            found = false;
            return {};
        }
        core::McpApps apps;
        // Flags are paired with apps by position, so the picker's rows must follow the order of
        // kServerApps.
        for (std::size_t i = 0; i < std::size(brindle::mcp::kServerApps); ++i)
            core::set_enabled(apps, brindle::mcp::kServerApps[i], a.apps[i]);
        // Every changed tool in one change: a refusal of any of them leaves
        // all the files and the stored apps as they were.
        auto changed = brindle::mcp::set_server_apps(s, a.args.at(0), apps);
        if (!changed) return std::unexpected(changed.error());
        // Set again from the change itself, whose result also tells whether the server was there.
        found = *changed;
        // Only an app whose flag changed and that has no config directory is named. If codex was
        // switched and gemini was not, and neither is set up, the warning mentions codex alone.
        for (core::AppType app : brindle::mcp::kServerApps)
            if (core::is_enabled(before->apps, app) != core::is_enabled(apps, app) &&
                !live_common::app_config_dir_exists(app))
                skipped.emplace_back(core::app_id(app));
        return {};
    });
    if (!st) return st;
    if (!found) {
        toast_mcp_not_found(ctx.app);
        return {};
    }
    if (!skipped.empty()) {
        std::string en, zh;
        // The separator goes before every name but the first, giving "codex, gemini" in English
        // and "codex、gemini" in Chinese.
        for (std::size_t i = 0; i < skipped.size(); ++i) {
            en += (i ? ", " : "") + skipped[i];
            zh += (i ? "、" : "") + skipped[i];
        }
        ctx.app.push_toast(tr("MCP updated, but live sync skipped for uninitialized client(s): " + en +
                                  "; run them once to initialize, then retry.",
                              "MCP 已更新，但以下客户端未初始化，已跳过写入 live 文件：" + zh +
                                  "；先运行一次对应客户端初始化后再试。"),
                           ToastLevel::Warning);
    } else ctx.app.push_toast(mcp_updated_text(), ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

error::Status delete_mcp(ActionContext& ctx, Action& a) {
    bool removed = false;
    auto st = with_state([&](app_state::AppState& s) -> error::Status {
        auto r = services::mcp_servers::delete_server(s, a.args.at(0));
        if (!r) return std::unexpected(r.error());
        // False means that there was no such server to delete, which is shown as a warning and not
        // returned as an error.
        removed = *r;
        return {};
    });
    if (!st) return st;
    if (removed) ctx.app.push_toast(tr("MCP server deleted.", "MCP 服务器已删除。"), ToastLevel::Success);
    else toast_mcp_not_found(ctx.app);
    // The reload also follows a server that was not found, so a stale row disappears from the
    // page.
    work::entities::reload(ctx.app);
    return {};
}

error::Status import_mcp(ActionContext& ctx, Action&) {
    std::size_t n = 0;
    auto st = with_state([&](app_state::AppState& s) -> error::Status {
        auto r = services::mcp_servers::import_servers_from_apps(s);
        if (!r) return std::unexpected(r.error());
        n = *r;
        return {};
    });
    if (!st) return st;
    // An import that finds nothing is still a success and reports 0, so the key press gets a
    // visible answer.
    ctx.app.push_toast(
        tr("Imported " + std::to_string(n) + " MCP server(s).", "已导入 " + std::to_string(n) + " 个 MCP 服务器。"),
        ToastLevel::Info);
    work::entities::reload(ctx.app);
    return {};
}

// Receives the submitted JSON, whether the form or an editor produced it. Text that cannot be read
// as a server record is returned as an error before anything is stored.
error::Status save_mcp_server(ActionContext& ctx, const frame::editor::EditorSubmit& submit, const std::string& text) {
    auto server = frame::editor::read_record<core::McpServer>(text);
    if (!server) return std::unexpected(server.error());
    // Editing keeps the server's id; adding under a used id replaces that server.
    if (submit.kind == frame::editor::SubmitKind::McpEdit) server->id = submit.id;
    // The text may not have passed through save_mcp's checks, so they are repeated on the parsed
    // record. This comes after the edit's id is restored, so an edit whose JSON has a blank id
    // still passes.
    if (text::trimmed(server->id).empty() || text::trimmed(server->name).empty()) {
        ctx.app.push_toast(tr("Please fill in id and name in JSON.", "请在 JSON 中填写 id 和 name。"),
                           ToastLevel::Warning);
        frame::editor::keep_open(ctx);
        return {};
    }
    auto st = with_state(
        [&](app_state::AppState& s) -> error::Status { return services::mcp_servers::upsert_server(s, *server); });
    if (!st) return st;
    // The form is dropped only once the store has succeeded; after a failure it stays with the
    // user's input.
    if (mcp_form(ctx.app)) ctx.app.form.reset();
    ctx.app.push_toast(tr("MCP server saved.", "MCP 服务器已保存。"), ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

} // namespace

// Each keys function is registered beside the draw function for the same state. The two must agree
// on row numbers and focus values, so change them together.
void add_mcp_to(ModuleTable& t) {
    t.page(RouteKind::Mcp, mcp_keys, draw_mcp);
    t.screen(mcp_form_keys, draw_mcp_form);
    t.overlay(Overlay::Kind::McpEnvList, env_list_keys, draw_env_list);
    t.overlay(Overlay::Kind::McpEnvEntry, env_entry_keys, draw_env_entry);
    t.overlay(Overlay::Kind::McpTransportPicker, transport_keys, draw_transport);
    t.overlay(Overlay::Kind::McpAppsPicker, apps_picker_keys, draw_apps_picker);
    // Skills reuse the MCP picker's functions; apps_picker_keys tells the two apart by the
    // overlay's kind.
    t.overlay(Overlay::Kind::SkillAppsPicker, apps_picker_keys, draw_apps_picker);
    t.action(ActionKind::ToggleMcpServer, toggle_mcp);
    t.action(ActionKind::SetMcpServerApps, set_mcp_apps);
    t.action(ActionKind::DeleteMcpServer, delete_mcp);
    t.action(ActionKind::ImportMcpServers, import_mcp);
    // Adding and editing share one handler, which separates them by the submit kind.
    t.save({frame::editor::SubmitKind::McpAdd, frame::editor::SubmitKind::McpEdit}, save_mcp_server);
}

} // namespace brindle::cli::tui::mcp_prompt
