#include "proxy_service/serve.h"

#include <signal.h>

#include <cstdlib>

#include <fmt/format.h>

#include "database/dao/proxy.h"
#include "proxy_service/failover_live.h"
#include "proxy_service/runtime_sessions.h"
#include "proxy_service/service.h"
#include "proxy_service/state_lock.h"
#include "proxy_service/takeover.h"

namespace brindle::services::proxy {

namespace dao = database::dao;

std::expected<void, std::string> serve_foreground(const database::DatabasePtr& db, const ServeOptions& options,
                                                  const std::function<void(const std::string&)>& print) {
    std::vector<AppType> apps;
    for (const auto& id : options.takeover) {
        auto app = app_from_id(id);
        if (!app || !is_takeover_app(*app))
            return std::unexpected(fmt::format("proxy takeover is not supported for {}", id));
        apps.push_back(*app);
    }
    ProxyService service(db);
    if (!apps.empty()) {
        ProxyStatus status = service.status(true);
        if (status.running && !status.active_workers.empty())
            return std::unexpected(
                "cannot run foreground proxy takeover while a daemon-managed proxy session is active; disable "
                "daemon-managed proxy routes first");
    }

    auto cfg = dao::proxy::get_proxy_config(*db);
    if (!cfg) return std::unexpected(error::error_text(cfg.error()));
    if (options.listen_address) cfg->listen_address = *options.listen_address;
    if (options.listen_port) cfg->listen_port = *options.listen_port;

    // Signals are taken with sigwait; the server's threads inherit the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::expected<ServerStartRecord, std::string> start = std::unexpected(std::string());
    {
        auto lock = state_coordination::acquire_state_lock();
        if (!lock) return std::unexpected(lock.error());
        start = service.start(*cfg);
    }
    if (!start) return std::unexpected(start.error());
    // From here on, failovers of the proxy keep the taken-over files in line.
    FailoverLiveSync::instance().attach(db);

    auto stop_and_restore = [&]() {
        auto r = stop_and_restore_all(service);
        FailoverLiveSync::instance().detach();
        return r;
    };

    const ProxyEndpoint endpoint = proxy_endpoint(start->address, start->port);
    for (AppType app : apps) {
        std::expected<void, std::string> r;
        {
            auto lock = state_coordination::acquire_state_lock();
            r = lock ? takeover_app(service, app, endpoint) : std::unexpected(lock.error());
        }
        if (!r) {
            (void)stop_and_restore();
            return r;
        }
    }
    if (runtime_kind_from_env() == ProxyRuntimeKind::ManagedExternal && !first_runtime_session(*db)) {
        if (auto r = record_runtime_session(*db, *start); !r) {
            (void)stop_and_restore();
            return r;
        }
    }
    ::unsetenv("BRINDLE_RESTORE_GUARD_BYPASS");

    print("Local Proxy Running");
    print(fmt::format("Listening on http://{}:{}", start->address, start->port));
    print("Claude: /v1/messages · Codex: /v1/chat/completions + /v1/responses · Gemini: /v1beta/*");
    if (!options.takeover.empty())
        print(fmt::format("Manual takeover enabled for: {}", fmt::join(options.takeover, ", ")));
    for (auto [app, name] : {std::pair{"claude", "Claude"}, std::pair{"codex", "Codex"}, std::pair{"gemini", "Gemini"}})
        print(fmt::format("- {}: {}", name,
                          dao::proxy::get_proxy_flags(*db, app).second ? "auto failover on" : "auto failover off"));
    print("Press Ctrl-C to stop the proxy.");

    int sig = 0;
    sigwait(&stop_signals, &sig);

    auto result = stop_and_restore();
    if (!result) return result;
    print("✓ Proxy stopped.");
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

} // namespace brindle::services::proxy
