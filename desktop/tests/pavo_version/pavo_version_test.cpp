/*
 * Checks the release identity, how a packaged build is recognised, and which folder the program
 * takes as its root in a build-tree run and in a packaged one. The packaging flag is shared by the
 * whole process, so the tests that set it clear it again. The link test starts this same test
 * binary a second time, with an environment variable that enables the test meant for the child.
 */
#include "pavo_version/pavo_version.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_env.h"

namespace fs = std::filesystem;
namespace pv = pavo_version;

TEST(PavoVersion, ReleaseIdentity) {
    EXPECT_EQ(pv::APP_NAME, "Pavo");
    EXPECT_EQ(pv::APP_VERSION, "1.0.2");
}

TEST(PavoVersion, EitherMarkerMakesACompiledApp) {
    // The cases are the full truth table: either sign is enough, and an unset flag counts like
    // false.
    struct Case {
        std::optional<bool> flag;
        bool marker;
        bool compiled;
    };
    for (const auto& c : {Case{true, false, true}, Case{true, true, true}, Case{false, true, true},
                          Case{std::nullopt, true, true}, Case{false, false, false}, Case{std::nullopt, false, false}})
        EXPECT_EQ(pv::compiled_by_markers(c.flag, c.marker), c.compiled);
}

// A run from the build tree answers the folder the build places pavo in, never
// the sources: the build's own files (officecli, catalogs, agents) go there.
TEST(PavoVersion, BuildTreeRunAnswersTheBuiltProgramFolderWhateverTheWorkingFolder) {
    pv::set_packaging_flag(std::nullopt);
    ASSERT_FALSE(pv::is_compiled_app());
    const fs::path before = pv::app_root();
    testing_support::TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    const fs::path after = pv::app_root();
    // Restored before the checks and before the temporary folder is removed, so the process is not
    // left in a deleted directory.
    fs::current_path(cwd);
    EXPECT_EQ(before, after);
    EXPECT_EQ(before, fs::weakly_canonical(fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin"));
    // A root inside the sources would give a relative path without a leading `..`; for example
    // /s/desktop/x seen from /s/desktop is `x`, while /b/bin is `../../b/bin`.
    const auto inside_sources = fs::weakly_canonical(before).lexically_relative(
        fs::weakly_canonical(fs::path(std::getenv("PROJECT_SOURCE_DIR")) / "desktop"));
    EXPECT_TRUE(inside_sources.empty() || *inside_sources.begin() == "..") << before;
}

// Runs inside a child started through a link: prints the compiled-build root.
TEST(PavoVersion, ChildPrintsCompiledRoot) {
    if (!std::getenv("PAVO_VERSION_CHILD")) GTEST_SKIP() << "only inside the link test";
    pv::set_packaging_flag(true);
    std::printf("ROOT=%s\n", pv::app_root().c_str());
    pv::set_packaging_flag(std::nullopt);
}

TEST(PavoVersion, PackagedBuildStartedThroughALinkAnswersTheRealExecutableFolder) {
    testing_support::TempDir dir;
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path link = dir / "pavo-link";
    fs::create_symlink(self, link);
    // Starting from / keeps the working directory from supplying the right answer by chance.
    const std::string cmd =
        "cd / && PAVO_VERSION_CHILD=1 '" + link.string() + "' --gtest_filter=PavoVersion.ChildPrintsCompiledRoot 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ASSERT_EQ(::pclose(p), 0) << out;
    // A skipped test also ends with status 0, so this line is the proof that the child test ran.
    // The newline rules out a longer path with the same beginning.
    EXPECT_NE(out.find("ROOT=" + self.parent_path().string() + "\n"), std::string::npos) << out;

    pv::set_packaging_flag(true);
    EXPECT_TRUE(pv::is_compiled_app());
    EXPECT_EQ(pv::app_root(), self.parent_path());
    pv::set_packaging_flag(false);
    EXPECT_FALSE(pv::is_compiled_app());
    pv::set_packaging_flag(std::nullopt);
}
