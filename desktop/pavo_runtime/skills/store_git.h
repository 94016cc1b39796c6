// The skill store's Git: finding a Git program (the user's PAVO_GIT_EXE, the
// program's private copy, PATH), the bootstrap script that provides one when
// none is found, and two runners: a streaming one whose output lines are
// reported as progress (clones), and a quiet one with a time limit (short
// queries). Both run without a shell, with GIT_TERMINAL_PROMPT=0, so a
// repository that asks for a password fails instead of waiting forever.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_process/environment.h"
#include "pavo_runtime/skills/store_settings.h"

namespace pavo_runtime::skills {

using LineCallback = std::function<void(const std::string&)>;
// Called while a run goes on (at least every 100 ms). An exception thrown
// from it ends the run: the child's whole process group is killed and the
// exception reaches the runner's caller.
using RunWatch = std::function<void()>;
// A watch that runs `first`, then `second` (either may be empty): a stop and a
// size bound watched over one git run.
RunWatch both_watches(RunWatch first, RunWatch second);

inline constexpr double SKILL_UPDATE_GIT_TIMEOUT_SECONDS = 180;

// A child that ended with a non-zero exit code; the text says why (for git,
// its last line).
class ProcessError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};
class ProcessTimeoutError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// <program>/runtime/tools/git/bin/git and <program>/install/ensure_pavo_git.sh.
std::filesystem::path local_git_exe(const StoreSettings& store);
// The user's own Git, <local app data>/Pavo/tools/git/bin/git: tried after
// the program's and before the one on PATH.
std::filesystem::path per_user_git_exe();
std::filesystem::path git_bootstrap(const StoreSettings& store);

std::optional<std::string> system_git_exe();
std::optional<std::string> find_git_exe(const StoreSettings& store);
// A usable Git, running the bootstrap script when none is found.
std::string ensure_git_exe(const StoreSettings& store, const LineCallback& on_line = {});

// Runs `cmd` to its end, each trimmed non-empty line of its merged output to
// `on_line`; ProcessError with the last line on a non-zero exit. `env` is
// set over the inherited environment.
void run_process(const std::vector<std::string>& cmd, const std::filesystem::path& cwd = {},
                 const LineCallback& on_line = {}, const RunWatch& watch = {},
                 const pavo_process::EnvSettings& env = {});
// A first element "git" stands for the Git program.
void run_git(const StoreSettings& store, const std::vector<std::string>& cmd, const std::filesystem::path& cwd = {},
             const LineCallback& on_line = {}, const std::string& git_exe = {}, const RunWatch& watch = {},
             const pavo_process::EnvSettings& env = {});
// Its output is kept up to MAX_QUIET_OUTPUT_BYTES (the rest is read and dropped).
inline constexpr std::size_t MAX_QUIET_OUTPUT_BYTES = std::size_t{1} << 20;
std::string run_git_quiet(const std::vector<std::string>& args, const std::string& git_exe,
                          double timeout = SKILL_UPDATE_GIT_TIMEOUT_SECONDS, const RunWatch& watch = {},
                          const pavo_process::EnvSettings& env = {});

} // namespace pavo_runtime::skills
