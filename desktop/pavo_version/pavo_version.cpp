#include "pavo_version/pavo_version.h"

#include <atomic>

namespace fs = std::filesystem;

namespace pavo_version {

#ifdef PAVO_APP_VERSION_TEXT
const std::string_view APP_VERSION = PAVO_APP_VERSION_TEXT;
#else
const std::string_view APP_VERSION = "1.0.2";
#endif

namespace {
// -1 absent, 0 false, 1 true.
std::atomic<int> g_packaging_flag{-1};

#ifdef PAVO_COMPILED_BUILD
constexpr bool kCompiledBuildMarker = true;
#else
constexpr bool kCompiledBuildMarker = false;
#endif
} // namespace

void set_packaging_flag(std::optional<bool> flag) {
    g_packaging_flag = flag ? (*flag ? 1 : 0) : -1;
}

bool is_compiled_app() {
    const int flag = g_packaging_flag.load();
    return compiled_by_markers(flag < 0 ? std::nullopt : std::optional<bool>(flag == 1), kCompiledBuildMarker);
}

fs::path app_root() {
#ifdef PAVO_BUILT_PROGRAM_DIR
    if (is_compiled_app()) return fs::canonical("/proc/self/exe").parent_path();
    // A run from the build tree: the folder the build puts pavo and its files in,
    // fixed at configure time, whichever program of the build asks.
    return fs::weakly_canonical(fs::path(PAVO_BUILT_PROGRAM_DIR));
#else
    return fs::canonical("/proc/self/exe").parent_path();
#endif
}

fs::path running_program_folder() {
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

} // namespace pavo_version
