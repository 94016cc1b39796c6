#include <tcl.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "tk/internal.h"
#include "tk/tk.h"
#include "tk/ui.h"

namespace {

// Tcl frees the event record with ckfree after the handler returns 1, so the
// record is allocated with ckalloc and owns the work through a plain pointer.
struct PostEvent {
    Tcl_Event header;
    std::function<void()>* fn;
};

std::mutex g_mutex; // guards g_accepting and g_thread together with queueing
bool g_accepting = false;
Tcl_ThreadId g_thread{};
std::atomic<bool> g_running{false};

// Work posted from another thread runs only where the loop services every
// kind of event. Tk turns loops of its own that service window events alone
// in the middle of its work: a text that scrolls waits there for the
// server's answer to its copy. Program code run there met Tk half-way
// through drawing, and code that drew at once took that answer first: the
// text waited for good. Such a loop leaves the post queued for the next.
int run_post(Tcl_Event* ev, int flags) {
    if ((flags & TCL_ALL_EVENTS) != TCL_ALL_EVENTS) return 0;
    auto* pe = reinterpret_cast<PostEvent*>(ev);
    std::function<void()>* fn = pe->fn;
    pe->fn = nullptr;
    if (fn && g_running.load()) {
        try {
            (*fn)();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[pavo-tk] posted work failed: %s\n", e.what());
        }
    }
    delete fn;
    return 1;
}

// Tcl_DeleteEvents filter: true for our posts (whose work is then freed here).
int is_post(Tcl_Event* ev, ClientData) {
    if (ev->proc != run_post) return 0;
    auto* pe = reinterpret_cast<PostEvent*>(ev);
    delete pe->fn;
    pe->fn = nullptr;
    return 1;
}

} // namespace

namespace tk::detail {

void dispatcher_start() {
    std::lock_guard lock(g_mutex);
    g_thread = Tcl_GetCurrentThread();
    g_accepting = true;
    g_running = true;
}

void dispatcher_stop() {
    {
        std::lock_guard lock(g_mutex);
        g_accepting = false;
        g_running = false;
    }
    // Free whatever is still queued on this (the UI) thread.
    Tcl_DeleteEvents(is_post, nullptr);
}

void on_interp_created() {
    dispatcher_start();
}
void on_interp_destroying() {
    dispatcher_stop();
}
void on_interp_destroyed() {
    handles_reset();
    timers_reset();
    commands_reset();
}

} // namespace tk::detail

namespace tk {

bool post(std::function<void()> fn) {
    std::lock_guard lock(g_mutex);
    if (!g_accepting) return false;
    auto* ev = reinterpret_cast<PostEvent*>(ckalloc(sizeof(PostEvent)));
    ev->header.proc = run_post;
    ev->header.nextPtr = nullptr;
    ev->fn = new std::function<void()>(std::move(fn));
    // Queued and alerted under the lock, so the UI thread cannot finish shutting
    // down between the check above and the queueing.
    Tcl_ThreadQueueEvent(g_thread, &ev->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(g_thread);
    return true;
}

bool post(const tk::Handle& widget, std::function<void()> fn) {
    return post([widget, fn = std::move(fn)] {
        if (widget.alive()) fn();
    });
}

} // namespace tk
