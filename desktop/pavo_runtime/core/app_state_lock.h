// The one process-wide lock over the application state.
//
// The application state (sessions, messages, settings, runtime log) is a tree of
// shared values that the window thread and the worker threads read and change in
// place. Every writer holds this lock while it changes the tree, every reader that
// needs a consistent view (history selection, the save snapshot) holds it while it
// reads. It is re-entrant because a writer often calls helpers that lock again.
#pragma once

#include <chrono>
#include <mutex>

namespace pavo_runtime {

// The process-wide re-entrant application-state mutex.
std::recursive_mutex& app_state_mutex();

// Holds the application-state lock for its lifetime.
class AppStateLock {
public:
    AppStateLock();
    ~AppStateLock();
    AppStateLock(const AppStateLock&) = delete;
    AppStateLock& operator=(const AppStateLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> lock_;
    std::chrono::steady_clock::time_point since_{};
};

// Hold-time measurement for benchmarks: while on, the longest time any thread
// held the lock (outermost AppStateLock only) is recorded. Off by default;
// turning it on resets the record.
void measure_app_state_lock_holds(bool on);
struct AppStateLockHolds {
    std::chrono::nanoseconds longest;
    std::chrono::nanoseconds total;
    long long count;
};
AppStateLockHolds app_state_lock_holds();

} // namespace pavo_runtime
