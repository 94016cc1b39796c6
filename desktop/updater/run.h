// The updater's runs.
//
// Stand-alone (the interactive hand-over): --package --sha256 --install-dir
// --wait-pid --launch-json. Verifies the package, waits for the program to
// end, installs, records the outcome in <data dir>/updates/last-install.json
// and starts the restart command.
//
// Install mode (the background hand-over at close): --target --package
// --sha256 --wait-pid --state-root. The same steps, with install-state.json in
// the state folder telling a later start how far it is; restarts
// <target>/pavo when the installation has one.
//
// Progress only: --state-root --progress-only. A small window that shows the
// installation under way and closes once it has ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace updater {

// The exit status: 0 installed and restarted, 1 failure recorded, 2 bad
// command line (usage on standard error).
int main_with(const std::vector<std::string>& argv);

// Returns once `pid` has ended; throws UpdaterError after `timeout`.
void wait_for_exit(long pid, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// <data dir>/updates/last-install.json: {"ok", "message", "at"}.
void write_result(bool ok, const std::string& message);

// The progress-only window (progress_window.cpp); returns the exit status.
int show_progress(const std::filesystem::path& state_root);

} // namespace updater
