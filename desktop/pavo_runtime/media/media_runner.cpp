/*
 * Runs one program to its end: spawns it as an owned process, collects its output through pipes if
 * asked, and turns the result into exit code and text. A failed start or a passed time limit
 * leaves as an exception, whereas a non-zero exit code is returned for the caller to judge.
 */
#include "pavo_runtime/media/media_runner.h"

#include <cstring>
#include <system_error>

#include "pavo_base/text.h"
#include "pavo_process/collect.h"

namespace pavo_runtime::media::local {

std::string decode_output(const std::string& bytes) {
    return pavo_process::decode_output(bytes);
}

CompletedProcess run_program(const std::vector<std::string>& command, const RunOptions& options) {
    // The error texts below use command.front(), which needs at least one element.
    if (command.empty()) throw RunnerError("没有要运行的程序。");
    pavo_process::ProcessOptions spawn;
    spawn.argv = command;
    // FFmpeg and ffprobe need nothing of ours beyond the allow-list.
    spawn.env_base = pavo_process::EnvBase::allow_list;
    pavo_process::StdioPipes pipes;
    if (options.capture_output) pavo_process::pipe_output(spawn, pipes);
    std::shared_ptr<pavo_process::OwnedProcess> process;
    try {
        process = pavo_process::OwnedProcess::spawn(spawn);
    } catch (const std::system_error& e) {
        throw RunnerError("无法启动 " + command.front() + "：" + std::strerror(e.code().value()));
    }
    pavo_process::CapturedOutput captured;
    pavo_process::CollectOptions collect;
    collect.timeout = options.timeout;
    collect.tick_ms = 50;
    // A grandchild that keeps the pipes open does not hold the run.
    collect.stop_at_exit = true;
    collect.on_output = pavo_process::keep_into(captured);
    // Every end other than a normal exit is handled as the time-out, and the group is killed and
    // waited for before the throw, so the caller never gets the exception while the program still
    // runs.
    if (pavo_process::collect_output(*process, pipes.stdout_fd, pipes.stderr_fd, collect) !=
        pavo_process::CollectEnd::exited) {
        process->kill_group_and_wait();
        throw RunnerTimeout(command.front() + " 运行超过 " + pavo_base::float_repr(*options.timeout) +
                            " 秒，已被终止。");
    }
    CompletedProcess result;
    result.args = command;
    result.returncode = process->poll().value_or(-1);
    // Decoding waits for the complete bytes, so a multi-byte character split between two reads
    // stays whole.
    result.stdout_text = decode_output(captured.out);
    result.stderr_text = decode_output(captured.err);
    return result;
}

} // namespace pavo_runtime::media::local
