// The last step of every agent child's environment: tools the program has
// installed for the agents (the agent browser) join it here. The tool
// installers set the step at start-up; until then nothing changes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pavo_runtime::core {

using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;
using ChildEnvironmentStep = std::function<void(ChildEnvironment&)>;

void set_child_environment_step(ChildEnvironmentStep step);
// Passes `env` (name, value entries in order) through the step.
void augment_child_environment(ChildEnvironment& env);
// The same for "NAME=value" entries.
void augment_child_environment(std::vector<std::string>& entries);

} // namespace pavo_runtime::core
