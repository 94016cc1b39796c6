#include "cli/tui/terminal/worker_thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <string>

namespace brindle::cli::tui::terminal {

void enter_worker_thread(std::string_view name) {
    // Thread names hold 15 bytes and the terminating zero; a longer one is refused whole.
    const std::string shown(name.substr(0, 15));
    (void)pthread_setname_np(pthread_self(), shown.c_str());
#ifdef __linux__
    // On Linux the policy belongs to the calling thread alone; a thread
    // started by a worker has it already.
    if (sched_getscheduler(0) == SCHED_BATCH) return;
    sched_param none{};
    (void)sched_setscheduler(0, SCHED_BATCH, &none);
#endif
}

} // namespace brindle::cli::tui::terminal
