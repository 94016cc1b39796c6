#include "pavo_runtime/installs/agents/hermes/hermes_env_guard.h"

namespace pavo_runtime::installs::agents::hermes {

UserEnvironmentState read_user_environment(std::string_view) {
    return {}; // no persistent user environment that a stage could change
}

void restore_user_environment(std::string_view, const UserEnvironmentState&) {}

pavo_base::Dict user_environment_record(std::string_view name, const UserEnvironmentState& state) {
    return pavo_base::Dict{{"name", std::string(name)},
                           {"existed", state.existed},
                           {"value", state.value ? pavo_base::Value(*state.value) : pavo_base::Value()},
                           {"persistent_store", "absent"}};
}

} // namespace pavo_runtime::installs::agents::hermes
