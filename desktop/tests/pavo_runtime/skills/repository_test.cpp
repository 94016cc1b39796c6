// The repository cache against a real git daemon on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "git_fixture.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/skills/repository.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;
using skills_testing::GitServer;

TEST(RepositoryCache, ClonesOnceThenMovesToACommit) {
    ASSERT_TRUE(RepositoryCache::available());
    GitServer server;
    const std::string first = server.commit("humanizer", {{"SKILL.md", "# one\n"}});
    const std::string second = server.commit("humanizer", {{"SKILL.md", "# two\n"}});
    TempDir dir;
    // Neither "missing" nor "root" exists yet, so the first checkout has to create the whole chain
    // of folders before it clones.
    RepositoryCache cache(dir / "missing" / "root");
    const auto [folder, head] = cache.checkout("humanizer", server.url("humanizer"));
    EXPECT_EQ(folder, dir / "missing" / "root" / "humanizer");
    EXPECT_EQ(head, second);
    EXPECT_EQ(testing_support::read_file(folder / "SKILL.md"), "# two\n");
    // Nothing can be cloned from this address. The call passes only because a checkout that is
    // already in place is answered from disk.
    EXPECT_EQ(cache.checkout("humanizer", "git://127.0.0.1:1/unused.git", "").second, second);
    // A newer upstream commit is not fetched without being asked for.
    const std::string third = server.commit("humanizer", {{"SKILL.md", "# three\n"}});
    EXPECT_EQ(cache.checkout("humanizer", server.url("humanizer")).second, second);
    EXPECT_EQ(cache.checkout("humanizer", server.url("humanizer"), third).second, third);
    // The move to a commit sticks: a later call that names no commit reports where the checkout
    // stands now, not the head it was first cloned at.
    EXPECT_EQ(cache.checkout("humanizer", server.url("humanizer")).second, third);
    EXPECT_EQ(testing_support::read_file(folder / "SKILL.md"), "# three\n");
    (void)first;
}

TEST(RepositoryCache, RefusesWhatIsNotACheckoutOrNotAHash) {
    TempDir dir;
    RepositoryCache cache(dir.path());
    fs::create_directories(dir / "plain");
    // Git itself writes .git as a plain file for worktrees and submodules; the cache accepts only
    // a folder of that name.
    testing_support::write_file(dir / "gitfile" / ".git", "gitdir: /elsewhere");
    for (const char* name : {"plain", "gitfile"}) {
        try {
            cache.checkout(name, "unused");
            // ADD_FAILURE lets the loop go on to the next name, where FAIL would leave the test.
            ADD_FAILURE() << name;
        } catch (const pavo_base::RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "repository cache is not a Git checkout: " + (dir / name).string());
        }
    }
    // "plain" is no checkout either, so getting ArgumentError here shows that the commit's form is
    // judged before the folder is looked at.
    for (const char* commit : {"--upload-pack=touch /tmp/x", "HEAD~1", "main"})
        EXPECT_THROW(cache.checkout("plain", "unused", std::string(commit)), pavo_base::ArgumentError) << commit;
    // An address that looks like an option is still only an address.
    EXPECT_THROW(cache.checkout("new", "--upload-pack=touch " + (dir / "pwned").string()), pavo_base::RuntimeError);
    // The exception alone would not show that the command was never run; the absent file does.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(RepositoryCache, GitFailuresCarryGitsMessage) {
    try {
        // Only the path is looked for in the message, since Git's wording around it may differ
        // between versions and languages.
        RepositoryCache::git({"-C", "/nonexistent-folder", "status"});
        FAIL();
    } catch (const pavo_base::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder"), std::string::npos) << e.what();
    }
    // Output comes back untrimmed, so a caller that wants a bare value must cut the line end
    // itself.
    EXPECT_TRUE(RepositoryCache::git({"--version"}).ends_with("\n"));
    testing_support::ScopedEnv env;
    // PATH is changed last because every Git call after it in this test would fail to find the
    // program.
    env.set("PATH", "/nonexistent");
    EXPECT_FALSE(RepositoryCache::available());
}
