#include "proxy_service/hooks.h"

#include "proxy_service/failover_live.h"
#include "proxy_service/serve.h"
#include "proxy_service/service.h"
#include "proxy_service/takeover.h"
#include "store/app_state.h"

namespace brindle::proxy_service {

namespace {

class ServiceHandle : public store::ProxyServiceHandle {
public:
    explicit ServiceHandle(database::DatabasePtr db) : service(std::move(db)) {}
    ProxyService service;
};

core::CoreError as_error(const std::string& text) {
    return error::message_error(text);
}

} // namespace

void fill_store_services(store::Services& s) {
    s.make_proxy_service = [](database::DatabasePtr db) -> std::shared_ptr<store::ProxyServiceHandle> {
        return std::make_shared<ServiceHandle>(std::move(db));
    };
    s.has_live_runtime_session = [](store::AppState& state) -> error::Result<bool> {
        for (const auto& session : load_runtime_sessions(*state.db, true))
            if (runtime_session_alive(session)) return true;
        return false;
    };
    s.query_running = [](store::AppState& state) -> error::Result<bool> {
        return ProxyService(state.db).status(true).running;
    };
    s.recover_takeovers = [](store::AppState& state) -> error::Status {
        if (auto r = reconcile_takeovers(state.db); !r) return std::unexpected(as_error(r.error()));
        return {};
    };
    s.live_config_taken_over = [](store::AppState&, core::AppType app) { return live_config_taken_over(app); };
    s.proxy_takeover_active = [](store::AppState& state, core::AppType app) -> error::Result<bool> {
        if (!is_takeover_app(app)) return false;
        auto active = app_takeover_active(*state.db, app);
        if (!active) return std::unexpected(as_error(active.error()));
        return *active;
    };
    s.proxy_hot_switch = [](store::AppState& state, core::AppType app, const std::string& id) -> error::Status {
        ProxyService service(state.db);
        if (auto r = hot_switch_provider(service, app, id); !r) return std::unexpected(as_error(r.error()));
        return {};
    };
}

} // namespace brindle::proxy_service
