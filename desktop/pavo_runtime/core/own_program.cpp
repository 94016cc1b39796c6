/*
 * Picks the executable path in a fixed order: the packaged app's own file, then the running
 * process's binary if it is named pavo, then a build-time fallback.
 */
#include "pavo_runtime/core/own_program.h"

#include "pavo_version/pavo_version.h"

namespace fs = std::filesystem;

namespace pavo_runtime::core {

fs::path own_program() {
    if (pavo_version::is_compiled_app()) return pavo_version::app_root() / "pavo";
    std::error_code ec;
    const fs::path running = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && running.filename() == "pavo") return running;
#ifdef PAVO_BUILT_PROGRAM
    return fs::path(PAVO_BUILT_PROGRAM);
#else
    return pavo_version::app_root() / "pavo";
#endif
}

} // namespace pavo_runtime::core
