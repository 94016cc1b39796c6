// The generic dialogs: confirmation, one-line text question, one-choice list,
// help, loading notice, scrolling text views and the live-config conflict
// question; their keys and their drawing.
#include "cli/tui/frame/dialogs.h"

#include <algorithm>

#include "cli/base/i18n.h"
#include "cli/tui/frame/text_rows.h"
#include "cli/tui/frame/pages_shared.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui::frame::dialogs {

using navigation::ModuleTable;

using terminal::Buffer, terminal::Color, terminal::KeyCode, terminal::KeyEvent, terminal::Rect, terminal::Style,
    terminal::text_width;

using base::i18n::tr;
using navigation::Action, navigation::ActionKind, navigation::App, navigation::ConfirmAction, navigation::Overlay;
using K = Overlay::Kind;

namespace {

// The action a confirmed dialog requests, for the confirms without special rules.
Action confirmed(const Overlay& o) {
    using C = ConfirmAction;
    Action a;
    switch (o.confirm) {
        case C::Quit: return make_action(ActionKind::Quit);
        case C::DeleteProvider: return make_action(ActionKind::DeleteProvider, o.args);
        case C::RemoveFromLiveConfig: return make_action(ActionKind::RemoveProviderFromLiveConfig, o.args);
        case C::DeleteMcpServer: return make_action(ActionKind::DeleteMcpServer, o.args);
        case C::DeletePrompt: return make_action(ActionKind::DeletePrompt, o.args);
        case C::DeleteModelPricing: return make_action(ActionKind::DeleteModelPricing, o.args);
        case C::DeleteSession: return make_action(ActionKind::DeleteSession, o.args);
        case C::UninstallSkill: return make_action(ActionKind::UninstallSkill, o.args);
        case C::RemoveSkillRepo: return make_action(ActionKind::RemoveSkillRepo, o.args);
        case C::ImportConfig: return make_action(ActionKind::ImportConfig, o.args);
        case C::RestoreBackup: return make_action(ActionKind::RestoreBackup, o.args);
        case C::ResetConfig: return make_action(ActionKind::ResetConfig);
        case C::SkipClaudeOnboarding:
            a = make_action(ActionKind::SetSkipClaudeOnboarding);
            a.flag = o.flag;
            return a;
        case C::ClaudePluginIntegration:
            a = make_action(ActionKind::SetClaudePluginIntegration);
            a.flag = o.flag;
            return a;
        case C::VisibleAppsDetected:
            a = make_action(ActionKind::AnswerVisibleAppsDetection);
            a.flag = true;
            return a;
        case C::VisibleAppsManual:
            a = make_action(ActionKind::ApplyVisibleAppsManual);
            a.apps = o.apps;
            a.number = static_cast<std::int64_t>(o.row());
            return a;
        case C::CommonConfigNotice: return make_action(ActionKind::AcknowledgeCommonConfigNotice);
        case C::UsageQueryNotice: return make_action(ActionKind::AcknowledgeUsageNotice);
        case C::EnableRoutingAndFailover:
            a = make_action(ActionKind::EnableRoutingAndFailover);
            a.app = o.app;
            return a;
        case C::ImportExistingPrompt: return make_action(ActionKind::ImportExistingPrompt, o.args);
        case C::DeleteDailyMemory: return make_action(ActionKind::DeleteDailyMemory, o.args);
        case C::DiscardEditor: return make_action(ActionKind::CloseEditor);
        case C::MigrateWebdavV1: return make_action(ActionKind::WebDavMigrateV1);
        default: return {};
    }
}

// The action of a declined or dismissed dialog: only the answers that are stored.
Action declined(const Overlay& o) {
    switch (o.confirm) {
        case ConfirmAction::VisibleAppsDetected: {
            Action a = make_action(ActionKind::AnswerVisibleAppsDetection);
            a.flag = false;
            return a;
        }
        case ConfirmAction::CommonConfigNotice: return make_action(ActionKind::AcknowledgeCommonConfigNotice);
        case ConfirmAction::UsageQueryNotice: return make_action(ActionKind::AcknowledgeUsageNotice);
        default: return {};
    }
}

std::optional<Action> confirm_keys(App& app, navigation::Overlay&, const data::UiData& data, const KeyEvent& key) {
    char answer = 0;
    if (key.code == KeyCode::Enter || key.is_char('y') || key.is_char('Y')) answer = 'y';
    else if (key.is_char('n') || key.is_char('N')) answer = 'n';
    else if (key.code == KeyCode::Esc) answer = 'e';
    if (!answer) return Action{};
    const Overlay closed = app.overlay();
    app.close_overlay();
    if (const auto* special = confirm_handler(app.table(), closed.confirm)) {
        if (auto action = (*special)(app, data, closed, answer)) return action;
    }
    Action a = answer == 'y' ? confirmed(closed) : declined(closed);
    if (a.kind == ActionKind::Quit) app.request_quit();
    return a;
}

void scroll(Overlay& o, const KeyEvent& key) {
    if (key.code == KeyCode::Up) o.scroll = std::max(0, o.scroll - 1);
    else if (key.code == KeyCode::Down && !o.lines.empty())
        o.scroll = std::min(o.scroll + 1, static_cast<int>(o.lines.size()) - 1);
}

std::optional<Action> help_keys(App& app, navigation::Overlay& own, const data::UiData&, const KeyEvent& key) {
    if (key.is_char('?') || key.code == KeyCode::Esc) app.close_overlay();
    else scroll(own, key);
    return Action{};
}

} // namespace

std::optional<Action> text_view_keys(App& app, navigation::Overlay& own, const data::UiData&, const KeyEvent& key) {
    if (key.is_char('q') || key.code == KeyCode::Esc) app.dismiss_overlay();
    else scroll(own, key);
    return Action{};
}

namespace {

std::optional<Action> loading_keys(App& app, navigation::Overlay&, const data::UiData&, const KeyEvent& key) {
    if (key.code != KeyCode::Esc) return Action{};
    const bool update_check = app.overlay().sub == 3;
    app.dismiss_overlay();
    return update_check ? make_action(ActionKind::CancelUpdateCheck) : Action{};
}

std::optional<Action> esc_closes(App& app, navigation::Overlay&, const data::UiData&, const KeyEvent& key) {
    if (key.code == KeyCode::Esc) app.dismiss_overlay();
    return Action{};
}

std::optional<Action> text_input_keys(App& app, navigation::Overlay& own, const data::UiData& data,
                                      const KeyEvent& key) {
    if (key.code == KeyCode::Esc) {
        // The room that asked undoes what its question began.
        if (const auto* cancel = text_cancel(app.table(), app.overlay().submit)) (*cancel)(app);
        app.dismiss_overlay();
        return Action{};
    }
    if (key.code != KeyCode::Enter) {
        own.input.handle_key(key);
        return Action{};
    }
    const Overlay closed = app.overlay();
    app.dismiss_overlay();
    if (const auto* submit = text_submit(app.table(), closed.submit))
        return (*submit)(app, data, closed, closed.input.text);
    return Action{};
}

std::optional<Action> list_picker_keys(App& app, navigation::Overlay& own, const data::UiData& data,
                                       const KeyEvent& key) {
    auto& o = own;
    const std::size_t n = o.items.size();
    std::size_t row = n == 0 ? 0 : std::min(o.row(), n - 1);
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = n == 0 ? 0 : std::min(row + 1, n - 1);
    else if (key.code == KeyCode::Home) o.selected = 0;
    else if (key.code == KeyCode::End) o.selected = n == 0 ? 0 : n - 1;
    else if (key.code == KeyCode::Esc) app.close_overlay();
    else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        const Overlay closed = app.overlay(); // closing empties `o`
        app.close_overlay();
        if (n == 0) return Action{};
        if (const auto* pick = list_picker(app.table(), closed.picker)) return (*pick)(app, data, closed, row);
    }
    return Action{};
}

std::optional<Action> conflict_keys(App& app, navigation::Overlay&, const data::UiData&, const KeyEvent& key) {
    int choice = 0;
    if (key.code == KeyCode::Char && (key.ch == U'1' || key.ch == U'L')) choice = 1;
    else if (key.code == KeyCode::Char &&
             (key.ch == U'2' || key.ch == U'u' || key.ch == U'U' || key.ch == U'c' || key.ch == U'C'))
        choice = 2;
    if (key.code == KeyCode::Esc) {
        app.close_overlay();
        return Action{};
    }
    if (!choice) return Action{};
    const auto args = app.overlay().args;
    app.close_overlay();
    Action a = make_action(ActionKind::SwitchProviderResolved, args);
    a.number = choice;
    return a;
}

// ---- drawing ----

int widest(const std::vector<std::string>& lines, int floor) {
    int w = floor;
    for (const auto& l : lines) w = std::max(w, text_width(l));
    return w;
}

std::vector<std::string> split_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        std::size_t start = 0;
        for (;;) {
            auto nl = l.find('\n', start);
            out.push_back(l.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
    }
    return out;
}

// The lines from the scroll row on, wrapped at spaces, as far down as the body goes.
void draw_scrolled_lines(Buffer& b, const Rect& body, const std::vector<std::string>& lines, int scroll) {
    int y = body.y;
    for (std::size_t i = static_cast<std::size_t>(std::max(0, scroll)); i < lines.size() && y < body.bottom(); ++i)
        for (const auto& row : frame::wrap_words(lines[i], body.w)) {
            if (y >= body.bottom()) break;
            b.put(body.x, y++, row, Style{}, body.right());
        }
}

// Every line wrapped to the body's width, for a box that shows them all.
std::vector<std::string> wrapped_rows(const std::vector<std::string>& lines, int width) {
    std::vector<std::string> rows;
    for (const auto& l : lines)
        for (auto& row : editor::wrap_display_rows(l, std::max(width, 1))) rows.push_back(std::move(row));
    return rows;
}

// The box of a short message: as wide as its title or longest line plus 8
// (36 to 72 columns), as high as the lines wrapped into it plus the borders,
// the hint row and the gap under it (at least 6): one row less would cut the
// message's last line off.
Rect message_rect(Rect area, const std::string& title, const std::vector<std::string>& lines) {
    const int content = widest(lines, text_width(title)) + 8;
    const int limit = area.w < 5 ? 1 : std::min(area.w - 4, 72);
    const int w = std::min(std::min(std::max(content, 36), limit), area.w);
    const int inner = std::max(w - 2, 1);
    int rows = 0;
    for (const auto& l : lines) rows += std::max<int>(1, static_cast<int>(editor::wrap_display_rows(l, inner).size()));
    const int h = std::min(std::min(std::max(std::max(rows, 1) + 4, 6), std::max(area.h - 4, 1)), area.h);
    return frame::centered(area, w, h);
}

// A bordered box with its key hints centred on the first row; the inside below them.
Rect hinted_box(Buffer& b, Rect r, const std::string& title, const std::vector<frame::Hint>& hints, Color border,
                const frame::Theme& t) {
    b.fill(r, Style{});
    Rect in = frame::block(b, r, title, frame::fg(border));
    if (in.h <= 0) return in;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, t, hints, true);
    return in.h >= 2 ? Rect{in.x, in.y + 2, in.w, in.h - 2} : Rect{in.x, in.y + 1, in.w, 0};
}

// The one-choice lists (provider tests, backups, an account's actions): keys
// on the first row, the list one row down. A backup list takes most of the
// area, since its rows carry long names; the others are small fixed boxes.
void draw_list_picker(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect area = b.overlay_area();
    Rect box;
    std::vector<frame::Hint> hints;
    if (o.picker == "pages.backup") {
        box = frame::centered(area, area.w * 9 / 10, area.h * 9 / 10);
        hints = {{"Enter", tr("restore", "恢复")}, {"Esc", tr("cancel", "取消")}};
    } else {
        box = frame::centered(area, o.picker == "pages.account" ? 48 : 50, 8);
        hints = {{"↑↓", tr("select", "选择")}, {"Enter", tr("apply", "应用")}, {"Esc", tr("close", "关闭")}};
    }
    const Rect body = hinted_box(b, box, o.title, hints, t.dim, t);
    if (body.h <= 0) return;
    if (o.items.empty()) b.put(body.x + 1, body.y, tr("(empty)", "（空）"), frame::fg(t.dim), body.right());
    frame::draw_rows(b, t, body, o.items, o.selected);
}

// Rows centred in `body`, padded on top when two or more rows are left over.
void draw_centred_rows(Buffer& b, Rect body, const std::vector<std::string>& rows, Style s = {}) {
    int y = body.y + (body.h - static_cast<int>(rows.size()) >= 2 ? (body.h - static_cast<int>(rows.size())) / 2 : 0);
    for (const auto& row : rows) {
        if (y >= body.bottom()) break;
        b.put(body.x + std::max(0, (body.w - text_width(row)) / 2), y++, row, s, body.right());
    }
}

// The rows of a message wrapped at spaces to `width`, each line of it apart.
std::vector<std::string> message_rows(const std::vector<std::string>& lines, int width) {
    std::vector<std::string> rows;
    for (const auto& l : lines)
        for (auto& row : frame::wrap_words(l, std::max(width, 1))) rows.push_back(std::move(row));
    if (rows.empty()) rows.emplace_back();
    return rows;
}

// A confirmation: 60 × 9 centred on the content area, its keys on the first
// inner row and the message one row down, wrapped and centred. A message
// longer than the box makes the box taller, as far as the area allows.
void draw_confirm(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect area = b.overlay_area();
    const int w = std::min(60, area.w);
    const auto rows = message_rows(split_lines(o.lines), w - 2);
    const int h = std::min(std::max(9, static_cast<int>(rows.size()) + 4), area.h);
    const Rect body = hinted_box(b, frame::centered(area, w, h), o.title, confirm_hints(o.confirm), t.accent, t);
    draw_centred_rows(b, body, rows);
}

// The one-line question: 70 × 12 on the content area; keys, the prompt
// (wrapped, the box growing for it), then the input in its own box.
void draw_text_input(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect area = b.overlay_area();
    const int w = std::min(70, area.w);
    const auto prompt = message_rows({o.prompt}, w - 2);
    // Taller than 12 rows only for a prompt the box cannot hold: borders, keys,
    // the prompt's rows, a gap and the input's three rows.
    const int h = std::min(std::max(12, static_cast<int>(prompt.size()) + 7), area.h);
    const Rect r = frame::centered(area, w, h);
    const Style back = t.no_color ? Style{} : Style{{}, t.black};
    b.fill(r, back);
    Style border = back;
    border.fg = t.dim;
    Rect in = frame::block(b, r, o.title, border);
    if (in.h <= 0) return;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, t, {{"Enter", tr("submit", "提交")}, {"Esc", tr("cancel", "取消")}},
                          true);
    int y = in.y + 1;
    for (const auto& row : prompt)
        if (y < in.bottom()) b.put(in.x, y++, row, back, in.right());
    ++y;
    if (y + 3 <= in.bottom()) {
        Style box = back;
        box.fg = t.accent;
        Rect fi = frame::block(b, {in.x, y, in.w, 3}, tr("Input", "输入"), box);
        frame::draw_input(b, fi.x, fi.y, fi.right(), o.input, true, o.masked, back);
    }
}

// A scrolling text: 90 % of the content area, keys on top, the lines one row
// down from the scroll row on, wrapped at spaces.
void draw_text_view(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect area = b.overlay_area();
    std::vector<frame::Hint> hints{{"↑↓", tr("scroll", "滚动")}};
    if (o.flag) hints.emplace_back("T", tr("toggle", "启用/禁用"));
    hints.emplace_back("Esc", tr("close", "关闭"));
    const Rect body = hinted_box(b, frame::centered(area, area.w * 9 / 10, area.h * 9 / 10), o.title, hints, t.dim, t);
    const auto lines = split_lines(o.lines);
    draw_scrolled_lines(b, body, lines, o.scroll);
}

// A speed test or stream check at work: the provider it runs for.
void draw_running_box(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const auto lines = split_lines(o.lines);
    const Rect r = message_rect(b.overlay_area(), o.title, lines);
    const Rect body = hinted_box(b, r, o.title, {{"Esc", tr("close", "关闭")}}, t.dim, t);
    std::vector<std::string> rows = wrapped_rows(lines, body.w);
    draw_centred_rows(b, body, rows);
}

// What a speed test or stream check found: a short result in a compact box
// under the short title; a long one (or none) in a scrolling box most of the
// screen wide under the title naming the provider.
void draw_result_box(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const auto lines = split_lines(o.lines);
    const Rect area = b.overlay_area();
    if (!o.lines.empty() && lines.size() <= 8) {
        const Rect r = message_rect(area, o.title, lines);
        if (r.h < 13 && r.w < (area.w < 6 ? 0 : area.w - 6)) {
            const Rect body = hinted_box(b, r, o.title, {{"Esc", tr("close", "关闭")}}, t.dim, t);
            std::vector<std::string> rows = wrapped_rows(lines, body.w);
            if (rows.empty()) rows.emplace_back();
            draw_centred_rows(b, body, rows);
            return;
        }
    }
    const Rect r = frame::centered(area, area.w * 9 / 10, area.h * 9 / 10);
    const Rect body = hinted_box(b, r, o.subtitle.empty() ? o.title : o.subtitle,
                                 {{"↑↓", tr("scroll", "滚动")}, {"Esc", tr("close", "关闭")}}, t.dim, t);
    draw_scrolled_lines(b, body, lines, o.scroll);
}

// The help page: 90 % of the screen, the keys on top, the subtitle, then the
// lines from the scroll row on, wrapped at spaces.
void draw_help(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect area = b.overlay_area();
    Rect r = frame::centered(area, area.w * 9 / 10, area.h * 9 / 10);
    b.fill(r, Style{});
    Rect in = frame::block(b, r, o.title, frame::fg(t.dim));
    if (in.h <= 0) return;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, t, {{"↑↓", tr("scroll", "滚动")}, {"Esc", tr("close", "关闭")}},
                          true);
    if (in.h >= 3) b.put(in.x, in.y + 2, o.subtitle, t.fg(t.comment), in.right());
    int y = in.y + 3;
    for (std::size_t i = static_cast<std::size_t>(std::max(0, o.scroll)); i < o.lines.size() && y < in.bottom(); ++i)
        for (const auto& row : frame::wrap_words(o.lines[i], in.w)) {
            if (y >= in.bottom()) break;
            b.put(in.x, y++, row, Style{}, in.right());
        }
}

void draw_conflict(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    Rect in = frame::dialog_box(b, t, 70, 20, o.title);
    if (in.h < 2) return;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, t,
                          {{"L", "Keep local"}, {"C", "Use brindle"}, {"Esc", tr("cancel", "取消")}}, true);
    const Rect body{in.x, in.y + 2, in.w, in.h - 2};
    int y = body.y;
    auto put = [&](const std::string& text, Style style) {
        for (const auto& row : frame::wrap_words(text, std::max(body.w, 1)))
            if (y < body.bottom()) b.put(body.x, y++, row, style, body.right());
    };
    put("Choose which values should be written before brindle saves this switch.", Style{});
    ++y;
    const std::size_t total = o.lines.size() / 3;
    const std::size_t shown = std::min<std::size_t>(total, std::max(1, (body.h - 4) / 6));
    for (std::size_t i = 0; i < shown; ++i) {
        put(o.lines[i * 3], frame::fg(t.accent));
        put(o.lines[i * 3 + 1], Style{});
        put(o.lines[i * 3 + 2], Style{});
        ++y;
    }
    if (shown < total) put("... and " + std::to_string(total - shown) + " more conflict(s)", Style{});
}

} // namespace

Rect picker_box(Buffer& b, const App& app, int w, int h, const std::string& title,
                const std::vector<frame::Hint>& hints) {
    const auto t = frame::make_theme(app.app_type);
    return hinted_box(b, frame::centered(b.overlay_area(), w, h), title, hints, t.dim, t);
}

std::string marked_row(bool mark, const std::string& label) {
    return std::string(mark ? "✓" : " ") + "  " + label;
}

void draw_app_toggles(Buffer& b, const App& app, std::size_t count) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const Rect body = picker_box(
        b, app, 70, 12, o.title,
        {{"Space", tr("toggle", "启用/禁用")}, {"Enter", tr("apply", "应用")}, {"Esc", tr("cancel", "取消")}});
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < count && i < core::kAllApps.size(); ++i)
        rows.push_back(marked_row(o.apps[i], std::string(core::app_id(core::kAllApps[i]))));
    frame::draw_rows(b, t, body, rows, std::min<std::size_t>(o.row(), rows.size() - 1));
}

void add_to(ModuleTable& t) {
    t.overlay(K::Confirm, confirm_keys, draw_confirm);
    t.overlay(K::Help, help_keys, draw_help);
    t.overlay(K::SpeedtestResult, text_view_keys, draw_result_box);
    t.overlay(K::StreamCheckResult, text_view_keys, draw_result_box);
    t.overlay_keys(K::Loading, loading_keys);
    t.overlay(K::SpeedtestRunning, esc_closes, draw_running_box);
    t.overlay(K::StreamCheckRunning, esc_closes, draw_running_box);
    t.overlay(K::TextInput, text_input_keys, draw_text_input);
    t.overlay(K::ListPicker, list_picker_keys, draw_list_picker);
    t.overlay(K::LiveConfigConflict, conflict_keys, draw_conflict);
    t.overlay_view(K::TextView, draw_text_view);
}

// The keys a confirmation offers, by what it asks.
std::vector<frame::Hint> confirm_hints(navigation::ConfirmAction action) {
    using A = navigation::ConfirmAction;
    switch (action) {
        case A::VisibleAppsDetected:
            return {{"Enter", tr("use auto", "使用自动")},
                    {"N", tr("keep current", "保留当前")},
                    {"Esc", tr("keep current", "保留当前")}};
        case A::VisibleAppsManual:
            return {{"Enter", tr("switch to manual", "切到手动")}, {"Esc", tr("cancel", "取消")}};
        case A::Notice: return {{"Enter", tr("close", "关闭")}, {"Esc", tr("close", "关闭")}};
        case A::CommonConfigNotice:
        case A::UsageQueryNotice: return {{"Enter", tr("close", "关闭")}};
        case A::CancelChatGptLogin:
            return {{"Enter", tr("cancel login", "取消登录")}, {"Esc", tr("keep waiting", "继续等待")}};
        case A::UnsavedForm:
        case A::UnsavedEditor:
            return {{"Enter", tr("save & exit", "保存并退出")},
                    {"N", tr("exit w/o save", "不保存退出")},
                    {"Esc", tr("cancel", "取消")}};
        default: return {{"Enter", tr("confirm", "确认")}, {"Esc", tr("cancel", "取消")}};
    }
}

std::string confirm_hint(navigation::ConfirmAction action) {
    std::string line;
    for (const auto& [key, label] : confirm_hints(action)) line += (line.empty() ? "" : "  ") + key + " " + label;
    return line;
}

void draw_list(Buffer& b, const App& app, const data::UiData& data) {
    draw_list_picker(b, app, data);
}

Overlay& open_text_view(App& app, Overlay::Kind kind, std::string title, std::vector<std::string> lines) {
    Overlay o;
    o.kind = kind;
    o.title = std::move(title);
    o.lines = std::move(lines);
    return app.open_overlay(std::move(o));
}

void close_form(navigation::App& app, bool changed) {
    if (changed)
        app.open_confirm(navigation::ConfirmAction::UnsavedForm, tr("Unsaved Changes", "当前未保存"),
                         tr("You have unsaved changes.", "当前有未保存的修改。"));
    else app.form.reset();
}

bool is_form_close_key(const KeyEvent& key) {
    return key.code == KeyCode::Esc || (key.code == KeyCode::Char && key.ch == U'q');
}

} // namespace brindle::cli::tui::frame::dialogs
