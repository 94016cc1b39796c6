/*
 * Builds the stand-alone updater's argument list and starts it, through the caller's starter when
 * one is given and detached otherwise. What the updater is told here travels in the arguments:
 * package, expected digest, folder, process to wait for and the command to launch.
 */
#include "pavo_update/handover.h"

#include <unistd.h>

#include "pavo_base/json.h"
#include "pavo_update/background.h"
#include "pavo_update/spawn.h"

namespace fs = std::filesystem;

namespace pavo_update {

std::vector<std::string> updater_command(const fs::path& package, const VersionConfig& config,
                                         const fs::path& install_dir, const std::vector<std::string>& launch_command,
                                         pid_t pid) {
    // canonical throws when a path does not exist, so a missing folder or package stops the
    // hand-over before a process is started.
    fs::path dir = fs::canonical(install_dir);
    fs::path pkg = fs::canonical(package);
    pavo_base::List command;
    for (const std::string& word : launch_command) command.push_back(word);
    // The launch command is packed into a single JSON argument, which keeps word boundaries: a
    // word containing spaces stays one array element.
    return {(dir / "install" / kUpdaterName).string(),
            "--package",
            pkg.string(),
            "--sha256",
            config.sha256,
            "--install-dir",
            dir.string(),
            "--wait-pid",
            std::to_string(pid > 0 ? pid : ::getpid()),
            "--launch-json",
            pavo_base::to_json(pavo_base::Value(command))};
}

pid_t launch_updater(const fs::path& package, const VersionConfig& config, const fs::path& install_dir,
                     const std::vector<std::string>& launch_command, pid_t pid, const ProcessStarter& start) {
    auto argv = updater_command(package, config, install_dir, launch_command, pid);
    return start ? start(argv) : start_detached(argv);
}

} // namespace pavo_update
