/*
 * Runs child programs for install steps, either capturing their whole output under a time limit or
 * handing it on line by line for a job. Both ways begin in start(), read through collect_output
 * and call terminate_owned_process on success as well as on failure, so nothing the child left in
 * its group outlives the step. The remaining functions prepare environments and shorten output for
 * error texts.
 */
#include "pavo_runtime/installs/agents/child_runner.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "pavo_base/text.h"
#include "pavo_process/collect.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/installs/agents/install_job.h"

namespace pavo_runtime::installs::agents {

using pavo_process::OwnedProcess;
using pavo_process::StdioPipes;
using Clock = std::chrono::steady_clock;

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string last_lines(const std::deque<std::string>& lines, std::size_t count) {
    std::string out;
    // With 10 lines and a count of 4 the loop begins at index 6. The sizes are compared first
    // because the unsigned subtraction would wrap when there are fewer lines than asked for.
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += (out.empty() ? "" : "\n") + lines[i];
    return out;
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
    return pavo_process::environment_from(pavo_process::EnvBase::inherited, overrides);
}

namespace {

// The child's output and errors as pipes, its input the null device.
std::shared_ptr<OwnedProcess> start(const std::vector<std::string>& argv,
                                    const std::optional<std::vector<std::string>>& env, StdioPipes& pipes) {
    pavo_process::ProcessOptions options;
    options.argv = argv;
    options.env = env;
    // Without an environment of the caller's: the installers' tools (npm, uv,
    // python) get the user's own, with its registries and proxies, on purpose.
    options.env_base = pavo_process::EnvBase::inherited;
    pavo_process::pipe_output(options, pipes);
    return OwnedProcess::spawn(options);
}

std::string overrun(double timeout) {
    // The cast drops the fraction: 20.0 reads as 20 and 1.9 as 1.
    return "超过 " + std::to_string(static_cast<long long>(timeout)) + " 秒仍未结束";
}

} // namespace

CapturedRun capture_output(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env,
                           double timeout) {
    StdioPipes pipes;
    std::shared_ptr<OwnedProcess> process;
    try {
        process = start(argv, env, pipes);
    } catch (const std::exception& e) {
        throw InstallError(std::string("无法启动程序：") + e.what());
    }
    pavo_process::CapturedOutput raw;
    pavo_process::CollectOptions collect;
    collect.timeout = timeout;
    collect.on_output = pavo_process::keep_into(raw, 1u << 20);
    // Every end other than a normal exit is reported as an overrun, and the tree is stopped before
    // the exception leaves.
    if (pavo_process::collect_output(*process, pipes.stdout_fd, pipes.stderr_fd, collect) !=
        pavo_process::CollectEnd::exited) {
        pavo_process::terminate_owned_process(process);
        throw InstallTimeout(overrun(timeout));
    }
    CapturedRun run;
    // Without an exit status the code becomes -1, so it cannot pass for success.
    run.exit_code = process->poll().value_or(-1);
    pavo_process::terminate_owned_process(process); // anything it left in its group
    run.out = lossy_utf8(raw.out);
    run.err = lossy_utf8(raw.err);
    return run;
}

int run_job_child(InstallJob& job, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::function<void(const std::string& line)>& on_line, ChildDeadline* deadline,
                  const std::function<void()>& on_tick) {
    StdioPipes pipes;
    auto process = start(argv, env, pipes);
    // Registered before the first read, so the job holds the process for as long as its output is
    // collected.
    job.set_process(process);
    // Without a deadline this is simply the present moment; check_deadline returns on the null
    // pointer before comparing it.
    const auto ends = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(deadline ? deadline->seconds : 0.0));
    auto check_deadline = [&] {
        if (!deadline || deadline->fired || Clock::now() < ends) return;
        // Set before the kill, so later ticks do not signal the group again and the caller can
        // tell an overrun from an ordinary failure.
        deadline->fired = true;
        process->signal_group(SIGKILL); // the group: what it started too
    };
    // One unfinished line for each stream (1 and 2, hence the index minus one), so parts of
    // standard output and standard error never mix in a line.
    std::string pending[2];
    auto emit = [&](int stream, std::string_view bytes) {
        std::string& rest = pending[stream - 1];
        if (bytes.empty()) { // the stream ended: its last line
            if (!rest.empty()) {
                std::string line = lossy_utf8(rest);
                rest.clear();
                job.check_cancelled();
                on_line(line);
            }
            return true;
        }
        // Bytes are gathered first and decoded only as whole lines, so a character split between
        // two reads is not damaged. For "ab\r\ncd" the loop hands on "ab", skips the LF and sets
        // start to 4; "cd" waits for more bytes or the end of the stream. Blank lines are handed
        // on as empty strings.
        rest.append(bytes);
        std::size_t start = 0;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != '\n' && rest[i] != '\r') continue;
            std::string line = lossy_utf8(std::string_view(rest).substr(start, i - start));
            if (rest[i] == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n') ++i;
            start = i + 1;
            job.check_cancelled();
            on_line(line);
        }
        rest.erase(0, start);
        // A child that never ends its line keeps only the last 1,048,576 bytes here, which bounds
        // the memory used.
        if (rest.size() > (1u << 20)) rest.erase(0, rest.size() - (1u << 20));
        return true;
    };
    try {
        pavo_process::CollectOptions collect;
        collect.on_output = emit;
        // The deadline is tested on ticks rather than on output, so it also catches a silent
        // child, roughly within one tick of 200 ms.
        collect.on_tick = [&] {
            check_deadline();
            if (on_tick) on_tick();
        };
        collect.tick_ms = 200;
        pavo_process::collect_output(*process, pipes.stdout_fd, pipes.stderr_fd, collect);
        const int code = process->poll().value_or(-1);
        pavo_process::terminate_owned_process(process); // stragglers of its group
        job.set_process(nullptr);
        return code;
    } catch (...) {
        // Reached when a cancel check, on_line or on_tick throws. The tree is ended before the job
        // lets go of the process, and the exception goes on unchanged.
        pavo_process::terminate_owned_process(process); // the whole tree, waited for
        job.set_process(nullptr);
        throw;
    }
}

} // namespace pavo_runtime::installs::agents
