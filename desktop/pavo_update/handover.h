// The interactive hand-over: a verified package goes to the stand-alone
// updater (<program folder>/install/pavo-updater), which waits for `pid`,
// installs, records the outcome in <data dir>/updates/last-install.json and
// runs `launch_command`. Only starts it; nothing waits.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "pavo_update/version_config.h"

namespace pavo_update {

using ProcessStarter = std::function<pid_t(const std::vector<std::string>& argv)>;

// The updater's command line; `pid` 0 means this process.
std::vector<std::string> updater_command(const std::filesystem::path& package, const VersionConfig& config,
                                         const std::filesystem::path& install_dir,
                                         const std::vector<std::string>& launch_command, pid_t pid = 0);

// Kept for callers outside this program that hand a verified package to the
// installer; the update panel installs through the background path instead.
pid_t launch_updater(const std::filesystem::path& package, const VersionConfig& config,
                     const std::filesystem::path& install_dir, const std::vector<std::string>& launch_command,
                     pid_t pid = 0, const ProcessStarter& start = {});

} // namespace pavo_update
