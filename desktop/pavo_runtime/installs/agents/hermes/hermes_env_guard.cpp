#include "pavo_runtime/installs/agents/hermes/hermes_env_guard.h"

namespace pavo_runtime::installs::agents::hermes {

UserEnvironmentState read_user_environment(std::string_view) {
    return {}; // no persistent user environment that a stage could change
}

void restore_user_environment(std::string_view, const UserEnvironmentState&) {}

} // namespace pavo_runtime::installs::agents::hermes
