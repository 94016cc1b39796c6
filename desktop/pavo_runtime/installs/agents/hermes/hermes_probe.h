// The "--version" probes that every private runtime of the Hermes install
// must pass before it is trusted, and the readiness rules over them.
//
// A probe result holds, in order, "command", "exists", "return_code" (null
// unless the child ran to its end), "stdout", "stderr" (trimmed, CR LF and CR
// read as LF), "ok" (ran to its end with 0), and "error_type" / "error" only
// when the child could not start or overran its 15 s.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents::hermes {

// Runs `command` with exactly `env`; never raises. No child starts when the
// program is not an existing regular file.
pavo_base::Dict run_environment_probe(const std::vector<std::string>& command, const std::vector<std::string>& env,
                                      double timeout = 15.0);

// The candidates that are existing regular files, one per resolved path (as
// given, first appearance first). Linux paths compare in their letter case.
std::vector<std::filesystem::path> unique_existing_files(const std::vector<std::filesystem::path>& candidates);

// One passing probe whose output names "python 3.11".
bool python_311_ready(const std::vector<pavo_base::Dict>& probes);
// A passing Git probe and a passing Bash probe.
bool git_ready(const std::vector<pavo_base::Dict>& git_probes, const std::vector<pavo_base::Dict>& bash_probes);

} // namespace pavo_runtime::installs::agents::hermes
