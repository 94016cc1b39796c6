#include "proxy_service/hooks.h"

#include "proxy_service/failover_live.h"
#include "proxy_service/serve.h"
#include "proxy_service/service.h"
#include "proxy_service/takeover.h"
#include "app_state/app_state.h"

namespace brindle::proxy_service {

namespace {

core::CoreError as_error(const std::string& text) {
    return error::message_error(text);
}

class ServiceHandle : public app_state::ProxyServiceHandle {
public:
    explicit ServiceHandle(database::DatabasePtr db) : service_(std::move(db)) {}

    error::Result<bool> has_live_runtime_session() override {
        for (const auto& session : load_runtime_sessions(service_.db(), true))
            if (runtime_session_alive(session)) return true;
        return false;
    }
    error::Result<bool> running() override { return service_.status(true).running; }
    error::Status recover_takeovers() override {
        if (auto r = reconcile_takeovers(service_.db_ptr()); !r) return std::unexpected(as_error(r.error()));
        return {};
    }
    bool live_config_taken_over(core::AppType app) override { return proxy_service::live_config_taken_over(app); }
    error::Result<bool> takeover_active(core::AppType app) override {
        if (!is_takeover_app(app)) return false;
        auto active = app_takeover_active(service_.db(), app);
        if (!active) return std::unexpected(as_error(active.error()));
        return *active;
    }
    error::Status hot_switch(core::AppType app, const std::string& id) override {
        if (auto r = hot_switch_provider(service_, app, id); !r) return std::unexpected(as_error(r.error()));
        return {};
    }
    error::Status refresh_live_backup(core::AppType app, const core::Provider& provider) override {
        if (auto r = refresh_live_backup_from_provider(service_.db(), app, provider); !r)
            return std::unexpected(as_error(r.error()));
        return {};
    }

private:
    ProxyService service_;
};

} // namespace

void fill_store_services(app_state::Services& s) {
    s.make_proxy_service = [](database::DatabasePtr db) -> std::shared_ptr<app_state::ProxyServiceHandle> {
        return std::make_shared<ServiceHandle>(std::move(db));
    };
}

} // namespace brindle::proxy_service
