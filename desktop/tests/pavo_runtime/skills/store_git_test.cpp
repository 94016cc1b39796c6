// Git discovery, the scripted bootstrap road and the two runners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/git_report.h"
#include "pavo_runtime/skills/store_git.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

// Checks how the store finds Git, installs it through a bootstrap script when there is none, and
// runs commands with it. Small shell scripts play the part of git and of the bootstrap, so output
// and exit codes are under the test's control. The fixture narrows PATH to a folder without git,
// and each test then adds the candidates it needs. The streaming runner passes lines on as they
// come, the quiet one returns the output as a text, and failures of both are compared by message.
void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// A PATH holding only `sh` (and the tools the scripts use), no git.
struct NoGitFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv env;
    fs::path app = dir / "app";
    StoreSettings store{{app, dir / "skills"}, {}, ""};
    // Links only the few tools the scripts call and makes their folder the whole PATH, so a git
    // installed on the machine cannot be found. The PAVO_GIT_EXE variable is cleared because it
    // would be preferred over the other places.
    void SetUp() override {
        fs::create_directories(dir / "bin");
        for (const char* tool : {"sh", "mkdir", "chmod", "cat", "printf", "sleep"})
            if (fs::exists(fs::path("/bin") / tool)) fs::create_symlink(fs::path("/bin") / tool, dir / "bin" / tool);
        env.set("PATH", (dir / "bin").string());
        env.set("PAVO_GIT_EXE", std::nullopt);
        fs::create_directories(app);
    }
};

} // namespace

// Candidates are added and removed one at a time, so each expectation shows which place wins: the
// variable, the program's own Git, the user's own, then PATH.
TEST_F(NoGitFixture, DiscoveryOrder) {
    EXPECT_EQ(find_git_exe(store), std::nullopt);
    write_script(local_git_exe(store), "exit 0\n");
    EXPECT_EQ(find_git_exe(store), local_git_exe(store).string());
    // A plain file without execute permission is accepted, since the variable's target is not
    // tried out.
    write_file(dir / "mine" / "git", "");
    env.set("PAVO_GIT_EXE", (dir / "mine" / "git").string());
    EXPECT_EQ(find_git_exe(store), (dir / "mine" / "git").string());
    env.set("PAVO_GIT_EXE", (dir / "mine").string()); // a folder: only existence is tested
    EXPECT_EQ(find_git_exe(store), (dir / "mine").string());
    write_script(dir / "bin" / "git", "exit 0\n");
    // A bare command name is accepted too and returned as given, not expanded to the full path of
    // the git just put on PATH.
    env.set("PAVO_GIT_EXE", "git");
    EXPECT_EQ(find_git_exe(store), "git");
    env.set("PAVO_GIT_EXE", "");
    // The user's own Git comes after the program's and before the one on PATH.
    env.set("LOCALAPPDATA", (dir / "local").string());
    EXPECT_EQ(per_user_git_exe(), dir / "local" / "Pavo" / "tools" / "git" / "bin" / "git");
    write_script(per_user_git_exe(), "exit 0\n");
    EXPECT_EQ(find_git_exe(store), local_git_exe(store).string());
    // Removing the winner uncovers the next candidate: first the user's own Git, then the one on
    // PATH.
    fs::remove(local_git_exe(store));
    EXPECT_EQ(find_git_exe(store), per_user_git_exe().string());
    fs::remove(per_user_git_exe());
    EXPECT_EQ(find_git_exe(store), (dir / "bin" / "git").string());
}

TEST_F(NoGitFixture, BootstrapRoads) {
    std::vector<std::string> lines;
    const LineCallback record = [&](const std::string& line) { lines.push_back(line); };
    // Without a script there is nothing to run, yet the progress line has already been reported.
    // The callback is optional, and the second call fails in the same way without one.
    EXPECT_EQ(test_support::failure_text([&] { ensure_git_exe(store, record); }),
              "Git is not installed and install/ensure_pavo_git.sh is missing");
    EXPECT_EQ(lines, std::vector<std::string>{"Installing portable Git environment ..."});
    lines.clear();
    EXPECT_EQ(test_support::failure_text([&] { ensure_git_exe(store); }),
              "Git is not installed and install/ensure_pavo_git.sh is missing");
    EXPECT_TRUE(lines.empty());

    // A script that prints nothing leaves only its exit code to report. Once there is output, the
    // last line that is not blank becomes the message, trimmed of trailing blanks.
    write_script(git_bootstrap(store), "exit 3\n");
    EXPECT_EQ(test_support::failure_text([&] { ensure_git_exe(store, record); }), "process failed, exit code 3");
    write_script(git_bootstrap(store), "echo working\necho '  '\necho 'no network  '\nexit 1\n");
    EXPECT_EQ(test_support::failure_text([&] { ensure_git_exe(store); }), "no network");
    // Exit code 0 is not taken as proof: Git is looked for again afterwards, and the call fails if
    // it is still not there.
    write_script(git_bootstrap(store), "echo done\nexit 0\n");
    EXPECT_EQ(test_support::failure_text([&] { ensure_git_exe(store); }),
              "Git environment installation finished but git was not found");
    // A script that leaves the private git where discovery looks.
    write_script(git_bootstrap(store), "[ \"$1\" = -AppDir ] || exit 9\nmkdir -p \"$2/runtime/tools/git/bin\"\n"
                                       "printf '#!/bin/sh\\n' > \"$2/runtime/tools/git/bin/git\"\n"
                                       "chmod +x \"$2/runtime/tools/git/bin/git\"\necho installed\n");
    lines.clear();
    // The script itself exits with 9 unless its first argument is -AppDir, and builds the path
    // from the second, so a success here also proves the arguments that are passed.
    EXPECT_EQ(ensure_git_exe(store, record), local_git_exe(store).string());
    EXPECT_EQ(lines, (std::vector<std::string>{"Installing portable Git environment ...", "installed"}));
    // The shipped script only looks for the system's git and says so.
    write_script(git_bootstrap(store),
                 testing_support::read_file(fs::path(std::getenv("PROJECT_SOURCE_DIR")) /
                                            "desktop/pavo_runtime/skills/install/ensure_pavo_git.sh"));
    // The git left by the script above would be found first and the bootstrap never run.
    fs::remove(local_git_exe(store));
    EXPECT_NE(test_support::failure_text([&] { ensure_git_exe(store); }).find("apt-get install git"),
              std::string::npos);
}

TEST_F(NoGitFixture, StreamingRunnerReportsTrimmedLinesAndTheLastAsError) {
    std::vector<std::string> lines;
    const LineCallback record = [&](const std::string& line) { lines.push_back(line); };
    // The blank line is not reported, "b  " loses its trailing blanks, and the last reported line
    // becomes the error text.
    write_script(dir / "s1", "echo a\necho '   '\nprintf 'b  \\n'\nexit 1\n");
    EXPECT_EQ(test_support::failure_text([&] { run_process({(dir / "s1").string()}, {}, record); }), "b");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    // Git's failure is its last line, also after an error line.
    write_script(dir / "s4", "echo 'fatal: unable to connect to 127.0.0.1:' >&2\n"
                             "echo '127.0.0.1[0: 127.0.0.1]: errno=Connection refused' >&2\nexit 128\n");
    EXPECT_THROW(run_process({(dir / "s4").string()}, {}), ProcessError);
    EXPECT_EQ(test_support::failure_text([&] { run_process({(dir / "s4").string()}, {}); }),
              "127.0.0.1[0: 127.0.0.1]: errno=Connection refused");
    // A server's long last line ("remote: …", 3,000 characters here) reaches
    // the card as its first 600 characters only.
    write_script(dir / "s5", "printf 'remote: ' >&2\ni=0\nwhile [ $i -lt 60 ]; do printf '%050d' 7 >&2; "
                             "i=$((i+1)); done\necho >&2\nexit 128\n");
    // The script prints "remote: " and 60 numbers of 50 digits, 3,008 characters in one line. The
    // start is kept, not the end, so the message still shows where it came from.
    const std::string long_failure = test_support::failure_text([&] { run_process({(dir / "s5").string()}, {}); });
    EXPECT_EQ(long_failure.size(), GIT_FAILURE_CHARACTERS);
    EXPECT_TRUE(long_failure.starts_with("remote: 0000")) << long_failure.substr(0, 40);
    lines.clear();
    fs::create_directories(dir / "skills-cwd");
    // Progress written with carriage returns arrives as separate lines. The "0" shows that the
    // runner sets GIT_TERMINAL_PROMPT, which keeps git from waiting for a password at the
    // terminal, and pwd proves the working folder.
    write_script(dir / "s2", "printf '10%%\\r50%%\\r100%%\\n' >&2\necho \"$GIT_TERMINAL_PROMPT\"\npwd\n");
    run_process({(dir / "s2").string()}, dir / "skills-cwd", record);
    EXPECT_EQ(lines, (std::vector<std::string>{"10%", "50%", "100%", "0", (dir / "skills-cwd").string()}));

    // A million characters without a line end come in pieces, none kept whole.
    lines.clear();
    // 2,000 pieces of 500 digits make 1,000,000 characters. The total shows that nothing is lost,
    // and the bound on the longest piece that the output is not gathered into one line first.
    write_script(dir / "s3", "i=0\nwhile [ $i -lt 2000 ]; do printf '%0500d' 0; i=$((i+1)); done\n");
    run_process({(dir / "s3").string()}, {}, record);
    std::size_t total = 0, longest = 0;
    for (const auto& line : lines) {
        total += line.size();
        longest = std::max(longest, line.size());
    }
    EXPECT_EQ(total, 1000000u);
    EXPECT_LT(longest, 100000u);
}

TEST_F(NoGitFixture, GitRunnersRefuseEmptyCommandsAndReplaceOnlyLowerGit) {
    EXPECT_EQ(test_support::failure_text([&] { run_git(store, {}); }), "empty git command");
    EXPECT_EQ(test_support::failure_text([&] { run_git_quiet({}, "git"); }), "empty git command");
    write_script(dir / "fake-git", "echo \"args: $*\"\n");
    std::vector<std::string> lines;
    // The leading "git" is replaced by the given program and is not passed on as an argument, so
    // the script sees only "status". "Git" is left as it stands, and no program of that name is on
    // PATH, so starting it fails.
    run_git(
        store, {"git", "status"}, {}, [&](const std::string& l) { lines.push_back(l); }, (dir / "fake-git").string());
    EXPECT_EQ(lines, std::vector<std::string>{"args: status"});
    EXPECT_THROW(run_git(store, {"Git", "status"}, {}, {}, (dir / "fake-git").string()), std::system_error);
}

TEST_F(NoGitFixture, QuietRunner) {
    write_script(dir / "g128", "exit 128\n");
    // The quiet runner does not report the exit code: with no output it uses a fixed text.
    // Otherwise the message is the output, cut here from 1,000 to 600 characters.
    EXPECT_EQ(test_support::failure_text([&] { run_git_quiet({"git"}, (dir / "g128").string()); }),
              "git command failed");
    write_script(dir / "glong", "i=0\nwhile [ $i -lt 100 ]; do printf 'abcdefghij'; i=$((i+1)); done\nexit 1\n");
    EXPECT_EQ(test_support::failure_text([&] { run_git_quiet({"git"}, (dir / "glong").string()); }).size(), 600u);
    // Windows line ends become plain ones and the outer blanks go, so callers can compare the
    // returned text directly.
    write_script(dir / "gcrlf", "printf '  one\\r\\ntwo\\r\\n'\n");
    EXPECT_EQ(run_git_quiet({"git"}, (dir / "gcrlf").string()), "one\ntwo");
    // Sleeps far longer than the 0.3 seconds allowed, so the call can end in time only through the
    // timeout, which has an exception type of its own.
    write_script(dir / "gslow", "sleep 30\n");
    EXPECT_THROW(run_git_quiet({"git"}, (dir / "gslow").string(), 0.3), ProcessTimeoutError);
}
