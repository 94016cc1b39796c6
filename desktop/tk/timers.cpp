#include "tk/timers.h"

#include <tcl.h>

#include <cstdio>
#include <unordered_map>

#include "tk/internal.h"
#include "tk/tk.h"

namespace tk {

namespace {

struct Timer {
    std::function<void()> fn;
    Tcl_TimerToken token = nullptr; // null for idle calls
};

TimerId g_next = 0;
std::unordered_map<TimerId, Timer> g_timers;

void fire(ClientData cd) {
    auto id = static_cast<TimerId>(reinterpret_cast<std::uintptr_t>(cd));
    auto it = g_timers.find(id);
    if (it == g_timers.end()) return;
    auto fn = std::move(it->second.fn);
    g_timers.erase(it);
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[pavo-tk] timer callback failed: %s\n", e.what());
    }
}

ClientData as_client_data(TimerId id) {
    return reinterpret_cast<ClientData>(static_cast<std::uintptr_t>(id));
}

} // namespace

TimerId after(int ms, std::function<void()> fn) {
    interp();
    TimerId id = ++g_next;
    Timer t;
    t.fn = std::move(fn);
    t.token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, fire, as_client_data(id));
    g_timers.emplace(id, std::move(t));
    return id;
}

TimerId after_idle(std::function<void()> fn) {
    interp();
    TimerId id = ++g_next;
    g_timers.emplace(id, Timer{std::move(fn), nullptr});
    Tcl_DoWhenIdle(fire, as_client_data(id));
    return id;
}

void after_cancel(TimerId id) {
    auto it = g_timers.find(id);
    if (it == g_timers.end()) return;
    if (it->second.token) Tcl_DeleteTimerHandler(it->second.token);
    else Tcl_CancelIdleCall(fire, as_client_data(id));
    g_timers.erase(it);
}

bool timer_pending(TimerId id) {
    return g_timers.count(id) != 0;
}

namespace detail {
void timers_reset() {
    for (auto& [id, t] : g_timers) {
        if (t.token) Tcl_DeleteTimerHandler(t.token);
        else Tcl_CancelIdleCall(fire, as_client_data(id));
    }
    g_timers.clear();
}
} // namespace detail

} // namespace tk
