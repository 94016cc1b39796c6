// The Codex runtime's diagnostics: one "[pavo-runtime] <text>" line on
// standard output and an entry {"ts", "text"} in the signed-in account's
// "runtime_logs" (the last 300 are kept). Callers never pass a key: they log
// its fingerprint. Logging never fails its caller.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

inline constexpr std::size_t RUNTIME_LOG_LIMIT = 300;

void runtime_log(const std::string& text);

// Where entries go besides standard output: the window installs its state
// here. The state is the window thread's: an entry logged on any thread is
// handed over with `post` and appended there, then `save`d. Without `post`
// (a test with no window) it is appended on the calling thread.
struct RuntimeLogTarget {
    std::function<pavo_state::StateRef()> state;
    std::function<void()> save;
    std::function<void(std::function<void()>)> post;
};
void set_runtime_log_target(RuntimeLogTarget target);
bool has_runtime_log_target();

// Appends an entry to the state's runtime log (a shared handle: the caller's
// document changes; the log is made when missing or not a list) and keeps the
// last RUNTIME_LOG_LIMIT entries.
void append_runtime_log(pavo_state::StateRef state, const std::string& text, double ts);

} // namespace pavo_runtime::core
