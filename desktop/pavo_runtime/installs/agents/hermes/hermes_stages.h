// The stages of the community installer that the Hermes install runs, the
// command line and environment of one stage, and the check of a "python" or
// "git" stage against the tools really present.
//
// The community installer is a PowerShell script. It runs under the
// interpreter that PAVO_HERMES_STAGE_SHELL names (default "pwsh", looked up
// on this program's PATH), with the argument vector the script expects:
//   <shell> -NoProfile -ExecutionPolicy Bypass -File <script> -Stage <stage>
//   -Json -NonInteractive -SkipSetup -HermesHome <home> -InstallDir <dir>
//   -Commit <commit>
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents {
class InstallJob;
}

namespace pavo_runtime::installs::agents::hermes {

struct HermesStage {
    std::string name;
    std::string title;
    double start = 0, end = 0;
};
// "dependencies", "config-templates", "bootstrap-marker", in this order.
const std::vector<HermesStage>& hermes_pipeline_stages();

// The first executable file `name` in the folders of this program's PATH.
std::optional<std::filesystem::path> program_on_path(const std::string& name);

// The interpreter setting as given ("pwsh" when unset or blank).
std::string hermes_stage_shell_setting();
// The interpreter as an absolute path; InstallError (hermes_stage_shell_missing_message)
// when it is not found.
std::filesystem::path resolve_hermes_stage_shell();
std::string hermes_stage_shell_missing_message(const std::string& shell);
// Whether resolve_hermes_stage_shell would find the interpreter.
bool hermes_stage_shell_available();

// The whole argument vector of one stage, `shell` first.
std::vector<std::string> hermes_stage_command(const std::filesystem::path& shell,
                                              const std::filesystem::path& installer, const std::string& stage,
                                              const std::filesystem::path& hermes_home,
                                              const std::filesystem::path& install_dir,
                                              const std::string& mirror_commit);
// The isolated Hermes environment with the stage's sixteen variables over it
// (home, uv and pip caches, browsers, mirrors, expected commit).
std::vector<std::string> hermes_stage_environment(const std::filesystem::path& hermes_home,
                                                  const std::string& mirror_commit);

// Whether a "python" or "git" stage left working tools: up to `attempts`
// rounds (at least one) of "--version" probes over the candidates below the
// home, waiting delay × round between rounds; a cancel is checked at the
// start of each round. Returns (ready, {"stage", "supported", "attempts"
// [, "ok"]}). Other stages: (false, {"stage", "supported": false, "attempts": []}).
// Candidates — python: <home>/python/bin/python3, then below <home>/python
// "cpython-3.11*-linux-*/bin/python3" and any "bin/python3"; git: <home>/git
// {cmd,bin}/git, the environment's PAVO_HERMES_GIT_PATH, any "git" below
// <home>/git; bash: <home>/git/{bin,usr/bin}/bash, the environment's
// HERMES_GIT_BASH_PATH, any "bash" below <home>/git.
std::pair<bool, pavo_base::Dict> verify_hermes_stage_environment(InstallJob& job, const std::string& stage,
                                                                 const std::filesystem::path& hermes_home,
                                                                 const std::vector<std::string>& env, int attempts = 3,
                                                                 double delay_seconds = 0.8);

} // namespace pavo_runtime::installs::agents::hermes
