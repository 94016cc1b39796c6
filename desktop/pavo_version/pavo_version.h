// Release identity of the desktop program and the folder it runs from.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pavo_version {

inline constexpr std::string_view APP_NAME = "Pavo";
// The release that is running: shown on the about page, compared by the
// updater. "1.0.2" unless the build names another (PAVO_APP_VERSION).
extern const std::string_view APP_VERSION;

// True for a packaged build. Two markers count, either is enough:
//  1. the process-wide packaging flag (set_packaging_flag), when present and true;
//  2. the compiled-build marker, a definition the whole packaged build is
//     compiled with (configure with -DPAVO_COMPILED_BUILD=ON, as `make
//     package` does); the test aids of the program are compiled out there.
// Nothing else is consulted. Worked out afresh on every call.
bool is_compiled_app();

// The program root: for a packaged build the folder of the running executable
// (links followed, from /proc/self/exe); for a run from the build tree the
// folder the build places pavo in (build/bin, which holds the same runtime/ and
// assets/ as an installation), whichever program of the build asks and
// whatever the working folder. Nothing is read from or written to the sources.
std::filesystem::path app_root();
// The folder the running executable itself lives in ("" when unknown).
std::filesystem::path running_program_folder();

// The packaging flag of this process: set by a packager's start-up code.
// std::nullopt means absent.
void set_packaging_flag(std::optional<bool> flag);

// The marker rule itself, for callers that test it.
constexpr bool compiled_by_markers(std::optional<bool> packaging_flag, bool compiled_build_marker) {
    if (packaging_flag.value_or(false)) return true;
    return compiled_build_marker;
}

} // namespace pavo_version
