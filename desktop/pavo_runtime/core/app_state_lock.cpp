/*
 * Provides the process-wide state lock and optional timing of how long it is held. Each
 * AppStateLock takes the shared mutex and raises a per-thread depth, so only the outermost guard
 * on a thread records a hold, into atomic counters that can be read without the mutex.
 */
#include "pavo_runtime/core/app_state_lock.h"

#include <atomic>

namespace pavo_runtime {

namespace {
std::atomic<bool> g_measuring{false};
std::atomic<long long> g_longest_ns{0};
std::atomic<long long> g_total_ns{0};
std::atomic<long long> g_holds{0};
thread_local int tl_depth = 0;
} // namespace

std::recursive_mutex& app_state_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

AppStateLock::AppStateLock() : lock_(app_state_mutex()) {
    if (tl_depth++ == 0 && g_measuring.load(std::memory_order_relaxed)) since_ = std::chrono::steady_clock::now();
}

AppStateLock::~AppStateLock() {
    if (--tl_depth == 0 && since_ != std::chrono::steady_clock::time_point{}) {
        const long long held =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since_).count();
        g_total_ns.fetch_add(held, std::memory_order_relaxed);
        g_holds.fetch_add(1, std::memory_order_relaxed);
        long long seen = g_longest_ns.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once held is stored or a hold at least
        // as long is already recorded.
        while (held > seen && !g_longest_ns.compare_exchange_weak(seen, held, std::memory_order_relaxed)) {}
    }
}

void measure_app_state_lock_holds(bool on) {
    g_longest_ns.store(0);
    g_total_ns.store(0);
    g_holds.store(0);
    g_measuring.store(on);
}

AppStateLockHolds app_state_lock_holds() {
    return {std::chrono::nanoseconds(g_longest_ns.load()), std::chrono::nanoseconds(g_total_ns.load()), g_holds.load()};
}

} // namespace pavo_runtime
