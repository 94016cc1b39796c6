// The services every application state of the program is built with
// (provider, proxy), made once from the modules by name, and the program's
// start-up tasks. The command line and the terminal UI open their states
// through `open_state`.
#pragma once

#include "app_state/app_state.h"
#include "app_state/services.h"

namespace brindle::cli::startup {

// The proxy service and the provider service's steps of a state's creation.
const app_state::Services& state_services();
// `AppState::create` with the program's services.
error::Result<app_state::AppStatePtr> open_state();
// `AppState::open_snapshot` with the program's services.
error::Result<app_state::AppStatePtr> open_state_snapshot();
// Every start-up task the program runs when it opens the state.
app_state::StartupTasks startup_tasks();

} // namespace brindle::cli::startup
