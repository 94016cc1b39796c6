// Finds the processes a test started that are still running, however deep
// they were started and wherever they were reparented.
//
// While the watch lives, every process started from this test carries a
// variable of its own in its environment (children inherit it, agents and the
// servers they start included); besides, every descendant of this test
// process that was not there when the watch began counts. Zombies count as
// ended. The destructor kills (SIGKILL) whatever it still finds, so a failing
// test leaves nothing behind either.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "testing/temp_env.h"

namespace testing_support {

class StartedProcesses {
public:
    StartedProcesses();
    ~StartedProcesses();
    StartedProcesses(const StartedProcesses&) = delete;
    StartedProcesses& operator=(const StartedProcesses&) = delete;

    // The processes of this test still running now.
    std::vector<pid_t> running() const;
    // Waits up to `limit` for them to end; describes each one left as
    // "<pid> <name>: <command line>".
    std::vector<std::string> survivors(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    std::string mark_;
    std::set<pid_t> before_;
    ScopedEnv env_;
};

// "<pid> <name>: <command line>" of a live process ("" when it is gone).
std::string describe_process(pid_t pid);

// The value of the variable `name` in the environment a live process was
// started with ("" when it has none or is gone): what the process itself was
// handed, read as any observer of this user could.
std::string environment_value(pid_t pid, const std::string& name);

} // namespace testing_support
