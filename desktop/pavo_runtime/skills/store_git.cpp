/*
 * Finds a usable Git program and runs child processes for the skill store. ensure_git_exe searches
 * through find_git_exe, and when that finds nothing it runs the bootstrap script and searches
 * again. run_git swaps in the program and goes through run_process, which turns output into
 * progress lines; run_git_quiet collects the output and returns it as text. Both end in
 * spawn_and_read, which ends the child's process group on a normal end, a timeout or an exception.
 * A non-zero exit reaches callers as ProcessError.
 */
#include "pavo_runtime/skills/store_git.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"
#include "pavo_process/collect.h"
#include "pavo_runtime/skills/git_report.h"
#include "pavo_runtime/skills/repository.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_data/data_paths.h"

namespace fs = std::filesystem;

namespace pavo_runtime::skills {
namespace {

struct RunResult {
    int exit_code = 0;
    bool timed_out = false;
};

// Starts `cmd` in a process group of its own with standard error merged into
// standard output, hands each raw chunk to `on_chunk`, and waits (at most
// `timeout` seconds when given; then the group is killed). `watch` is called
// at every wake-up; what it throws ends the run.
RunResult spawn_and_read(const std::vector<std::string>& cmd, const fs::path& cwd,
                         const std::function<void(std::string_view)>& on_chunk, std::optional<double> timeout,
                         const RunWatch& watch = {}, const pavo_process::EnvSettings& env = {}) {
    pavo_process::ProcessOptions options;
    options.argv = cmd;
    options.cwd = cwd;
    // The user's git setup (credentials, proxies, SSH agent) on purpose, never
    // prompting for a password.
    options.env_base = pavo_process::EnvBase::inherited;
    // Git's messages in its own words: the failure kind is read from them.
    options.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C.UTF-8"}};
    options.env_set.insert(options.env_set.end(), env.begin(), env.end());
    pavo_process::StdioPipes pipes;
    pavo_process::pipe_output(options, pipes);
    // With both streams in one pipe a single descriptor is read below, and -1 is passed in place
    // of a second.
    options.stderr_stream = pavo_process::Stream::same_as_stdout();
    auto process = pavo_process::OwnedProcess::spawn(options);
    pavo_process::CollectOptions collect;
    collect.timeout = timeout;
    collect.on_tick = watch;
    collect.on_output = [&](int, std::string_view bytes) {
        if (!bytes.empty()) on_chunk(bytes);
        return true;
    };
    RunResult result;
    try {
        result.timed_out =
            pavo_process::collect_output(*process, pipes.stdout_fd, -1, collect) == pavo_process::CollectEnd::timed_out;
    } catch (...) {
        // An exception from the watch or from on_chunk lands here; the group is ended before it
        // travels on, so no git keeps writing into a folder the caller is about to remove.
        process->kill_group_and_wait();
        throw;
    }
    // Whatever the child left running in its group goes with it.
    process->kill_group_and_wait();
    result.exit_code = pavo_process::shell_exit_code(process->wait_status().value_or(-1));
    return result;
}

// A candidate with a slash counts as a path and must exist as given. A bare name such as "git" is
// tried against the current folder first and then looked up on PATH.
bool exists_or_on_path(const std::string& candidate) {
    std::error_code ec;
    if (fs::exists(fs::path(candidate), ec)) return true;
    if (candidate.find('/') != std::string::npos) return false;
    return pavo_runtime::skills::find_on_path(candidate).has_value();
}

} // namespace

fs::path local_git_exe(const StoreSettings& store) {
    return store.folders.app_dir / "runtime" / "tools" / "git" / "bin" / "git";
}

fs::path per_user_git_exe() {
    const fs::path data = pavo_data::local_appdata();
    return data.empty() ? fs::path() : data / "Pavo" / "tools" / "git" / "bin" / "git";
}

fs::path git_bootstrap(const StoreSettings& store) {
    return store.folders.app_dir / "install" / "ensure_pavo_git.sh";
}

std::optional<std::string> system_git_exe() {
    try {
        auto found = pavo_runtime::skills::find_on_path("git");
        if (found) return found->string();
    } catch (const fs::filesystem_error&) {
        // An unreadable PATH entry: no git on PATH, as far as discovery is concerned.
    }
    return std::nullopt;
}

// The order of the list is the order of preference, and the first candidate that exists wins. A
// PAVO_GIT_EXE that names nothing existing is passed over, not reported. Existence is the whole
// test: the program is not started here.
std::optional<std::string> find_git_exe(const StoreSettings& store) {
    std::vector<std::optional<std::string>> candidates;
    if (const char* env = std::getenv("PAVO_GIT_EXE")) candidates.emplace_back(env);
    candidates.emplace_back(local_git_exe(store).string());
    if (const fs::path own = per_user_git_exe(); !own.empty()) candidates.emplace_back(own.string());
    candidates.push_back(system_git_exe());
    for (const auto& candidate : candidates) {
        if (!candidate || candidate->empty()) continue;
        try {
            if (exists_or_on_path(*candidate)) return candidate;
        } catch (const fs::filesystem_error&) {
            // An unreadable or malformed candidate: the next one is tried.
        }
    }
    return std::nullopt;
}

std::string ensure_git_exe(const StoreSettings& store, const LineCallback& on_line) {
    if (auto found = find_git_exe(store)) return *found;
    if (on_line) on_line("Installing portable Git environment ...");
    const fs::path script = git_bootstrap(store);
    if (!fs::exists(script))
        throw pavo_base::NotFoundError("Git is not installed and install/ensure_pavo_git.sh is missing");
    const auto shell = pavo_runtime::skills::find_on_path("sh");
    if (!shell) throw pavo_base::NotFoundError("Git is not installed and sh is not available");
    // A non-zero exit leaves as ProcessError. After a zero one the search is repeated, since the
    // path has to come from find_git_exe.
    run_process({shell->string(), script.string(), "-AppDir", store.folders.app_dir.string()}, {}, on_line);
    if (auto found = find_git_exe(store)) return *found;
    throw pavo_base::NotFoundError("Git environment installation finished but git was not found");
}

// No time limit applies here, since a clone may take long; the watch is the way to end a run
// early.
void run_process(const std::vector<std::string>& cmd, const fs::path& cwd, const LineCallback& on_line,
                 const RunWatch& watch, const pavo_process::EnvSettings& env) {
    GitReport output(on_line);
    const RunResult result = spawn_and_read(
        cmd, cwd, [&](std::string_view chunk) { output.feed(chunk); }, std::nullopt, watch, env);
    output.finish();
    if (result.exit_code != 0) {
        const std::string last = output.failure();
        if (last.empty()) throw ProcessError("process failed, exit code " + std::to_string(result.exit_code));
        throw ProcessError(last);
    }
}

void run_git(const StoreSettings& store, const std::vector<std::string>& cmd, const fs::path& cwd,
             const LineCallback& on_line, const std::string& git_exe, const RunWatch& watch,
             const pavo_process::EnvSettings& env) {
    if (cmd.empty()) throw pavo_base::ArgumentError("empty git command");
    const std::string program = git_exe.empty() ? ensure_git_exe(store, on_line) : git_exe;
    std::vector<std::string> copy = cmd;
    if (copy.front() == "git") copy.front() = program;
    run_process(copy, cwd, on_line, watch, env);
}

std::string run_git_quiet(const std::vector<std::string>& args, const std::string& git_exe, double timeout,
                          const RunWatch& watch, const pavo_process::EnvSettings& env) {
    std::vector<std::string> copy = args;
    if (copy.empty()) throw pavo_base::ArgumentError("empty git command");
    if (copy.front() == "git") copy.front() = git_exe;
    std::string output;
    const RunResult result = spawn_and_read(
        copy, {},
        [&](std::string_view chunk) {
            // Keeps what still fits. With 1048000 bytes held, a 4096-byte chunk adds 576; once
            // 1048576 are held it adds none, and the min keeps the unsigned subtraction from
            // wrapping. The pipe is still drained, so git does not block on a full one.
            output.append(chunk.substr(0, MAX_QUIET_OUTPUT_BYTES - std::min(output.size(), MAX_QUIET_OUTPUT_BYTES)));
        },
        timeout, watch, env);
    // Tested before the exit code, because the code of a child killed for time says nothing about
    // the query.
    if (result.timed_out)
        throw ProcessTimeoutError("git command timed out after " + pavo_base::float_repr(timeout) +
                                  " seconds: " + copy.front());
    const std::string text = std::string(pavo_base::strip(pavo_documents::decode_output(output)));
    if (result.exit_code != 0) {
        const std::string message = text.empty() ? "git command failed" : text;
        // The last 600 characters are kept, where git usually states the reason.
        throw ProcessError(std::string(pavo_base::cp_slice(message, -600)));
    }
    return text;
}

RunWatch both_watches(RunWatch first, RunWatch second) {
    // With one side empty the other is returned as it is, so two empty watches give an empty one,
    // which callers can still test. In the combined watch an exception from first keeps second
    // from running.
    if (!first) return second;
    if (!second) return first;
    return [first = std::move(first), second = std::move(second)] {
        first();
        second();
    };
}

} // namespace pavo_runtime::skills
