// The "Local Proxy" panel: how the current app is routed through the local
// proxy and what T does about it, and the route switch that T requests,
// carried out off the UI thread behind a loading overlay.
#include <algorithm>
#include <cctype>

#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "proxy_service/runtime_sessions.h"
#include "failover/failover_policy.h"
#include "services/web_request/text.h"
#include "cli/tui/pages/config.h"

namespace brindle::cli::tui::pages::config {

using base::i18n::tr;
using navigation::ToastLevel;

namespace {

namespace text = services::web_request::text;

std::string app_name(core::AppType a) {
    switch (a) {
        case core::AppType::Claude: return "Claude";
        case core::AppType::Codex: return "Codex";
        case core::AppType::Gemini: return "Gemini";
        case core::AppType::OpenCode: return "OpenCode";
        case core::AppType::Hermes: return "Hermes";
        case core::AppType::OpenClaw: return "OpenClaw";
    }
    return {};
}

} // namespace

std::string foreground_proxy_hint(core::AppType app) {
    const std::string command = "brindle proxy serve --takeover " + std::string(core::app_id(app));
    return tr("Background proxy sessions are not supported. To route the current app through brindle, run `" + command +
                  "` in another terminal: the proxy runs in the foreground until Ctrl-C.",
              "不支持后台代理会话。要让当前应用走 brindle，请在另一个终端运行 `" + command +
                  "`：代理在前台运行，按 Ctrl-C 停止。");
}

std::string managed_route_failure(const std::string& failure, core::AppType app) {
    if (failure != failover::managed_sessions_unavailable(app)) return failure;
    return foreground_proxy_hint(app);
}

error::Result<ProxyPanelState> read_proxy_panel_state(core::AppType app) {
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    namespace dao = database::dao::proxy;
    ProxyPanelState s;
    auto global = dao::get_global_proxy_config(**db);
    if (!global) return std::unexpected(global.error());
    s.enabled = global->proxy_enabled;
    s.listen_address = global->listen_address;
    const std::string id(core::app_id(app));
    if (auto port = dao::get_listen_port(**db, id)) s.listen_port = *port;
    else s.listen_port = global->listen_port;
    if (app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini) {
        auto row = dao::get_app_proxy_config(**db, id);
        if (!row) return std::unexpected(row.error());
        s.takeover = row->enabled;
    }
    s.address = s.listen_address;
    s.port = s.listen_port;
    if (auto status = proxy_service::recorded_proxy_status(**db, false); status && status->running) {
        s.running = true;
        s.managed = status->managed_session_token.has_value() || !status->active_workers.empty();
        if (!::brindle::text::trim(status->address).empty()) s.address = status->address;
        if (status->port != 0) s.port = status->port;
        for (const auto& w : status->active_workers) {
            const std::string routed = text::lower(::brindle::text::trim(w.app_type));
            if (routed.empty()) continue;
            s.active_routes.insert(routed);
            if (routed == id && w.port != 0) s.port = w.port;
        }
    }
    return s;
}

int proxy_route_state(core::AppType app, const ProxyPanelState& s) {
    return static_cast<int>(data::route_state(app, s.running, s.takeover, s.managed, s.active_routes));
}

bool proxy_toggle_allowed(core::AppType app, const ProxyPanelState& s) {
    // Routing an app on needs a background proxy session, which this build
    // never starts: T only gives a managed route back, so a key offered works.
    return proxy_route_state(app, s) == 1 && s.managed;
}

std::vector<std::string> proxy_panel_lines(core::AppType app, const std::string& provider, const ProxyPanelState& s,
                                           bool with_settings) {
    const int route = proxy_route_state(app, s);
    // Whether a route could be started here, were background sessions run.
    const bool startable = route == 0 && (!s.running || s.managed);
    const auto on_off = [](bool on) { return on ? tr("enabled", "开启") : tr("disabled", "关闭"); };
    const std::string address = with_settings ? s.listen_address : s.address;
    const std::uint16_t port = with_settings ? s.listen_port : s.port;
    std::vector<std::string> l;
    l.push_back(tr("Managed proxy routing for the current app.", "当前应用的托管代理路由状态。"));
    l.push_back("");
    l.push_back(tr("Current app", "当前应用") + ": " + std::string(core::app_id(app)));
    l.push_back(tr("Current provider", "当前供应商") + ": " +
                (::brindle::text::trim(provider).empty() ? tr("(not set)", "（未设置）") : provider));
    l.push_back(tr("Runtime", "运行态") + ": " + (s.running ? tr("running", "运行中") : tr("stopped", "未运行")));
    l.push_back(tr("Current app route", "当前应用路由") + ": " +
                (route == 2 ? tr("not supported", "不支持") : on_off(route == 1)));
    l.push_back(tr("The proxy runs in the foreground (brindle proxy serve), in a terminal of its own.",
                   "代理在前台运行（brindle proxy serve），占用一个单独的终端。"));
    l.push_back(tr("Listen", "监听") + ": " + address + ":" + std::to_string(port));
    if (with_settings) l.push_back(tr("Global proxy switch", "全局代理开关") + ": " + on_off(s.enabled));
    else if (route == 1)
        l.push_back(
            tr("Listen address: stop the proxy to edit. Listen port: stop this app's route to edit. Restart "
               "routing after changes.",
               "修改监听地址：需先停止本地代理。修改监听端口：需先停止当前应用的代理路由。改完后重新启动路由生效。"));
    else
        l.push_back(
            tr("Listen address: stop the proxy to edit. Listen port can be edited. Restart routing after changes.",
               "修改监听地址：需先停止本地代理。监听端口可以修改。改完后重新启动路由生效。"));
    l.push_back("");
    if (route == 2)
        l.push_back(tr("This app does not support managed proxy routing in the TUI.",
                       "这个应用暂不支持在 TUI 中使用托管代理路由。"));
    else if (route == 1 && s.running && !s.managed)
        // A foreground run gives the live configs back when it ends.
        l.push_back(
            tr("The proxy runs in the foreground (brindle proxy serve): stop it with Ctrl-C in its "
               "terminal to restore the current app to its live config.",
               "代理在前台运行（brindle proxy serve）：在其终端按 Ctrl-C 停止，即可恢复当前应用的 live 配置。"));
    else if (route == 1)
        l.push_back(tr("Press T to restore the current app to its live config.", "按 T 恢复当前应用的 live 配置。"));
    else if (startable)
        // Background sessions are not part of this build: the road that works
        // is a foreground run in a terminal of its own.
        l.push_back(foreground_proxy_hint(app));
    else
        l.push_back(tr("Proxy is already running. Stop the current route before starting it here.",
                       "代理已在运行。请先停止当前路由，再从这里启动。"));
    if (app == core::AppType::Claude) {
        l.push_back("");
        l.push_back(tr("Manual Claude setup:", "Claude 手动接线："));
        if (with_settings) {
            l.push_back(tr("Foreground command", "前台命令") + ": brindle proxy serve --listen-address " + address +
                        " --listen-port " + std::to_string(port));
            l.push_back("ANTHROPIC_BASE_URL=http://" + address + ":" + std::to_string(port));
        } else {
            l.push_back(tr("Foreground command", "前台命令") + ": brindle proxy serve");
            l.push_back("ANTHROPIC_BASE_URL=http://127.0.0.1:3456");
        }
        l.push_back("ANTHROPIC_AUTH_TOKEN=proxy-placeholder");
        l.push_back(tr("Keep the real upstream base URL and key in the selected Claude provider inside brindle.",
                       "真实上游地址和密钥仍保存在 brindle 里当前选中的 Claude provider。"));
    }
    return l;
}

error::Status open_proxy_panel(navigation::App& app, const data::UiData& data, bool with_settings) {
    // Read as it is now, not from the snapshot: off the Home page the
    // snapshot's proxy part is as old as the last load (a proxy started in
    // another terminal, as the panel itself suggests, would show stopped),
    // and T acts on what the panel shows.
    auto s = read_proxy_panel_state(app.app_type);
    if (!s) return std::unexpected(s.error());
    std::string provider;
    for (const auto& p : data.providers)
        if (p.is_current) provider = p.name;
    frame::dialogs::open_text_view(app, navigation::Overlay::Kind::TextView, tr("Local Proxy", "本地代理"),
                                   proxy_panel_lines(app.app_type, provider, *s, with_settings))
        .flag = proxy_toggle_allowed(app.app_type, *s);
    return {};
}

std::optional<navigation::Action> proxy_toggle_action(core::AppType app) {
    // Only a managed route can be switched from here, and only off: turning
    // one on needs a background session, which this build never starts.
    auto s = read_proxy_panel_state(app);
    if (!s || !proxy_toggle_allowed(app, *s)) return std::nullopt;
    navigation::Action a;
    a.kind = navigation::ActionKind::SetAppProxyRoute;
    a.flag = false;
    a.app = app;
    return a;
}

void request_proxy_toggle(navigation::App& app, core::AppType target, bool enabled, ProxyToggleWords words) {
    // Without the worker nothing waits for an answer: no id, no loading box.
    if (!app.jobs().present(work::Worker::Proxy)) {
        app.push_toast(tr("Proxy request failed: ", "代理请求发送失败：") +
                           work::worker_unavailable_text(work::Worker::Proxy),
                       ToastLevel::Warning);
        return;
    }
    auto& s = page_part<data::ConfigPageState>(app);
    const int id = ++s.proxy_request;
    s.proxy_pending = id;
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::Loading;
    o.sub = 1;
    o.title = enabled ? tr("Starting proxy", "启动代理中") : tr("Stopping proxy", "停止代理中");
    o.lines = {tr("Working…", "处理中…")};
    app.open_overlay(std::move(o));
    const work::Sent sent = app.jobs().send(work::Worker::Proxy, [id, target, enabled, words]() -> work::JobResult {
        std::string failure;
        if (auto db = database::Database::init(); !db) failure = cli::base::i18n::error_for_ui(db.error());
        else if (auto ok = failover::set_managed_route(*db, target, enabled); !ok) failure = ok.error();
        return [id, target, enabled, words, failure](navigation::App& ui) {
            auto& st = page_part<data::ConfigPageState>(ui);
            // Only the answer to the newest request counts.
            if (!st.proxy_pending || *st.proxy_pending != id) return;
            st.proxy_pending.reset();
            if (ui.overlay().kind == navigation::Overlay::Kind::Loading && ui.overlay().sub == 1) ui.dismiss_overlay();
            if (!failure.empty()) {
                ui.push_toast(managed_route_failure(failure, target), ToastLevel::Error);
                return;
            }
            ui.reload_requested = true;
            mark_stale(ui);
            if (words == ProxyToggleWords::LocalProxy)
                ui.push_toast(enabled ? tr("Local proxy enabled.", "本地代理已开启。")
                                      : tr("Local proxy disabled.", "本地代理已关闭。"),
                              ToastLevel::Success);
            else
                ui.push_toast(app_name(target) + (enabled ? tr(" now routes through brindle.", " 已走 brindle 代理。")
                                                          : tr(" restored to its live config.", " 已恢复 live 配置。")),
                              ToastLevel::Success);
        };
    });
    if (sent == work::Sent::Queued) return;
    // The worker has gone: the request is taken back.
    s.proxy_pending.reset();
    if (app.overlay().kind == navigation::Overlay::Kind::Loading && app.overlay().sub == 1) app.dismiss_overlay();
    app.push_toast(tr("Proxy request failed: ", "代理请求发送失败：") + work::kClosedChannel, ToastLevel::Error);
}

} // namespace brindle::cli::tui::pages::config
