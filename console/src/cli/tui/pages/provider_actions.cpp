// The provider pages' keys and their actions: switching (with the check for
// hand edits in the live files, answered in the conflict dialog), removing
// from the live configuration, duplicating, deleting, the failover queue and
// its order, importing the live configuration, the default model of Hermes and
// OpenClaw, and the speed test and stream check run off the UI thread.
#include "cli/tui/pages/provider_actions.h"
#include "cli/tui/pages/switch_followups.h"

#include <algorithm>
#include <map>

#include "cli/commands/provider_input.h"
#include "cli/commands/provider_inspect.h"
#include "cli/commands/provider_quota.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/pages_shared.h"
#include "cli/tui/frame/widgets.h"
#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/dao/settings.h"
#include "database/dao/usage.h"
#include "failover/failover_policy.h"
#include "services/provider/default_model.h"
#include "services/provider/delete.h"
#include "services/provider/import.h"
#include "services/provider/order.h"
#include "services/provider/switch.h"
#include "services/provider/write_job.h"
#include "services/speedtest/speedtest.h"
#include "services/stream_check/service.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::tui::navigation {
// A move in the failover queue, and a speed test's answer, find their boxes.
template <>
struct OverlayPart<Overlay::Kind::FailoverQueue> : OverlayReach<Overlay::Kind::FailoverQueue> {};
template <>
struct OverlayPart<Overlay::Kind::SpeedtestRunning> : OverlayReach<Overlay::Kind::SpeedtestRunning> {};
} // namespace brindle::cli::tui::navigation

namespace brindle::cli::tui::pages::provider_actions {

using base::i18n::tr;
using navigation::Action, navigation::ActionContext, navigation::ActionKind, navigation::App, navigation::ConfirmAction,
    navigation::Overlay, navigation::ToastLevel;
using terminal::KeyCode;

namespace {

bool is_switch_app(core::AppType a) {
    return a == core::AppType::Claude || a == core::AppType::Codex || a == core::AppType::Gemini;
}

std::string display_name(const core::Provider& p) {
    return p.name.empty() ? p.id : p.name;
}

// The name as a question shows it: a long one shortened in its middle, so
// the id and the question mark after it still show.
std::string question_name(const core::Provider& p) {
    return frame::question_text(display_name(p));
}

bool in_live_config(const core::Provider& p) {
    return p.meta && p.meta->live_config_managed.value_or(false);
}

// The provider the page's key acts on: the selected list row or the detail page's provider.
const core::Provider* target(App& app, const data::UiData& data) {
    auto& ent = work::entities::of(app);
    if (app.route.kind == navigation::RouteKind::ProviderDetail) return ent.provider(app.route.id);
    const auto rows = app.visible_providers(data);
    if (app.provider_list().selected >= rows.size()) return nullptr;
    return ent.provider(data.providers[rows[app.provider_list().selected]].id);
}

std::optional<std::string> api_url(const core::Provider& p, core::AppType app) {
    return commands::provider_inspect::api_url_for_display(p, app);
}

// The snapshot's row of a provider, if it holds one.
const data::ProviderRow* row_of(const data::UiData& data, const std::string& id) {
    for (const auto& r : data.providers)
        if (r.id == id) return &r;
    return nullptr;
}

bool is_default_of_app(core::AppType app, const data::ProviderRow* row) {
    return row && row->is_default && (app == core::AppType::Hermes || app == core::AppType::OpenClaw);
}

Action switch_or_toggle(App& app, const data::UiData& data, const core::Provider& p) {
    const auto& ent = work::entities::of(app);
    if (is_switch_app(app.app_type)) {
        if (ent.current && *ent.current == p.id) {
            app.push_toast(tr("Already using this provider.", "已在使用该供应商。"), ToastLevel::Info);
            return {};
        }
        return make_action(ActionKind::SwitchProvider, {p.id});
    }
    if (!in_live_config(p)) return make_action(ActionKind::SwitchProvider, {p.id});
    if (is_default_of_app(app.app_type, row_of(data, p.id))) {
        app.push_toast(tr("A provider referenced by the current default model cannot be removed from config directly.",
                          "被当前默认模型引用的供应商不能直接从配置中移除。"),
                       ToastLevel::Warning);
        return {};
    }
    app.open_confirm(ConfirmAction::RemoveFromLiveConfig, tr("Remove Provider", "移除供应商"),
                     base::i18n::texts::confirm_remove_provider_from_config(question_name(p)), {p.id});
    return {};
}

void open_test_picker(App& app, const core::Provider& p) {
    std::vector<std::string> rows{tr("speedtest", "测速")};
    if (app.app_type != core::AppType::OpenClaw) rows.push_back(tr("stream check", "健康检查"));
    app.open_list_picker("provider-test", tr("Test", "测试"), rows, 0, {p.id}).kind = Overlay::Kind::ProviderTestPicker;
}

Action start_speedtest(App& app, const core::Provider& p) {
    auto url = api_url(p, app.app_type);
    if (!url) {
        app.push_toast(tr("No API URL configured for this provider.", "该供应商未配置 API URL。"), ToastLevel::Warning);
        return {};
    }
    auto& running = frame::dialogs::open_text_view(app, Overlay::Kind::SpeedtestRunning, tr("Speedtest", "测速"),
                                                   {tr("Running: ", "正在测速: ") + display_name(p)});
    running.args = {*url};
    running.subtitle = tr("Speedtest: ", "测速: ") + display_name(p);
    return make_action(ActionKind::RunSpeedtest, {*url});
}

Action start_stream_check(App& app, const core::Provider& p) {
    if (app.app_type == core::AppType::OpenClaw) return {};
    auto& running =
        frame::dialogs::open_text_view(app, Overlay::Kind::StreamCheckRunning, tr("Stream Check", "健康检查"),
                                       {tr("Checking: ", "正在检查: ") + display_name(p)});
    running.args = {p.id};
    running.subtitle = tr("Stream Check: ", "健康检查: ") + display_name(p);
    return make_action(ActionKind::RunStreamCheck, {p.id});
}

void open_failover_queue(App& app, const std::string& selected_id) {
    const auto order = work::entities::of(app).providers_in_queue_order();
    std::size_t row = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i]->id == selected_id) row = i;
    Overlay o;
    o.kind = Overlay::Kind::FailoverQueue;
    o.title = tr("Failover Queue", "故障转移队列");
    o.selected = row;
    app.open_overlay(std::move(o));
}

std::optional<Action> provider_keys(App& app, const data::UiData& data, const terminal::KeyEvent& key) {
    const bool detail = app.route.kind == navigation::RouteKind::ProviderDetail;
    if (!detail && (key.code == KeyCode::Up || key.code == KeyCode::Down || key.code == KeyCode::PageUp ||
                    key.code == KeyCode::PageDown))
        return std::nullopt; // the list's movement
    if (!detail && key.code == KeyCode::Enter) {
        if (data.providers.empty()) return make_action(ActionKind::ImportLiveConfig);
        return std::nullopt;
    }
    if (!detail && key.is_char('a')) {
        open_add_form(app, data);
        return Action{};
    }
    const core::Provider* p = target(app, data);
    if (key.is_char('f')) {
        // The queue is the app's, not the row's: with no row selected (a
        // filter hides them all) it opens on its first row.
        if (is_switch_app(app.app_type)) open_failover_queue(app, p ? p->id : std::string());
        return Action{};
    }
    if (!p) return Action{};
    if (key.is_char(' ') || key.is_char('s')) return switch_or_toggle(app, data, *p);
    const data::ProviderRow* row = row_of(data, p->id);
    if ((key.is_char('e') || key.is_char('d')) && row && data::is_hermes_dict_provider(app.app_type, *row)) {
        app.push_toast(tr("This provider is managed by Hermes. Edit it in the Hermes Web UI.",
                          "该供应商由 Hermes 管理，请在 Hermes Web UI 中编辑。"),
                       ToastLevel::Info);
        return Action{};
    }
    if (key.is_char('t')) {
        open_test_picker(app, *p);
        return Action{};
    }
    if (key.is_char('e')) {
        open_edit_form(app, data, *p);
        return Action{};
    }
    if (key.is_char('o')) {
        // A temporary launch of the app's CLI with this provider; the action
        // says whether this terminal can hand itself over.
        return make_action(ActionKind::TemporaryLaunch, {p->id});
    }
    if (key.is_char('x')) {
        // Only Hermes and OpenClaw have a default model to set; the key does
        // nothing for the other apps.
        if (app.app_type != core::AppType::Hermes && app.app_type != core::AppType::OpenClaw) return Action{};
        if (!in_live_config(*p)) {
            app.push_toast(tr("Add this provider to config before setting it as default.",
                              "请先将该供应商添加到配置中，再设为默认。"),
                           ToastLevel::Warning);
            return Action{};
        }
        const std::string model = row && row->primary_model ? *row->primary_model : std::string();
        if (app.app_type == core::AppType::OpenClaw && model.empty()) {
            app.push_toast(
                tr("This provider has no primary model to set as default.", "该供应商缺少可设为默认的主模型。"),
                ToastLevel::Warning);
            return Action{};
        }
        return make_action(ActionKind::SetDefaultModel, {p->id, model});
    }
    if (key.is_char('r')) {
        if (!commands::provider_quota::resolve_quota_target(app.app_type, p->id, *p)) {
            app.push_toast(tr("This provider has no official quota query.", "当前供应商没有官方额度查询。"),
                           ToastLevel::Info);
            return Action{};
        }
        return make_action(ActionKind::RefreshQuota, {p->id});
    }
    if (detail) return Action{};
    if (key.is_char('c')) {
        app.open_confirm(ConfirmAction::DuplicateProvider, tr("Duplicate(copy) Provider", "复制供应商"),
                         base::i18n::texts::confirm_duplicate_provider(question_name(*p), p->id), {p->id});
        return Action{};
    }
    if (key.is_char('d')) {
        const auto& ent = work::entities::of(app);
        if (is_switch_app(app.app_type) && ent.current && *ent.current == p->id) {
            app.push_toast(tr("Cannot delete current provider.", "不能删除当前供应商。"), ToastLevel::Warning);
            return Action{};
        }
        const std::string name = question_name(*p);
        app.open_confirm(
            ConfirmAction::DeleteProvider, tr("Delete Provider", "删除供应商"),
            tr("Delete provider '" + name + "' (" + p->id + ")?", "确定删除供应商 '" + name + "' (" + p->id + ")？"),
            {p->id});
        return Action{};
    }
    return Action{};
}

// ---- overlays ----

std::optional<Action> test_picker_keys(App& app, navigation::Overlay& own, const data::UiData&,
                                       const terminal::KeyEvent& key) {
    auto& o = own;
    const std::size_t n = o.items.size();
    if (key.code == KeyCode::Up) o.selected = o.row() > 0 ? o.row() - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min(o.row() + 1, n - 1);
    else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        const std::string id = o.args.empty() ? std::string() : o.args[0];
        const std::size_t row = o.row();
        app.dismiss_overlay();
        const core::Provider* p = work::entities::of(app).provider(id);
        if (!p) return Action{};
        return row == 0 ? start_speedtest(app, *p) : start_stream_check(app, *p);
    }
    return Action{};
}

} // namespace

Action toggle_auto_failover(App& app, const data::UiData& data) {
    if (!is_switch_app(app.app_type)) return {};
    Action a;
    a.kind = ActionKind::SetAutoFailover;
    a.app = app.app_type;
    if (data.proxy.failover) {
        a.flag = false;
        return a;
    }
    if (!auto_failover_can_start(data.proxy.managed, data.proxy.app_route_state(app.app_type))) return {};
    const auto& ent = work::entities::of(app);
    const bool any = std::any_of(ent.providers.begin(), ent.providers.end(),
                                 [](const core::Provider& p) { return p.in_failover_queue; });
    if (!any) {
        app.push_toast(tr("Failover queue is empty. Add at least one provider before enabling automatic failover.",
                          "故障转移队列为空，无法开启。请先添加至少一个供应商。"),
                       ToastLevel::Warning);
        return {};
    }
    a.flag = true;
    return a;
}

bool auto_failover_can_start(bool managed, data::RouteState route) {
    return managed && route == data::RouteState::Routed;
}

std::string auto_failover_unavailable() {
    return tr("Failover needs a background proxy session (not in this build): switch providers by hand.",
              "故障转移需要后台代理会话（本版本没有）：请手动切换供应商。");
}

namespace {

std::optional<Action> failover_keys(App& app, navigation::Overlay& own, const data::UiData& data,
                                    const terminal::KeyEvent& key) {
    const auto order = work::entities::of(app).providers_in_queue_order();
    auto& o = own;
    if (key.code == KeyCode::Esc) {
        app.dismiss_overlay();
        return Action{};
    }
    if (key.is_char('f')) return toggle_auto_failover(app, data);
    if (order.empty()) return Action{};
    std::size_t row = std::min(o.row(), order.size() - 1);
    o.selected = row;
    const core::Provider& p = *order[row];
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min(row + 1, order.size() - 1);
    else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        Action a = make_action(ActionKind::SetFailoverMembership, {p.id});
        a.flag = !p.in_failover_queue;
        return a;
    } else if (key.is_char('u') || key.is_char('<') || key.is_char('>') || key.is_char('d')) {
        if (!p.in_failover_queue) return Action{};
        Action a = make_action(ActionKind::MoveInFailoverQueue, {p.id});
        a.flag = key.is_char('>') || key.is_char('d');
        return a;
    }
    return Action{};
}

// `text` padded with blanks (or cut) to `width` cells, then one blank.
std::string column(std::string_view text, int width) {
    std::string out = frame::fit(text, std::max(width, 1));
    while (terminal::text_width(out) < width) out += ' ';
    return out + ' ';
}

// A line centred in `r`; a hint line too wide for it closes up its gaps first.
void put_centred(terminal::Buffer& b, terminal::Rect r, int y, std::string text, terminal::Style style) {
    if (terminal::text_width(text) > r.w)
        for (std::size_t at; (at = text.find("  ")) != std::string::npos;) text.erase(at, 1);
    b.put(r.x + std::max(0, (r.w - terminal::text_width(text)) / 2), y, text, style, r.right());
}

void draw_failover(terminal::Buffer& b, const App& app, const data::UiData& data) {
    const auto t = frame::make_theme(app.app_type);
    const auto order = work::entities::of(app).providers_in_queue_order();
    terminal::Rect in = frame::dialog_box(b, t, 70, 16, app.overlay().title);
    if (in.h <= 4) return;
    const bool on = data.proxy.failover;
    // f is offered only where it works: to turn failover off, or on where a
    // managed session routes the app.
    const bool switchable = on || auto_failover_can_start(data.proxy.managed, data.proxy.app_route_state(app.app_type));
    std::vector<frame::Hint> hints{{"↑↓", tr("select", "选择")}};
    if (switchable) hints.push_back({"f", tr("enable/disable", "启用/禁用")});
    for (frame::Hint h : std::initializer_list<frame::Hint>{
             {"Space/Enter", tr("toggle", "启用/禁用")}, {"</>/u/d", tr("move", "移动")}, {"Esc", tr("close", "关闭")}})
        hints.push_back(std::move(h));
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, t, hints, true);
    put_centred(b, in, in.y + 1,
                on           ? tr("Automatic failover: enabled", "自动故障转移：已开启")
                : switchable ? tr("Automatic failover: disabled", "自动故障转移：已关闭")
                             : tr("Automatic failover: not available", "自动故障转移：不可用"),
                frame::fg(t.dim));
    const terminal::Rect table{in.x, in.y + 3, in.w, in.h - 5};
    if (order.empty())
        put_centred(b, table, table.y, tr("No providers configured.", "暂无提供商配置。"), frame::fg(t.dim));
    else {
        const int name_w = std::max(4, (in.w - 12) * 35 / 100 - 1);
        b.put(table.x + 1 + frame::row_mark_width(t), table.y,
              column("", 2) + column(tr("Queue", "队列"), 8) + column(tr("Name", "名称"), name_w) + "API URL",
              frame::fg(t.dim, true), table.right());
        std::vector<std::string> rows;
        int pos = 0;
        for (const core::Provider* p : order) {
            const std::string queue = p->in_failover_queue ? "#" + std::to_string(++pos) : "-";
            rows.push_back(column(p->in_failover_queue ? "✓" : " ", 2) + column(queue, 8) +
                           column(display_name(*p), name_w) + api_url(*p, app.app_type).value_or("N/A"));
        }
        frame::draw_rows(b, t, {table.x + 1, table.y + 1, table.w - 1, table.h - 1}, rows, app.overlay().selected);
    }
    const std::string note = on           ? tr("Auto failover uses only checked providers, in queue order.",
                                               "自动故障转移仅按队列顺序使用已勾选的提供商。")
                             : switchable ? tr("Direct provider selection is used. Enable failover to route by queue "
                                               "priority.",
                                               "当前使用直接供应商选择。开启故障转移后将按队列优先级路由。")
                                          : auto_failover_unavailable();
    int y = in.bottom() - 2;
    for (const auto& row : frame::wrap_words(note, std::max(in.w, 1)))
        if (y < in.bottom()) put_centred(b, in, y++, row, frame::fg(t.dim));
}

// ---- actions ----

error::Result<app_state::AppStatePtr> open_store() {
    return ::brindle::cli::startup::open_state();
}

// The keys at which the live files hold hand edits the switch would overwrite.
error::Result<std::vector<services::provider::LiveConflict>>
switch_conflicts(app_state::AppState& state, core::AppType app, const std::string& id) {
    namespace sp = services::provider;
    std::optional<std::string> current, snippet;
    if (is_switch_app(app)) {
        auto all = database::dao::providers::get_all_providers(*state.db, core::app_id(app));
        if (!all) return std::unexpected(all.error());
        if (!all->contains(id))
            return std::unexpected(
                error::core_error_localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id));
        // The proxy holds the files: the switch stays out of them.
        auto backup = database::dao::proxy::get_live_backup(*state.db, core::app_id(app));
        if (backup && *backup && !(*backup)->original_config.empty()) return std::vector<sp::LiveConflict>{};
        auto takeover = sp::proxy_takeover_active(state, app);
        if (!takeover) return std::unexpected(takeover.error());
        if (*takeover) return std::vector<sp::LiveConflict>{};
        auto cur = app_state::get_effective_current_provider(*state.db, app);
        if (!cur) return std::unexpected(cur.error());
        current = *cur;
        auto stored = database::dao::settings::get_common_config_snippet(*state.db, core::app_id(app));
        if (!stored) return std::unexpected(stored.error());
        snippet = *stored;
    }
    core::MultiAppConfig working = state.config();
    auto job = sp::prepare_switch(working, app, id, current, snippet);
    if (!job) return std::unexpected(job.error());
    auto found = std::make_shared<std::vector<sp::LiveConflict>>();
    // A dry run: every conflict is listed and answered with the provider's value,
    // which never leaves the files half the provider's; nothing is written here.
    auto ready = sp::prepare_live_apply(state, std::move(*job),
                                        sp::LiveConflictPolicy::ask_with([found](const sp::LiveConflict& c) {
                                            if (std::find(found->begin(), found->end(), c) == found->end())
                                                found->push_back(c);
                                            return error::Result<bool>(true);
                                        }));
    if (!ready) return std::unexpected(ready.error());
    return *found;
}

error::Status apply_switch(ActionContext& ctx, app_state::AppState& state, const std::string& id, int choice) {
    namespace sp = services::provider;
    const core::AppType app = ctx.app.app_type;
    sp::LiveConflictPolicy policy = choice == 1   ? sp::LiveConflictPolicy::keep_local()
                                    : choice == 2 ? sp::LiveConflictPolicy::use_incoming()
                                                  : sp::LiveConflictPolicy::fail();
    const data::ProviderRow* row = nullptr;
    for (const auto& r : ctx.data.providers)
        if (r.provider.id == id) row = &r;
    if (auto st = sp::switch_provider(state, app, id, policy); !st) return st;
    const auto plugin_failure = row ? switch_followups::sync_editor_plugin(app, row->provider) : std::nullopt;
    work::entities::reload(ctx.app);
    ctx.app.close_all_overlays();
    if (app == core::AppType::OpenCode || app == core::AppType::Hermes || app == core::AppType::OpenClaw)
        ctx.app.push_toast(tr("Provider added to the current " + std::string(core::app_id(app)) + " config.",
                              "已将该供应商添加到当前 " + std::string(core::app_id(app)) + " 配置。"),
                           ToastLevel::Success);
    else if (auto skipped = commands::provider_input::live_write_skipped(app))
        // The switch is stored, but the live file is not written: said here,
        // or the user would take the app to use the new provider.
        ctx.app.push_toast(tr("Switched provider. ", "已切换供应商。") + *skipped, ToastLevel::Warning);
    if (plugin_failure) ctx.app.push_toast(*plugin_failure, ToastLevel::Warning);
    if (row) switch_followups::offer_proxy_notice(ctx.app, ctx.data, row->provider);
    return {};
}

error::Status switch_provider(ActionContext& ctx, Action& a) {
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    const std::string id = a.args.at(0);
    auto conflicts = switch_conflicts(**state, ctx.app.app_type, id);
    if (!conflicts) return std::unexpected(conflicts.error());
    if (!conflicts->empty()) {
        Overlay o;
        o.kind = Overlay::Kind::LiveConfigConflict;
        o.title = "Live configuration conflicts";
        o.args = {id};
        // Three lines a conflict: where, the local value, brindle's value.
        namespace lm = services::provider::live_merge;
        const std::string app_name(core::app_id(ctx.app.app_type));
        for (const auto& c : *conflicts) {
            const bool secret = lm::is_secret_field(c.field);
            o.lines.push_back(app_name + " " + c.target + " " + c.field);
            o.lines.push_back("local: " + (secret ? std::string("[redacted]") : c.local_value));
            o.lines.push_back("brindle: " + (secret ? std::string("[redacted]") : c.incoming_value));
        }
        ctx.app.open_overlay(std::move(o));
        return {};
    }
    return apply_switch(ctx, **state, id, 0);
}

error::Status switch_resolved(ActionContext& ctx, Action& a) {
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    return apply_switch(ctx, **state, a.args.at(0), static_cast<int>(a.number));
}

// True when the provider is the last one queued while automatic failover is on.
error::Result<bool> last_failover_entry(ActionContext& ctx, app_state::AppState& state, const std::string& id) {
    const core::AppType app = ctx.app.app_type;
    if (!is_switch_app(app)) return false;
    auto last = failover::is_required_last_entry(*state.db, std::string(core::app_id(app)), id);
    if (!last) return std::unexpected(last.error());
    if (*last) {
        ctx.app.push_toast(tr("At least one provider must remain in the failover queue while proxy failover is active.",
                              "代理故障转移激活时，故障转移队列中必须至少保留一个供应商。"),
                           ToastLevel::Warning);
        return true;
    }
    return false;
}

error::Status delete_provider(ActionContext& ctx, Action& a) {
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    const std::string id = a.args.at(0);
    auto blocked = last_failover_entry(ctx, **state, id);
    if (!blocked) return std::unexpected(blocked.error());
    if (*blocked) return {};
    if (auto st = services::provider::delete_provider(**state, ctx.app.app_type, id); !st) return st;
    ctx.app.push_toast(tr("Provider deleted.", "供应商已删除。"), ToastLevel::Success);
    work::entities::reload(ctx.app);
    if (ctx.app.route.kind == navigation::RouteKind::ProviderDetail && ctx.app.route.id == id) ctx.app.go_back();
    return {};
}

error::Status remove_from_live(ActionContext& ctx, Action& a) {
    const core::AppType app = ctx.app.app_type;
    if (is_switch_app(app)) return delete_provider(ctx, a);
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    if (auto st = services::provider::remove_from_live_config(**state, app, a.args.at(0)); !st) return st;
    ctx.app.push_toast(
        app == core::AppType::OpenClaw
            ? tr("Provider removed from the current OpenClaw config.", "已从当前 OpenClaw 配置中移除该供应商。")
            : tr("Provider removed from the current " + std::string(core::app_id(app)) + " config.",
                 "已从当前 " + std::string(core::app_id(app)) + " 配置中移除该供应商。"),
        ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

error::Status set_default(ActionContext& ctx, Action& a) {
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    const std::string id = a.args.at(0);
    // The service chooses the model from the tool's own configuration (the
    // row's model text rides along in the action but is not asked for).
    auto model = services::provider::set_default_model(**state, ctx.app.app_type, id, std::nullopt);
    if (!model) return std::unexpected(model.error());
    ctx.app.push_toast(ctx.app.app_type == core::AppType::Hermes
                           ? tr("Provider enabled: " + id, "已启用供应商: " + id)
                           : tr("Set default model: " + *model, "已设为默认模型: " + *model),
                       ToastLevel::Success);
    work::entities::reload(ctx.app);
    return {};
}

error::Status import_live(ActionContext& ctx, Action&) {
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    const core::AppType app = ctx.app.app_type;
    std::size_t n = 0;
    if (app == core::AppType::OpenCode || app == core::AppType::Hermes || app == core::AppType::OpenClaw) {
        auto r = services::provider::import_live_config(**state, app);
        if (!r) return std::unexpected(r.error());
        n = *r;
    } else {
        auto r = services::provider::import_live_config_as_default(**state, app);
        if (!r) return std::unexpected(r.error());
        n = *r ? 1 : 0;
    }
    work::entities::reload(ctx.app);
    ctx.app.forget_stashed_overlay();
    if (n > 0)
        ctx.app.push_toast(
            app == core::AppType::Codex
                ? tr("Imported the current Codex live config as a provider", "已将当前 Codex live 配置导入为供应商")
                : tr("Imported the current live config as a provider", "已将当前 live 配置导入为供应商"),
            ToastLevel::Success);
    else ctx.app.push_toast(tr("No live providers were imported", "没有可导入的 live 供应商"), ToastLevel::Info);
    return {};
}

error::Status set_membership(ActionContext& ctx, Action& a) {
    const core::AppType app = ctx.app.app_type;
    if (!is_switch_app(app)) return {};
    const std::string id = a.args.at(0);
    if (!work::entities::of(ctx.app).provider(id))
        return std::unexpected(error::message_error(tr("Provider not found: " + id, "供应商不存在: " + id)));
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    if (a.flag) {
        if (auto st = failover::add_to_queue(*(*state)->db, std::string(core::app_id(app)), id); !st)
            return std::unexpected(st.error());
        ctx.app.push_toast(tr("Provider added to the failover queue.", "供应商已加入故障转移队列。"),
                           ToastLevel::Success);
    } else {
        auto blocked = last_failover_entry(ctx, **state, id);
        if (!blocked) return std::unexpected(blocked.error());
        if (*blocked) return {};
        if (auto st = failover::remove_from_queue(*(*state)->db, std::string(core::app_id(app)), id); !st)
            return std::unexpected(st.error());
        ctx.app.push_toast(tr("Provider removed from the failover queue.", "供应商已移出故障转移队列。"),
                           ToastLevel::Success);
    }
    (*state)->reload_from_db();
    work::entities::reload(ctx.app);
    return {};
}

error::Status move_in_queue(ActionContext& ctx, Action& a) {
    const core::AppType app = ctx.app.app_type;
    if (!is_switch_app(app)) return {};
    const std::string id = a.args.at(0);
    std::vector<const core::Provider*> queue;
    for (const core::Provider* p : work::entities::of(ctx.app).providers_in_queue_order())
        if (p->in_failover_queue) queue.push_back(p);
    auto it = std::find_if(queue.begin(), queue.end(), [&](const core::Provider* p) { return p->id == id; });
    if (it == queue.end()) {
        ctx.app.push_toast(tr("Add this provider to the failover queue before moving it.",
                              "请先将该供应商加入故障转移队列再调整顺序。"),
                           ToastLevel::Info);
        return {};
    }
    const auto pos = static_cast<std::size_t>(it - queue.begin());
    const bool down = a.flag;
    if ((!down && pos == 0) || (down && pos + 1 == queue.size())) {
        ctx.app.push_toast(
            tr("Provider is already at the edge of the failover queue.", "该供应商已在故障转移队列边界。"),
            ToastLevel::Info);
        return {};
    }
    std::swap(queue[pos], queue[down ? pos + 1 : pos - 1]);
    std::vector<services::provider::ProviderSortUpdate> updates;
    for (std::size_t i = 0; i < queue.size(); ++i) updates.push_back({queue[i]->id, i});
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    auto r = services::provider::update_sort_order(**state, app, updates);
    if (!r) return std::unexpected(r.error());
    work::entities::reload(ctx.app);
    if (auto* shown = navigation::overlay_of<Overlay::Kind::FailoverQueue>(ctx.app))
        shown->selected = down ? pos + 1 : pos - 1;
    ctx.app.push_toast(tr("Failover queue order updated.", "故障转移队列顺序已更新。"), ToastLevel::Success);
    return {};
}

// The speed-test service words its per-URL failures in Chinese; the English
// UI words them by their reason.
std::string speedtest_error_text(const services::speedtest::EndpointLatency& r) {
    namespace speedtest = services::speedtest;
    if (base::i18n::current_language() == base::i18n::Language::Chinese) return r.error.value_or("");
    switch (r.failure) {
        case speedtest::Failure::Timeout: return "Request timed out";
        case speedtest::Failure::Connect: return "Connection failed";
        case speedtest::Failure::EmptyUrl: return "URL cannot be empty";
        case speedtest::Failure::InvalidUrl: return "Invalid URL: " + r.detail;
        case speedtest::Failure::Other:
        case speedtest::Failure::None: break;
    }
    return r.error.value_or("");
}

// A job the worker did not take: the running box for the same subject
// closes, and a toast tells whether the worker is ending (an Error) or
// absent for this session (a Warning).
static void not_sent(App& app, work::Sent sent, Overlay::Kind running, const std::string& subject,
                     const std::string& ending, work::Worker worker) {
    if (app.overlay().kind == running && app.overlay().args == std::vector{subject}) app.dismiss_overlay();
    if (sent == work::Sent::Closed) app.push_toast(ending + work::kClosedChannel, ToastLevel::Error);
    else app.push_toast(work::worker_unavailable_text(worker), ToastLevel::Warning);
}

error::Status run_speedtest(ActionContext& ctx, Action& a) {
    const std::string url = a.args.at(0);
    const work::Sent sent = ctx.app.jobs().send(work::Worker::Speedtest, [url]() -> work::JobResult {
        auto results = services::speedtest::test_endpoints({url}, std::nullopt);
        if (!results) {
            const std::string why = cli::base::i18n::error_for_ui(results.error());
            return [url, why](App& app) {
                app.push_toast(tr("Speedtest failed: ", "测速失败: ") + why, ToastLevel::Error);
                if (app.overlay().kind == Overlay::Kind::SpeedtestRunning && app.overlay().args == std::vector{url})
                    app.dismiss_overlay();
            };
        }
        auto lines = speedtest_result_lines(url, *results);
        return [url, lines](App& app) {
            // Only the running overlay of this URL is replaced; a closed one stays closed.
            auto* running = navigation::overlay_of<Overlay::Kind::SpeedtestRunning>(app);
            if (!running || running->args != std::vector{url}) {
                app.push_toast(tr("Speedtest finished.", "测速完成。"), ToastLevel::Success);
                return;
            }
            std::string long_title = std::move(running->subtitle);
            frame::dialogs::open_text_view(app, Overlay::Kind::SpeedtestResult, tr("Speedtest", "测速"), lines)
                .subtitle = std::move(long_title);
        };
    });
    if (sent != work::Sent::Queued)
        not_sent(ctx.app, sent, Overlay::Kind::SpeedtestRunning, url,
                 tr("Failed to enqueue speedtest: ", "测速请求失败: "), work::Worker::Speedtest);
    return {};
}

error::Status run_stream_check(ActionContext& ctx, Action& a) {
    const std::string id = a.args.at(0);
    const core::AppType app_type = ctx.app.app_type;
    const core::Provider* found = work::entities::of(ctx.app).provider(id);
    if (!found) return {};
    core::Provider provider = *found;
    const work::Sent sent = ctx.app.jobs().send(work::Worker::StreamCheck, [provider, app_type]() -> work::JobResult {
        std::vector<std::string> lines;
        std::optional<std::string> failure;
        auto state = ::brindle::cli::startup::open_state();
        if (!state) failure = cli::base::i18n::error_for_ui(state.error());
        else if (auto config = database::dao::settings::get_stream_check_config(*(*state)->db); !config)
            failure = cli::base::i18n::error_for_ui(config.error());
        else if (auto result = services::stream_check::service::check_with_retry(app_type, provider, *config); !result)
            failure = cli::base::i18n::error_for_ui(result.error());
        else {
            (void)database::dao::usage::save_stream_check_log(*(*state)->db, provider.id, provider.name,
                                                              core::app_id(app_type), *result);
            lines = commands::provider_inspect::stream_check_result_lines(display_name(provider), *result);
        }
        const std::string pid = provider.id;
        return [pid, lines, failure](App& app) {
            // Only the running overlay of this provider is replaced; another one stays.
            const bool shown =
                app.overlay().kind == Overlay::Kind::StreamCheckRunning && app.overlay().args == std::vector{pid};
            if (failure) {
                if (shown) app.dismiss_overlay();
                app.push_toast(tr("Stream check failed: ", "健康检查失败: ") + *failure, ToastLevel::Error);
                return;
            }
            if (!shown) {
                app.push_toast(tr("Stream check finished.", "健康检查完成。"), ToastLevel::Success);
                return;
            }
            std::string long_title = app.overlay().subtitle;
            frame::dialogs::open_text_view(app, Overlay::Kind::StreamCheckResult, tr("Stream Check", "健康检查"), lines)
                .subtitle = std::move(long_title);
        };
    });
    if (sent != work::Sent::Queued)
        not_sent(ctx.app, sent, Overlay::Kind::StreamCheckRunning, provider.id,
                 tr("Failed to enqueue stream check: ", "健康检查请求失败: "), work::Worker::StreamCheck);
    return {};
}

std::optional<Action> duplicate_confirmed(App& app, const data::UiData& data, const Overlay& closed, char answer) {
    if (answer != 'y') return Action{};
    const std::string id = closed.args.empty() ? std::string() : closed.args[0];
    const core::Provider* p = work::entities::of(app).provider(id);
    if (!p) {
        app.open_overlay(closed); // the provider is gone: the question stays
        return Action{};
    }
    open_copy_form(app, data, *p);
    return Action{};
}

} // namespace

std::vector<std::string> speedtest_result_lines(const std::string& url,
                                                const std::vector<services::speedtest::EndpointLatency>& results) {
    std::vector<std::string> lines{"URL: " + url, ""};
    for (const auto& r : results) {
        lines.push_back(tr("Latency: ", "延迟:   ") + (r.latency ? std::to_string(*r.latency) + " ms" : "N/A"));
        lines.push_back(tr("Status:  ", "状态:   ") + (r.status ? std::to_string(*r.status) : std::string("N/A")));
        if (r.error && r.error->find_first_not_of(" \t") != std::string::npos)
            lines.push_back(tr("Error:   ", "错误:   ") + speedtest_error_text(r));
    }
    return lines;
}

void add_to(navigation::ModuleTable& t) {
    t.page_keys(navigation::RouteKind::Providers, provider_keys);
    t.page_keys(navigation::RouteKind::ProviderDetail, provider_keys);
    t.overlay(Overlay::Kind::ProviderTestPicker, test_picker_keys, frame::dialogs::draw_list);
    t.overlay(Overlay::Kind::FailoverQueue, failover_keys, draw_failover);
    t.confirm(ConfirmAction::DuplicateProvider, duplicate_confirmed);
    t.action(ActionKind::SwitchProvider, switch_provider);
    t.action(ActionKind::SwitchProviderResolved, switch_resolved);
    t.action(ActionKind::DeleteProvider, delete_provider);
    t.action(ActionKind::RemoveProviderFromLiveConfig, remove_from_live);
    t.action(ActionKind::SetDefaultModel, set_default);
    t.action(ActionKind::ImportLiveConfig, import_live);
    t.action(ActionKind::SetFailoverMembership, set_membership);
    t.action(ActionKind::MoveInFailoverQueue, move_in_queue);
    t.action(ActionKind::RunSpeedtest, run_speedtest);
    t.action(ActionKind::RunStreamCheck, run_stream_check);
}

} // namespace brindle::cli::tui::pages::provider_actions
