#include "proxy_service/serve.h"

#include <signal.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/cli_values.h"
#include "database/dao/proxy.h"
#include "database/maintenance.h"
#include "services/session_usage/session_usage.h"
#include "proxy/wire/routes.h"
#include "proxy_service/failover_live.h"
#include "proxy_service/runtime_sessions.h"
#include "proxy_service/service.h"
#include "proxy_service/state_lock.h"
#include "proxy_service/takeover.h"
#include "proxy_service/takeover_guard.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace dao = database::dao;

namespace {

using Role = ConsoleLine::Role;
using Print = std::function<void(const ConsoleLine&)>;

// The apps named to be taken over; each must be one the proxy can take over.
std::expected<std::vector<core::AppType>, std::string> takeover_apps(const std::vector<std::string>& ids) {
    std::vector<core::AppType> apps;
    for (const auto& id : ids) {
        auto app = core::cli_values::app_type_from_str(id);
        if (!app) return std::unexpected(language::shown_text(app.error()));
        if (!is_takeover_app(*app))
            return std::unexpected(
                language::text(fmt::format("proxy takeover is not supported for {}", core::app_id(*app)),
                               fmt::format("代理接管不支持 {}", core::app_id(*app))));
        apps.push_back(*app);
    }
    return apps;
}

// Signals are taken with sigwait; the server's threads inherit the blocked mask.
sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A closed terminal ends the run as Ctrl-C does: otherwise the apps would
    // keep pointing at a proxy that is gone until brindle next starts.
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Output nobody reads any more (a `| tee` that ended) must not end the run
    // with the apps still taken over: a write there fails and is dropped.
    ::signal(SIGPIPE, SIG_IGN);
    return stop_signals;
}

// The apps taken over and, for a managed run, its session recorded; on a
// failure what was done is undone by the caller.
std::expected<void, std::string> take_over(ProxyService& service, database::Database& db,
                                           const std::vector<core::AppType>& apps, const ServerStartRecord& start) {
    const ProxyEndpoint endpoint = proxy_endpoint(start.address, start.port);
    for (core::AppType app : apps) {
        auto lock = state_coordination::acquire_state_lock();
        if (!lock) return std::unexpected(lock.error());
        if (auto r = takeover_app(service, app, endpoint); !r) return r;
    }
    if (runtime_kind_from_env() == core::ProxyRuntimeKind::ManagedExternal && !first_runtime_session(db))
        return record_runtime_session(db, start);
    return {};
}

// Where the proxy listens, what it serves, which apps it took over and how
// each app fails over.
void print_running(database::Database& db, const ServeOptions& options, const ServerStartRecord& start,
                   const Print& print) {
    print({Role::Highlight, "Local Proxy Running", "本地代理已启动"});
    const std::string where = fmt::format("http://{}:{}", start.address, start.port);
    print({Role::Success, "Listening on " + where, "监听地址 " + where});
    const std::string routes = "Claude: /v1/messages · Codex: /v1/chat/completions + /v1/responses · Gemini: /v1beta/*";
    print({Role::Info, routes, routes});
    if (!brindle::proxy::wire::is_loopback_address(start.address)) {
        const std::string at = fmt::format("{}:{}", start.address, start.port);
        print({Role::Warning,
               "⚠ Listening on " + at + " beyond loopback: other machines can use the keys of your providers",
               "⚠ 正在监听非本机回环地址 " + at + "：其他机器也能使用你的供应商密钥"});
    }
    if (!options.takeover.empty()) {
        const std::string list = fmt::format("{}", fmt::join(options.takeover, ", "));
        print({Role::Success, "Manual takeover enabled for: " + list, "已为以下应用开启手动接管：" + list});
    }
    for (auto [app, name] :
         {std::pair{"claude", "Claude"}, std::pair{"codex", "Codex"}, std::pair{"gemini", "Gemini"}}) {
        const bool on = dao::proxy::get_proxy_flags(db, app).second;
        const std::string head = fmt::format("- {}: ", name);
        print({Role::Info, head + (on ? "auto failover on" : "auto failover off"),
               head + (on ? "自动故障转移开启" : "自动故障转移关闭")});
    }
    print({Role::Info, "Press Ctrl-C to stop the proxy.", "按 Ctrl-C 停止代理。"});
}

} // namespace

std::expected<void, std::string> serve_foreground(const database::DatabasePtr& db, const ServeOptions& options,
                                                  const Print& print) {
    auto apps = takeover_apps(options.takeover);
    if (!apps) return std::unexpected(apps.error());
    ProxyService service(db);
    if (!apps->empty()) {
        core::ProxyStatus status = service.status(true);
        if (status.running && !status.active_workers.empty())
            return std::unexpected(language::text(
                "cannot run foreground proxy takeover while a daemon-managed proxy session is active; disable "
                "daemon-managed proxy routes first",
                "后台代理会话运行中，无法在前台接管；请先关闭后台代理路由"));
    }

    // Refused before anything changes while another run holds one of the tools.
    auto held = TakeoverGuard::claim(*apps);
    if (!held) return std::unexpected(held.error());

    auto cfg = dao::proxy::get_proxy_config(*db);
    if (!cfg) return std::unexpected(language::shown_text(cfg.error()));
    if (options.listen_address) cfg->listen_address = *options.listen_address;
    if (options.listen_port) cfg->listen_port = *options.listen_port;

    sigset_t stop_signals = block_stop_signals();
    std::expected<ServerStartRecord, std::string> start = std::unexpected(std::string());
    {
        auto lock = state_coordination::acquire_state_lock();
        if (!lock) return std::unexpected(lock.error());
        start = service.start(*cfg, !apps->empty());
    }
    if (!start) return std::unexpected(start.error());
    held->note_port(start->port);
    // From here on, failovers of the proxy keep the taken-over files in line.
    FailoverLiveSync::instance().attach(db);

    auto stop_and_restore = [&]() {
        auto r = stop_and_restore_all(service, kStopGrace);
        FailoverLiveSync::instance().detach();
        return r;
    };
    if (auto r = take_over(service, *db, *apps, *start); !r) {
        (void)stop_and_restore();
        return r;
    }
    // Only now is a peer that waits for this run's token told that it is ours and ready.
    service.publish_session_token();
    ::unsetenv("BRINDLE_RESTORE_GUARD_BYPASS");
    // While the proxy runs: the tools' own session logs are imported every minute,
    // and old request logs move into the daily totals once a day.
    auto session_import = services::session_usage::start_periodic_sync(db, "foreground-proxy");
    auto maintenance = database::start_periodic_usage_maintenance(db, "foreground-proxy");

    print_running(*db, options, *start, print);
    int sig = 0;
    sigwait(&stop_signals, &sig);

    maintenance.reset();
    session_import.reset();
    auto result = stop_and_restore();
    if (!result) return result;
    print({Role::Success, "✓ Proxy stopped.", "✓ 代理已停止。"});
    return {};
}

std::expected<void, std::string> reconcile_takeovers(const database::DatabasePtr& db) {
    (void)load_runtime_sessions(*db, true);
    ProxyService service(db);
    auto r = reconcile_takeovers_at_startup(service);
    // Records of runs that are gone go with them.
    (void)recorded_proxy_status(*db, true);
    return r;
}

} // namespace brindle::proxy_service
