// Where the agent CLIs that scripts/install-deps installs for the peer tests
// live: BRINDLE_PEER_NPM_DIR, else ~/.cache/pavo-brindle/npm of the home the
// test program started with (fixtures move HOME to a temporary folder later).
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace peer_cli {

namespace detail {
inline std::filesystem::path npm_dir_at_start() {
    if (const char* dir = std::getenv("BRINDLE_PEER_NPM_DIR"); dir && *dir) return dir;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : "/root";
    }
    return std::filesystem::path(home) / ".cache/pavo-brindle/npm";
}
// Read before any test runs.
inline const std::filesystem::path npm_dir_value = npm_dir_at_start();
} // namespace detail

inline const std::filesystem::path& npm_dir() {
    return detail::npm_dir_value;
}

// A package's file below node_modules, e.g. "@modelcontextprotocol/sdk".
inline std::filesystem::path package(const std::string& relative) {
    return npm_dir() / "node_modules" / relative;
}

inline std::filesystem::path codex() {
    return package(".bin/codex");
}

inline std::filesystem::path opencode() {
    return package("opencode-ai/bin/opencode.exe");
}

} // namespace peer_cli
