// The user environment guard around the installer stages. On Windows a stage
// could change the persistent user value HERMES_GIT_BASH_PATH, which the
// install puts back afterwards. Here a stage cannot write a persistent user
// environment (children only get their own environment), so the saved state
// is always "absent" and the restore changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavo_runtime::installs::agents::hermes {

inline constexpr const char* HERMES_GUARDED_USER_VARIABLE = "HERMES_GIT_BASH_PATH";

struct UserEnvironmentState {
    bool existed = false;
    std::optional<std::string> value;
};

// Never raises.
UserEnvironmentState read_user_environment(std::string_view name);
// Never raises.
void restore_user_environment(std::string_view name, const UserEnvironmentState& state);

} // namespace pavo_runtime::installs::agents::hermes
