// The answers of the one-time questions and of the proxy and update dialogs:
// routing the app through the proxy together with automatic failover, the
// visible-apps question of the start, the "About Common Config" notice,
// calling off an update check or a ChatGPT sign-in; and the drawing of the
// work-in-progress boxes (loading with its spinner, the update download).
#include "cli/tui/pages/settings_actions.h"

#include <algorithm>

#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/frame/widgets.h"
#include "failover/failover_policy.h"
#include "services/visible_apps/visible_apps.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::tui::pages::settings_actions {

using navigation::ActionContext;
using navigation::ModuleTable;

using terminal::Buffer, terminal::Color, terminal::KeyCode, terminal::KeyEvent, terminal::Rect, terminal::Style,
    terminal::text_width;

using base::i18n::tr;
using navigation::Action, navigation::ActionKind, navigation::ToastLevel;

namespace {

error::Status enable_routing_and_failover(ActionContext& ctx, Action& a) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    auto& db = *(*state)->db;
    auto readiness = failover::failover_enable_state(db, a.app);
    if (!readiness) return std::unexpected(readiness.error());
    if (readiness->queue_empty) return std::unexpected(error::message_error(base::i18n::texts::failover_queue_empty()));
    if (auto ok = failover::enable_proxy_with_failover((*state)->db, a.app); !ok)
        return std::unexpected(error::message_error(pages::config::managed_route_failure(ok.error(), a.app)));
    ctx.app.push_toast(tr("Proxy routing and automatic failover enabled.", "代理路由和自动故障转移已开启。"),
                       ToastLevel::Success);
    return {};
}

// When the current app is hidden now, the next visible one is shown.
void keep_current_app_visible(ActionContext& ctx) {
    const auto v = device_settings::get_visible_apps();
    const bool shown[] = {v.claude, v.codex, v.gemini, v.opencode, v.hermes, v.openclaw};
    if (shown[static_cast<std::size_t>(ctx.app.app_type)]) return;
    auto next = device_settings::next_visible_app(v, ctx.app.app_type, device_settings::Direction::Forward);
    if (!next || *next == ctx.app.app_type) return;
    ctx.app.switch_app(*next);
    ctx.data = data::UiData{};
    ctx.data.app = *next;
    ctx.reload = true;
}

// Yes: the apps follow what is installed (automatic mode); no: they stay as
// set (manual mode). Either way the question is not asked again.
error::Status answer_visible_apps_detection(ActionContext& ctx, Action& a) {
    if (auto ok = pages::config::set_visible_apps_mode(ctx.app, !a.flag); !ok) return ok;
    keep_current_app_visible(ctx);
    return {};
}

error::Status acknowledge_common_config_notice(ActionContext& ctx, Action&) {
    page_part<data::ProviderFormState>(ctx.app).common_config_confirmed = true;
    return device_settings::mark_common_config_confirmed();
}

error::Status cancel_update_check(ActionContext& ctx, Action&) {
    pages::cancel_update_check(ctx.app);
    return {};
}

std::optional<Action> cancel_login_answer(navigation::App& app, const data::UiData&, const navigation::Overlay&,
                                          char answer) {
    if (answer == 'y') pages::config::cancel_sign_in(app);
    return Action{};
}

// ---- drawing ----

void draw_loading(Buffer& b, const navigation::App& app, const data::UiData&) {
    static const char* const kSpinner[] = {"|", "/", "-", "\\"};
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const std::string title = std::string(kSpinner[static_cast<std::size_t>(app.tick) % 4]) + " " + o.title;
    const Rect r = frame::centered(b.overlay_area(), std::min(60, b.width() - 2), 9);
    b.fill(r, Style{});
    Rect in = frame::block(b, r, title, frame::fg(t.dim));
    if (in.h <= 0) return;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, frame::make_theme(app.app_type),
                          {{"Esc", o.sub == 3 ? tr("cancel", "取消") : tr("close", "关闭")}}, true);
    // The message one row down, wrapped and centred both ways.
    const Rect body{in.x, in.y + 2, in.w, std::max(0, in.h - 2)};
    std::vector<std::string> rows;
    for (const auto& line : o.lines)
        for (auto& row : frame::wrap_words(line, std::max(body.w, 1))) rows.push_back(std::move(row));
    const int spare = body.h - static_cast<int>(rows.size());
    int y = body.y + (spare >= 2 ? spare / 2 : 0);
    for (const auto& row : rows) {
        if (y >= body.bottom()) break;
        b.put(body.x + std::max(0, (body.w - text_width(row)) / 2), y++, row, Style{}, body.right());
    }
}

std::string progress_label(const pages::UpdateProgress& p) {
    const std::uint64_t kb = p.downloaded / 1024;
    if (!p.total || *p.total == 0) return tr("Downloaded ", "已下载 ") + std::to_string(kb) + " KB";
    const unsigned __int128 scaled = static_cast<unsigned __int128>(p.downloaded) * 100 / *p.total;
    const std::uint64_t percent = scaled > 100 ? 100 : static_cast<std::uint64_t>(scaled);
    return base::i18n::texts::download_progress(percent, kb, *p.total / 1024);
}

void draw_update_progress(Buffer& b, const navigation::App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    Rect in = frame::dialog_box(b, t, std::min(50, b.width() - 2), 6, tr("Updating", "正在更新"));
    if (in.h < 3) return;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, frame::make_theme(app.app_type), {{"Esc", tr("hide", "隐藏")}},
                          true);
    const auto p = pages::update_progress(app);
    const Rect bar{in.x + 1, in.y + 2, std::max(0, in.w - 2), 1};
    int filled = 0;
    if (p.total && *p.total)
        filled = static_cast<int>(std::min<std::uint64_t>(p.downloaded, *p.total) * static_cast<std::uint64_t>(bar.w) /
                                  *p.total);
    Style on;
    on.bg = t.accent;
    on.fg = t.black;
    if (t.no_color) on.reverse = true;
    if (filled > 0) b.fill({bar.x, bar.y, filled, 1}, on);
    const std::string label = progress_label(p);
    const int x = bar.x + std::max(0, (bar.w - text_width(label)) / 2);
    b.put(x, bar.y, label, Style{}, bar.right());
    // The label's cells over the filled part take the bar's style.
    for (int cx = bar.x; cx < bar.x + filled; ++cx) b.at(cx, bar.y).style = on;
}

// The found release: the two versions and the Update and Cancel buttons.
void draw_update_available(Buffer& b, const navigation::App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    Rect in = frame::dialog_box(b, t, std::min(60, b.width() - 2), 9, o.title);
    if (in.h < 4) return;
    auto centred = [&](int y, const std::string& text, Style style) {
        return b.put(in.x + std::max(0, (in.w - text_width(text)) / 2), y, text, style, in.right());
    };
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, frame::make_theme(app.app_type),
                          {{"←→", tr("select", "选择")}, {"Enter", tr("apply", "应用")}, {"Esc", tr("cancel", "取消")}},
                          true);
    const std::string current = o.lines.empty() ? std::string() : o.lines[0];
    const std::string latest = o.lines.size() > 1 ? o.lines[1] : std::string();
    centred(in.y + 1, base::i18n::texts::current_and_latest_version(current, latest), Style{});
    const std::string update = "[ " + tr("Update", "更新") + " ]", cancel = "[ " + tr("Cancel", "取消") + " ]";
    auto button = [&](bool selected, Color c) {
        Style s = frame::fg(selected ? c : t.dim, selected);
        s.reverse = selected;
        return s;
    };
    const std::size_t sel = o.selected.value_or(2);
    int x = in.x + std::max(0, (in.w - text_width(update) - 2 - text_width(cancel)) / 2);
    x = b.put(x, in.y + 3, update, button(sel == 0, t.accent), in.right());
    b.put(x + 2, in.y + 3, cancel, button(sel == 1, t.warn), in.right());
}

// How the update ended: Enter leaves the UI after a success (the new binary
// starts next time), Esc only hides the box.
void draw_update_result(Buffer& b, const navigation::App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const bool updated = o.sub == 1;
    // A failed update says so with its border too.
    const Rect r = frame::centered(b.overlay_area(), std::min(50, b.width() - 2), 6);
    b.fill(r, Style{});
    Rect in = frame::block(b, r, o.title, frame::fg(updated ? t.accent : t.err, true));
    if (in.h < 3) return;
    auto centred = [&](int y, const std::string& text, Style style) {
        b.put(in.x + std::max(0, (in.w - text_width(text)) / 2), y, text, style, in.right());
    };
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, frame::make_theme(app.app_type),
                          updated
                              ? std::vector<frame::Hint>{{"Enter", tr("exit", "退出")}, {"Esc", tr("hide", "隐藏")}}
                              : std::vector<frame::Hint>{{"Enter", tr("close", "关闭")}, {"Esc", tr("close", "关闭")}},
                          true);
    int y = in.y + 2;
    for (const auto& line : o.lines)
        if (y < in.bottom()) centred(y++, line, Style{});
}

std::optional<Action> update_available_keys(navigation::App& app, navigation::Overlay& own, const data::UiData&,
                                            const KeyEvent& key) {
    auto& o = own;
    if (key.code == KeyCode::Left) o.selected = 0;
    else if (key.code == KeyCode::Right) o.selected = 1;
    else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter) {
        if (o.row() != 0) {
            app.dismiss_overlay();
            return Action{};
        }
        Action a;
        a.kind = ActionKind::StartUpdateDownload;
        a.args = o.args;
        return a;
    }
    return Action{};
}

std::optional<Action> update_progress_keys(navigation::App& app, navigation::Overlay&, const data::UiData&,
                                           const KeyEvent& key) {
    // Esc only hides the box: the download goes on and its result shows.
    if (key.code == KeyCode::Esc) app.dismiss_overlay();
    return Action{};
}

} // namespace

void show_common_config_notice_once(navigation::App& app) {
    const auto a = app.app_type;
    if (a != core::AppType::Claude && a != core::AppType::Codex && a != core::AppType::Gemini) return;
    if (page_part<data::ProviderFormState>(app).common_config_confirmed) return;
    const std::string name(core::app_id(a));
    app.open_confirm(
        navigation::ConfirmAction::CommonConfigNotice, tr("About Common Config", "关于通用配置"),
        tr("Common Config is for plugin, environment, and tool settings shared by multiple " + name +
               " providers.\n\nWhen a usable snippet exists, new providers will default to attaching "
               "it.\n\nAfter adding plugins, hooks, or environment variables in this form, open Common "
               "Config, press F4 to extract from the current edits, then press Ctrl+S to save the "
               "snippet.",
           "通用配置适合保存多个 " + name +
               " 供应商共享的插件、环境变量和工具配置。\n\n有可用片段时，新建供应商会默认勾选“添加通用配置”。"
               "\n\n如果在当前表单里新增了插件、hooks 或环境变量，可以在“通用配置”编辑器里按 F4 "
               "从当前编辑内容提取，再按 Ctrl+S 保存片段。"));
}

void add_to(ModuleTable& t) {
    t.action(ActionKind::EnableRoutingAndFailover, enable_routing_and_failover);
    t.action(ActionKind::AnswerVisibleAppsDetection, answer_visible_apps_detection);
    t.action(ActionKind::AcknowledgeCommonConfigNotice, acknowledge_common_config_notice);
    t.action(ActionKind::CancelUpdateCheck, cancel_update_check);
    t.confirm(navigation::ConfirmAction::CancelChatGptLogin, cancel_login_answer);
    t.overlay_view(navigation::Overlay::Kind::Loading, draw_loading);
    t.overlay_view(navigation::Overlay::Kind::UpdateResult, draw_update_result);
    t.overlay(navigation::Overlay::Kind::UpdateAvailable, update_available_keys, draw_update_available);
    t.overlay(navigation::Overlay::Kind::UpdateProgress, update_progress_keys, draw_update_progress);
}

} // namespace brindle::cli::tui::pages::settings_actions
