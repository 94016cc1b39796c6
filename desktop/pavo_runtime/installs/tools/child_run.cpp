/*
 * Starts the installers' child processes and waits for them: start_child turns a ChildSpec into
 * spawn options, and wait_child turns the child's end into a shell-style exit code or, on a
 * time-out, stops it through stop_child.
 */
#include "pavo_runtime/installs/tools/child_run.h"

#include "pavo_process/collect.h"

namespace pavo_runtime::installs::tools {

Child start_child(const ChildSpec& spec) {
    pavo_process::ProcessOptions options;
    options.argv = spec.argv;
    if (spec.env) {
        options.env.emplace();
        for (const auto& [k, v] : *spec.env) options.env->push_back(k + "=" + v);
    }
    // The installers' tools reach the network with the user's own settings.
    options.env_base = pavo_process::EnvBase::inherited;
    if (spec.cwd) options.cwd = *spec.cwd;
    options.stdin_stream = pavo_process::Stream::null_device();
    options.stdout_stream =
        spec.output_fd >= 0 ? pavo_process::Stream::descriptor(spec.output_fd) : pavo_process::Stream::null_device();
    options.stderr_stream = pavo_process::Stream::same_as_stdout();
    return pavo_process::OwnedProcess::spawn(options);
}

std::optional<int> wait_child(const Child& child, int timeout_seconds) {
    pavo_process::CollectOptions collect;
    // With 0 or less no time-out is set, so the wait lasts as long as the child does.
    if (timeout_seconds > 0) collect.timeout = timeout_seconds;
    collect.tick_ms = 10;
    // start_child sets up no pipes, so there is no output to read here, only an end to wait for.
    if (pavo_process::collect_output(*child, -1, -1, collect) != pavo_process::CollectEnd::exited) {
        stop_child(child);
        return std::nullopt;
    }
    return pavo_process::shell_exit_code(child->wait_status().value_or(-1));
}

void stop_child(const Child& child) {
    child->kill_group_and_wait();
}

} // namespace pavo_runtime::installs::tools
