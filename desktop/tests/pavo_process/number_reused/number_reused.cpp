// `number_reused`, run as the first process of a process-id namespace of its
// own (unshare -Urpf --mount-proc), where it may choose the next number the
// system hands out: an owned child ends and is reaped, its number goes to a
// process that is not ours and leads a group of its own, and every stop the
// old handle offers is tried on it. None may reach that process. Then a child
// that leaves a process in its group: the group stop of its handle ends it,
// and once that process is gone and the group's number is handed out again,
// the handle reaches nothing either. Exits 0 when all held, else says what
// did not on standard error.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pavo_process/collect.h"
#include "pavo_process/owned_process.h"
#include "pavo_process/process_tree.h"

using namespace pavo_process;

namespace {

int failures = 0;

void check(bool held, const char* what) {
    if (held) return;
    std::fprintf(stderr, "not held: %s\n", what);
    ++failures;
}

// Makes `number` the next process id the namespace hands out.
bool next_number_is(pid_t number) {
    std::ofstream out("/proc/sys/kernel/ns_last_pid");
    out << number - 1;
    out.close();
    return static_cast<bool>(out);
}

// A process that is not ours in any sense the handle knows: `sleep 600`,
// leader of a group of its own, started with the number `number`.
pid_t stranger_with(pid_t number) {
    if (!next_number_is(number)) return -1;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, "sleep", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return failed ? -1 : pid;
}

// True when `pid`, which ends only when signalled, is still running half a
// second on: a signal sent to it has ended it by then.
bool still_runs(pid_t pid) {
    for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != 0) return false;
        ::usleep(10'000);
    }
    return true;
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Every stop the handle offers, on a child that has been reaped.
void stop_every_way(const std::shared_ptr<OwnedProcess>& ended) {
    check(!ended->signal_group(SIGKILL), "the group stop of an ended child reports a signalled group");
    check(ended->tree().empty(), "an ended child's tree lists a process");
    ended->kill();
    ended->terminate();
    ended->kill_group_and_wait();
    terminate_owned_process(ended, 0.1);
    terminate_owned_process_nowait(ended);
    signal_tree(*ended, SIGKILL);
}

// Hands the number of `ended` (reaped, its group gone) to a stranger, tries
// every stop of the handle and checks that the stranger still runs. False
// when the system did not hand the number out again.
bool stranger_outlives_every_stop(const std::shared_ptr<OwnedProcess>& ended, const char* what) {
    const pid_t stranger = stranger_with(ended->pid());
    if (stranger != ended->pid()) {
        std::fprintf(stderr, "the number %d was not handed out again (got %d)\n", static_cast<int>(ended->pid()),
                     static_cast<int>(stranger));
        return false;
    }
    stop_every_way(ended);
    check(still_runs(stranger), what);
    end(stranger);
    return true;
}

} // namespace

int main() {
    if (::getpid() != 1) {
        std::fprintf(stderr, "run me as the first process of a namespace of my own\n");
        return 64;
    }
    // A child that ends at once: reaped, its number free.
    auto ended = OwnedProcess::spawn({.argv = {"true"}});
    check(ended->wait() == 0, "the child ended with 0");
    if (!stranger_outlives_every_stop(ended, "the process that took the ended child's number was stopped")) return 2;

    // A child that leaves a process in its group when it ends.
    StdioPipes pipes;
    auto leaving = OwnedProcess::spawn({.argv = {"sh", "-c", "sleep 600 >/dev/null & echo $!"},
                                        .pipes = &pipes,
                                        .stdin_stream = Stream::null_device(),
                                        .stderr_stream = Stream::null_device()});
    CapturedOutput out;
    CollectOptions collect;
    collect.on_output = keep_into(out);
    collect.stop_at_exit = true;
    check(collect_output(*leaving, pipes.stdout_fd, -1, collect) == CollectEnd::exited, "the child ended");
    leaving->wait();
    const pid_t left = std::atoi(out.out.c_str());
    check(left > 0 && ::getpgid(left) == leaving->pid(), "the child left a process in its group");
    check(leaving->tree().size() == 1 && leaving->tree().front().pid == left, "the tree is what the child left");
    leaving->kill_group_and_wait();
    // The process left is the init's child here (this program's): reaped below.
    int status = 0;
    check(::waitpid(left, &status, 0) == left && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
          "what the child left in its group was stopped with the group");
    // The group is gone with it: its number may be anybody's now.
    if (!stranger_outlives_every_stop(leaving, "the process that took the emptied group's number was stopped"))
        return 2;
    return failures == 0 ? 0 : 1;
}
