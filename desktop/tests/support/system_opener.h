// The system's opener (xdg-open) for a test's scope: a stand-in on the PATH
// that writes what it was given to `opened`, so a test sees what the program
// asked the desktop to open without anything opening.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/temp_env.h"

namespace test_support {

struct SystemOpener {
    testing_support::TempDir bin;
    std::filesystem::path opened = bin.path() / "opened";
    testing_support::ScopedEnv path;
    SystemOpener() {
        testing_support::write_file(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() +
                                                                 ".part' && mv '" + opened.string() + ".part' '" +
                                                                 opened.string() + "'\n");
        std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
        path.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    }
};

} // namespace test_support
