// Where the pinned agent CLIs are installed (scripts/install-deps), and a test
// home that skips with a message when a CLI is missing.
#pragma once

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "console/tests/common/no_proxy.h"

inline std::filesystem::path peer_bin(const char* name) {
    const char* dir = std::getenv("BRINDLE_PEER_NPM_DIR");
    // The fixture has already pointed HOME at a temporary folder: use the account's.
    const passwd* pw = getpwuid(getuid());
    std::filesystem::path base = dir && *dir
                                     ? std::filesystem::path(dir)
                                     : std::filesystem::path(pw ? pw->pw_dir : "") / ".cache" / "pavo-brindle" / "npm";
    return base / "node_modules" / ".bin" / name;
}

class PeerHome : public NoProxyHome {
protected:
    // Resolves a CLI; false (after a skip message) when it is not installed.
    bool require(const char* name) {
        cli_ = peer_bin(name);
        if (std::filesystem::exists(cli_)) return true;
        std::cout << "[ SKIP ] " << name << " CLI not installed at " << cli_ << " (run scripts/install-deps)\n";
        return false;
    }
    std::filesystem::path cli_;
};
