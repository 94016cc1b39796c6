// The terminal UI's worker threads step below the UI thread: a batch thread
// at the same nice value, named as top shows it, while the thread that
// started it keeps its own policy; a worker's own helper thread stays a batch
// thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "cli/tui/terminal/worker_thread.h"

using brindle::cli::tui::terminal::enter_worker_thread;

namespace {

using brindle::cli::tui::terminal::enter_worker_thread;

struct Priority {
    int policy = -1;
    int nice = 0;
    std::string name;
};

Priority this_thread() {
    Priority p;
    p.policy = sched_getscheduler(0);
    p.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    p.name = name;
    return p;
}

Priority in_worker(const std::string& name, bool nested) {
    Priority seen;
    std::thread([&] {
        enter_worker_thread(name);
        if (!nested) {
            seen = this_thread();
            return;
        }
        std::thread([&] {
            enter_worker_thread("helper");
            seen = this_thread();
        }).join();
    }).join();
    return seen;
}

} // namespace

TEST(WorkerThread, WorkersRunBelowTheUiThreadWhichKeepsItsPriority) {
    const Priority ui = this_thread();
    ASSERT_NE(ui.policy, SCHED_BATCH);
    const struct {
        const char* name;
        bool nested;
        const char* shown;
    } cases[] = {
        {"brindle-sessions", false, "brindle-session"}, // longer than a thread name holds
        {"brindle-job", false, "brindle-job"},
        {"brindle-app-data", true, "helper"}, // a worker's own thread
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Priority w = in_worker(c.name, c.nested);
        EXPECT_EQ(w.policy, SCHED_BATCH);
        EXPECT_EQ(w.nice, ui.nice);
        EXPECT_EQ(w.name, c.shown);
        const Priority after = this_thread();
        EXPECT_EQ(after.policy, ui.policy);
        EXPECT_EQ(after.nice, ui.nice);
    }
}
