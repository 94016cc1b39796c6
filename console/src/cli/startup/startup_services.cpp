#include "cli/startup/startup_services.h"

#include "proxy_service/hooks.h"
#include "services/provider/store_hooks.h"
#include "services/session_usage/session_usage.h"

namespace brindle::cli::startup {

const app_state::Services& state_services() {
    static const app_state::Services services = [] {
        app_state::Services s;
        services::provider::fill_store_services(s);
        proxy_service::fill_store_services(s);
        return s;
    }();
    return services;
}

error::Result<app_state::AppStatePtr> open_state() {
    return app_state::AppState::create(state_services());
}

error::Result<app_state::AppStatePtr> open_state_snapshot() {
    return app_state::AppState::open_snapshot(state_services());
}

app_state::StartupTasks startup_tasks() {
    app_state::StartupTasks tasks;
    services::provider::fill_startup_tasks(tasks);
    services::session_usage::fill_startup_tasks(tasks);
    return tasks;
}

} // namespace brindle::cli::startup
