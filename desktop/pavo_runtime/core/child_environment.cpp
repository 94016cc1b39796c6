/*
 * Keeps one replaceable step behind a mutex and runs it over a child's environment; the string
 * form splits its entries into pairs, runs the same step and joins them again.
 */
#include "pavo_runtime/core/child_environment.h"

#include <mutex>

namespace pavo_runtime::core {
namespace {

std::mutex& step_mutex() {
    static std::mutex m;
    return m;
}
ChildEnvironmentStep& step() {
    static ChildEnvironmentStep s;
    return s;
}

} // namespace

void set_child_environment_step(ChildEnvironmentStep s) {
    std::lock_guard lock(step_mutex());
    step() = std::move(s);
}

void augment_child_environment(ChildEnvironment& env) {
    ChildEnvironmentStep s;
    {
        std::lock_guard lock(step_mutex());
        s = step();
    }
    // Runs on a copy outside the mutex, so a step may itself set a new step without deadlocking.
    if (s) s(env);
}

void augment_child_environment(std::vector<std::string>& entries) {
    ChildEnvironment env;
    for (const std::string& e : entries) {
        size_t eq = e.find('=');
        env.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
    }
    augment_child_environment(env);
    entries.clear();
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
}

} // namespace pavo_runtime::core
