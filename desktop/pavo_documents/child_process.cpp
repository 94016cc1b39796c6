/*
 * Runs a program to its end while gathering both output streams in memory. A child that exits
 * gives a result whatever its code; one that runs too long or writes too much is killed with its
 * group and reported by an exception.
 */
#include "pavo_documents/child_process.h"

#include <cerrno>
#include <system_error>

#include "pavo_documents/errors.h"
#include "pavo_process/collect.h"

namespace pavo_documents {

std::string decode_output(const std::string& bytes) {
    return pavo_process::decode_output(bytes);
}

ChildResult run_child(const std::vector<std::string>& argv,
                      const std::optional<std::map<std::string, std::string>>& env, double timeout_seconds,
                      const std::optional<OutputLimit>& output_limit) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program to run");
    pavo_process::ProcessOptions options;
    options.argv = argv;
    if (env) {
        // Set even for an empty map, which stays distinct from no environment given.
        options.env.emplace();
        for (const auto& [k, v] : *env) options.env->push_back(k + "=" + v);
    }
    // Without an environment of the caller's: the user's own, which git (the
    // skill repositories) needs for its credentials and proxies.
    options.env_base = pavo_process::EnvBase::inherited;
    pavo_process::StdioPipes pipes;
    pavo_process::pipe_output(options, pipes);
    auto process = pavo_process::OwnedProcess::spawn(options);

    pavo_process::CapturedOutput captured;
    bool over_limit = false;
    pavo_process::CollectOptions collect;
    collect.timeout = timeout_seconds;
    collect.tick_ms = 1000;
    collect.on_output = [&](int stream, std::string_view bytes) {
        (stream == 1 ? captured.out : captured.err).append(bytes);
        // Both streams share the limit, and reaching it exactly is allowed: with 100 bytes, 60 +
        // 40 goes on and 60 + 41 stops.
        over_limit = output_limit && captured.out.size() + captured.err.size() > output_limit->bytes;
        return !over_limit;
    };
    const auto end = pavo_process::collect_output(*process, pipes.stdout_fd, pipes.stderr_fd, collect);
    if (end == pavo_process::CollectEnd::exited) {
        ChildResult result;
        result.exit_code = pavo_process::shell_exit_code(process->wait_status().value_or(-1));
        // Decoded only once complete, since a chunk may end in the middle of a multibyte
        // character.
        result.stdout_text = decode_output(captured.out);
        result.stderr_text = decode_output(captured.err);
        return result;
    }
    // Comes before both throws, so neither exception leaves the child running.
    process->kill_group_and_wait();
    // The flag tells the limit apart; every other end is reported as a timeout.
    if (over_limit) throw DocumentLimitError(output_limit->message);
    throw ProcessTimeout("命令执行超时（" + std::to_string(static_cast<long long>(timeout_seconds)) + " 秒）：" +
                         argv[0]);
}

} // namespace pavo_documents
