// Connects the application state to the services built around it (provider,
// proxy, prompts, skills, the Claude plugin) once per process, before any
// command opens the state.
#pragma once

namespace brindle::cli {

void install_startup_services();

} // namespace brindle::cli
