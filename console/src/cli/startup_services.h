// Connects the application state to the services built around it (provider,
// proxy, usage) once per process, before any command opens the state, and
// builds the program's start-up tasks.
#pragma once

#include "app_state/services.h"

namespace brindle::cli {

void install_startup_services();
// Every start-up task the program runs when it opens the state.
app_state::StartupTasks startup_tasks();

} // namespace brindle::cli
