#include "cli/tui/worker_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace brindle::cli::tui {

void enter_worker_thread(std::string_view name) {
    // Thread names hold 15 bytes and the terminating zero; a longer one is refused whole.
    const std::string shown(name.substr(0, 15));
    (void)pthread_setname_np(pthread_self(), shown.c_str());
#ifdef __linux__
    // On Linux the policy and the nice value belong to the calling thread
    // alone. A thread started by a worker is lowered already.
    if (sched_getscheduler(0) == SCHED_BATCH) return;
    sched_param none{};
    (void)sched_setscheduler(0, SCHED_BATCH, &none);
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, std::min(19, nice + kWorkerNiceRaise));
#endif
}

} // namespace brindle::cli::tui
