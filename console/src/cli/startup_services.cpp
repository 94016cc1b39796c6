#include "cli/startup_services.h"

#include "proxy_service/hooks.h"
#include "services/provider/store_hooks.h"
#include "services/session_usage/session_usage.h"

namespace brindle::cli {

void install_startup_services() {
    app_state::Services s;
    services::provider::fill_store_services(s);
    proxy_service::fill_store_services(s);
    app_state::install_services(std::move(s));
}

app_state::StartupTasks startup_tasks() {
    app_state::StartupTasks tasks;
    services::provider::fill_startup_tasks(tasks);
    services::session_usage::fill_startup_tasks(tasks);
    return tasks;
}

} // namespace brindle::cli
