// What the skill tests share: a list of texts read back as strings, and the
// skill store pointed at a test's own folders and a loopback git daemon
// standing in for GitHub, put back to nowhere when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "pavo_base/value.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_install.h"
#include "testing/temp_env.h"

namespace skills_testing {

inline std::vector<std::string> texts(const pavo_base::Value& list) {
    std::vector<std::string> out;
    for (const auto& v : list.as_list()) out.push_back(v.as_string());
    return out;
}

// The store's folders under `dir` (skills in `user`), temporary files in
// dir/tmp, the system git, and GitHub at the git daemon.
struct StoreFixture : ::testing::Test {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    GitServer server;
    fs::path user = dir / "skills";
    // The store's folders under `dir`, GitHub at the git daemon.
    pavo_runtime::skills::StoreSettings store{{dir / "app", user}, {"github.test", server.base_url() + "/"}, ""};

    void SetUp() override {
        fs::create_directories(dir / "tmp");
        env.set("TMPDIR", (dir / "tmp").string());
        env.set("PAVO_GIT_EXE", std::nullopt);
    }
};

} // namespace skills_testing
