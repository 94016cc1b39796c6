// The store's creation steps and start-up tasks that this service provides,
// set into the values the program's entry builds (other subsystems fill in
// their own members).
#pragma once

#include "app_state/services.h"

namespace brindle::services::provider {

void fill_store_services(app_state::Services& services);
void fill_startup_tasks(app_state::StartupTasks& tasks);

} // namespace brindle::services::provider
