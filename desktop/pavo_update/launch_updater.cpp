/*
 * Picks one of two installers for a package, builds its argument list and starts it without
 * waiting. A ZIP goes to the installation's own script if there is one; other cases go to the
 * updater beside the running program. Both branches pass resolved paths and the expected digest,
 * and both lists leave through the same start step at the end.
 */
#include "pavo_update/launch_updater.h"

#include <unistd.h>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/value.h"
#include "pavo_data/data_paths.h"
#include "pavo_update/background.h"
#include "pavo_update/spawn.h"
#include "pavo_version/pavo_version.h"

namespace fs = std::filesystem;

namespace pavo_update {

pid_t launch_updater(const fs::path& package, const VersionConfig& config, const fs::path& install_dir,
                     const std::vector<std::string>& launch_command, const LaunchUpdaterOptions& options) {
    // Symbolic links resolved, as the installer will meet the folders.
    const fs::path target = resolved_path(install_dir);
    const fs::path resolved_package = resolved_path(package);
    const fs::path script = target / "install" / kInstallerScriptName;
    std::error_code ec;
    std::vector<std::string> argv;
    // Both conditions must hold: a ZIP without the script falls through to the updater, as does an
    // EXE. The extension is compared in lower case, so "PAVO.ZIP" counts. With `ec`, a failed
    // lookup reads as "no script" and does not throw.
    if (pavo_base::lower(resolved_package.extension().string()) == ".zip" && fs::is_regular_file(script, ec)) {
        // The script waits for nothing and restarts nothing: the user runs it.
        argv = {script.string(),
                "-TargetPath",
                target.string(),
                "-PackagePath",
                resolved_package.string(),
                "-BackupRoot",
                pavo_data::PavoDataPaths::defaults().backups.string(),
                "-ExpectedSha256",
                config.sha256};
    } else {
        // The updater is taken from the running program's folder, which need not be `target`, the
        // folder to be replaced.
        const fs::path folder =
            options.program_folder.empty() ? pavo_version::running_program_folder() : options.program_folder;
        // value_or(0) treats "not given" and 0 alike, so the dereference happens only when a value
        // is present.
        const long wait_pid = options.pid.value_or(0) != 0 ? *options.pid : static_cast<long>(::getpid());
        pavo_base::List launch;
        for (const std::string& word : launch_command) launch.push_back(word);
        argv = {(folder / "install" / kUpdaterName).string(),
                "--package",
                resolved_package.string(),
                "--sha256",
                config.sha256,
                "--install-dir",
                target.string(),
                "--wait-pid",
                std::to_string(wait_pid),
                "--launch-json",
                pavo_base::to_json(pavo_base::Value(std::move(launch)))};
    }
    if (options.popen) return options.popen(argv);
    return start_detached(argv);
}

} // namespace pavo_update
