#include "proxy_service/hooks.h"

#include "proxy_service/failover_live.h"
#include "proxy_service/hot_switch.h"
#include "proxy_service/serve.h"
#include "proxy_service/service.h"
#include "proxy_service/takeover.h"
#include "app_state/app_state.h"

namespace brindle::proxy_service {

namespace {

core::CoreError as_error(const std::string& text) {
    return error::message_error(text);
}

// Synchronous callers (the store start-up, the provider service, the terminal
// UI) ask through the proxy service's helper thread.
template <class T>
error::Result<T> blocking(const std::function<Expected<T>()>& operation) {
    auto r = run_blocking<T>(operation);
    if (!r) return std::unexpected(as_error(r.error()));
    return std::move(*r);
}

class ServiceHandle : public app_state::ProxyServiceHandle {
public:
    explicit ServiceHandle(database::DatabasePtr db) : service_(std::move(db)) {}

    // The store start-up's clean-up (an unreadable record goes), then whether a
    // recorded run is still alive.
    error::Result<bool> has_live_runtime_session() override {
        if (auto cleaned = cleanup_runtime_sessions_blocking(service_.db()); !cleaned)
            return std::unexpected(as_error(cleaned.error()));
        return blocking<bool>([this]() -> Expected<bool> {
            for (const auto& session : load_runtime_sessions(service_.db(), false))
                if (runtime_session_alive(session)) return true;
            return false;
        });
    }
    error::Result<bool> running() override {
        return blocking<bool>([this]() -> Expected<bool> { return service_.status(true).running; });
    }
    error::Status recover_takeovers() override {
        auto done = run_blocking([this] { return reconcile_takeovers(service_.db_ptr()); });
        if (!done) return std::unexpected(as_error(done.error()));
        return {};
    }
    bool live_config_taken_over(core::AppType app) override { return proxy_service::live_config_taken_over(app); }
    error::Result<bool> takeover_active(core::AppType app) override {
        if (!is_takeover_app(app)) return false;
        return blocking<bool>([&]() -> Expected<bool> { return app_takeover_active(service_.db(), app); });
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
