// Background installation in three steps over two runs of the program:
//   1. stage_update records a verified ZIP package as this installation's
//      pending update ("pending.json");
//   2. at close, launch_pending copies the updater into the state folder and
//      starts it in install mode, which waits for this process to end and
//      swaps the installation ("install-state.json" tells how far it is);
//   3. a start while it works: guard_installation shows the updater's
//      progress window instead and the program ends.
// One state folder per installation: <data dir>/updates/<20 hex digits of the
// SHA-256 of the resolved program folder>.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_update/version_config.h"

namespace pavo_update {

// The updater program's name; it ships in <program folder>/install/.
inline constexpr std::string_view kUpdaterName = "pavo-updater";

// Where the data folders are, the running release and how a process starts
// (tests replace them).
struct BackgroundContext {
    std::filesystem::path updates; // <data dir>/updates
    std::string app_version;
    std::function<pid_t(const std::vector<std::string>&)> start;
    static BackgroundContext defaults();
};

// Absolute, symbolic links resolved, no trailing separator.
std::filesystem::path resolved_path(const std::filesystem::path& p);

std::string installation_identity(const std::filesystem::path& install_dir);
// The state folder, created with its parents.
std::filesystem::path update_paths(const std::filesystem::path& install_dir, const BackgroundContext& context);

void stage_update(const std::filesystem::path& package, const VersionConfig& config,
                  const std::filesystem::path& install_dir, const BackgroundContext& context);

// The started updater's pid, or nothing (no pending update, or one that is no
// longer newer than the running release, whose record is then removed).
std::optional<pid_t> launch_pending(const std::filesystem::path& install_dir, const BackgroundContext& context);

// True when an installation is under way and its progress window was started.
bool guard_installation(const std::filesystem::path& install_dir, const BackgroundContext& context);

// install-state.json: written whole through a temporary file, read with a
// leading byte-order mark allowed.
void write_install_state(const std::filesystem::path& state_folder, const pavo_base::Dict& state);
std::optional<pavo_base::Dict> read_install_state(const std::filesystem::path& state_folder);
// "waiting", "installing" and "rollback" mean an installation is under way.
bool installation_under_way(std::string_view status);

} // namespace pavo_update
