// The installers' child processes: a bounded run that captures its output
// (the start checks), and a job's child whose output is read line by line
// with a cancel check per line (npm). Each child leads a process group of
// its own; on a cancel or a failure the whole group is stopped and waited
// for before the step returns, so nothing still writes into a staging
// folder that the caller removes next.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/text.h"

namespace pavo_runtime::installs::agents {

class InstallJob;

struct CapturedRun {
    int exit_code = 0;
    std::string out; // UTF-8, undecodable bytes replaced
    std::string err;
};

// Runs argv (env: the whole environment, nullopt inherits ours) and waits up
// to `timeout` seconds; throws InstallError when it cannot start and
// InstallTimeout when it overruns (the overrunning tree is stopped first).
CapturedRun capture_output(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env,
                           double timeout);

// Runs argv for `job`: registered with the job at once, standard output and
// standard error read as lines (CR, LF, CR LF end a line) and handed to
// `on_line` after job.check_cancelled(); returns the exit code. The job's
// registration is cleared on every way out.
// With `deadline`: once its seconds (from the start) are over, the child's
// whole group is killed and `fired` is set; the output read so far is handed
// on and the exit code returned as usual (never 0 for a killed child).
// With `on_tick`: called about every 200 ms while the child runs (a step that
// reports what the child wrote to disk meanwhile).
struct ChildDeadline {
    double seconds = 0;
    bool fired = false;
};
int run_job_child(InstallJob& job, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::function<void(const std::string& line)>& on_line, ChildDeadline* deadline = nullptr,
                  const std::function<void()>& on_tick = {});

// The environment of this process with `overrides` set (added or replaced).
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);
// $NAME of this process, "" when unset.
std::string env_value(const char* name);

// The last `count` of `lines`, one a line ("" when there are none): what a
// failed child said last.
std::string last_lines(const std::deque<std::string>& lines, std::size_t count);

// UTF-8 with every undecodable byte replaced by U+FFFD.
using pavo_base::lossy_utf8;

} // namespace pavo_runtime::installs::agents
