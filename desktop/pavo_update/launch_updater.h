// The interactive hand-over of a downloaded, verified package to a separate
// installer, so that the program can exit while its folder is replaced. It
// only starts the installer: nothing waits for it and the caller goes on.
//
// A ZIP package goes to the installer script <program folder>/install/
// Install-PavoUpdate when the installation ships one (an outside component,
// started directly, its interpreter from its first line):
//   <script> -TargetPath DIR -PackagePath ZIP -BackupRoot <data dir>/backups
//            -ExpectedSha256 HEX
// Anything else goes to the stand-alone updater, pavo-updater in the install/
// folder beside the running program:
//   pavo-updater --package P --sha256 HEX --install-dir DIR --wait-pid PID
//                --launch-json JSON
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "pavo_update/version_config.h"

namespace pavo_update {

inline constexpr std::string_view kInstallerScriptName = "Install-PavoUpdate";

struct LaunchUpdaterOptions {
    // The process the stand-alone updater waits for; nothing or 0: this one.
    std::optional<long> pid;
    // Starts the argument list and returns the started process; empty: a
    // detached child with the standard streams and environment of this one.
    std::function<pid_t(const std::vector<std::string>&)> popen;
    // Where the running program's files are (its install/ holds the updater);
    // empty: the folder of the running executable.
    std::filesystem::path program_folder;
};

// The started installer's pid. Writes nothing; an error (a path that cannot
// be resolved, a process that cannot start) reaches the caller.
pid_t launch_updater(const std::filesystem::path& package, const VersionConfig& config,
                     const std::filesystem::path& install_dir, const std::vector<std::string>& launch_command,
                     const LaunchUpdaterOptions& options = {});

} // namespace pavo_update
