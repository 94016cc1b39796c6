// The program's own copy of the Codex CLI, made from the npm install on PATH.
#include "testing/ci_skip.h"
#include "pavo_runtime/codex/codex_cli.h"

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "tests/support/peer_cli.h"

namespace fs = std::filesystem;
namespace cc = pavo_runtime::codex;

TEST(CodexCliBootstrap, CopiesTheNativeBinaryOnceAndOnlyWhenItAnswers) {
    const fs::path npm_bin = peer_cli::package(".bin");
    if (!fs::exists(npm_bin / "codex")) SKIP_UNLESS_CI() << "scripts/install-deps installs the Codex CLI";
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;

    // A broken codex first on PATH is never adopted; npm's comes next.
    // (a native program that fails `--version`: /bin/false under the name codex)
    fs::create_directories(dir / "broken");
    fs::copy_file("/bin/false", dir / "broken/codex");
    env.set("PATH", (dir / "broken").string() + ":" + npm_bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(cc::native_codex_binary(dir / "broken/codex"), dir / "broken/codex");

    const fs::path runtime = dir / "runtime/agents/codex";
    const fs::path exe = cc::codex_exe(runtime);
    ASSERT_EQ(exe, runtime / "codex");
    for (const auto& entry : fs::directory_iterator(runtime))
        EXPECT_EQ(entry.path().filename().string().find("copying"), std::string::npos) << entry.path();
    // The copy keeps the native binary's permission bits and times.
    const fs::path native = cc::native_codex_binary(fs::canonical(npm_bin / "codex"));
    EXPECT_EQ(fs::status(exe).permissions(), fs::status(native).permissions());
    EXPECT_EQ(fs::last_write_time(exe), fs::last_write_time(native));
    const auto version = testing_support::run_process({.argv = {exe.string(), "--version"}});
    EXPECT_EQ(version.status.code, 0);
    EXPECT_NE(version.out.find("0.177.3"), std::string::npos) << version.out;

    // Once there, the user's installation is not consulted again.
    env.set("PATH", "/usr/bin:/bin");
    EXPECT_EQ(cc::codex_exe(runtime), runtime / "codex");

    // Nothing that answers: no copy.
    env.set("PATH", (dir / "broken").string());
    EXPECT_EQ(cc::codex_exe(dir / "elsewhere"), fs::path());
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "codex"));
}

// A run from the build tree keeps its copy in the build folder: the copy is
// large and no part of the sources.
TEST(CodexCliBootstrap, ARunFromTheBuildTreeCopiesIntoTheBuildFolder) {
    const fs::path runtime = cc::runtime_codex_dir();
    const fs::path build = fs::weakly_canonical(std::getenv("PROJECT_BINARY_DIR"));
    const fs::path sources = fs::weakly_canonical(fs::path(std::getenv("PROJECT_SOURCE_DIR")) / "desktop");
    auto inside = [](const fs::path& path, const fs::path& folder) {
        const auto rel = fs::weakly_canonical(path).lexically_relative(folder);
        return !rel.empty() && *rel.begin() != "..";
    };
    EXPECT_TRUE(inside(runtime, build)) << runtime;
    EXPECT_FALSE(inside(runtime, sources)) << runtime;
}
