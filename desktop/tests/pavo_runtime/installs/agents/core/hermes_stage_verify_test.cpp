// The check of a "python" or "git" installer stage against the tools really
// present below the Hermes home.
#include <gtest/gtest.h>

#include "hermes_stand_in.h"
#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/hermes/hermes_environment.h"
#include "pavo_runtime/installs/agents/hermes/hermes_stages.h"
#include "pavo_runtime/installs/agents/hermes/hermes_uv.h"
#include "testing/process_watch.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;
using pavo_base::Dict;

namespace installs_test {
namespace {

class HermesStageVerify : public ::testing::Test {
protected:
    // Ends every test with a check that the probes of Python, Git and Bash left no process
    // running.
    ~HermesStageVerify() override { EXPECT_TRUE(processes.survivors().empty()); }
    // Starts from an empty base environment, so the variables handed to the check come from the
    // isolated Python setup for this home. The pair holds the verdict and the report that explains
    // it.
    std::pair<bool, Dict> verify(const std::string& stage, int attempts) {
        return dm::hermes::verify_hermes_stage_environment(
            recorder.job, stage, home, dm::hermes::isolated_hermes_python_env({}, home), attempts, 0.01);
    }
    testing_support::ProgramHome temp;
    testing_support::StartedProcesses processes;
    RecordingJob recorder;
    const fs::path home = temp.home() / "hermes-home";
};

TEST_F(HermesStageVerify, AcceptsOnlyAWorkingPython311) {
    struct Case {
        const char* what;
        std::string body; // of <home>/python/cpython-3.11.9-linux-x86_64-gnu/bin/python3; "" for none
        int attempts;
        bool ok;
        std::size_t snapshots;
    };
    // A success ends the check at once, while a failure uses up the attempts: 3.12 gives three
    // snapshots, and 3.11 on the error stream gives one. A request for 0 attempts still takes one
    // snapshot. The right version text does not help a program that exits with 1.
    const std::vector<Case> cases{
        {"none", "", 0, false, 1},
        {"3.12", "echo 'Python 3.12.1'", 3, false, 3},
        {"3.11 on the error stream", "echo 'Python 3.11.4' >&2", 3, true, 1},
        {"3.11 failing", "echo 'Python 3.11.4'; exit 1", 2, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the Python written by the previous case, which the search below the home would
        // otherwise find again.
        fs::remove_all(home);
        const fs::path python = home / "python" / "cpython-3.11.9-linux-x86_64-gnu" / "bin" / "python3";
        // An empty body leaves the home without a Python, so the snapshot has no probes at all.
        if (!c.body.empty()) write_program(python, c.body);
        const auto [ok, report] = verify("python", c.attempts);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(report.get("ok").as_bool(), c.ok);
        const auto attempts = report.get("attempts").as_list();
        ASSERT_EQ(attempts.size(), c.snapshots);
        // Found by both patterns, probed once.
        EXPECT_EQ(attempts.items().back().as_dict().get("python_probes").as_list().size(), c.body.empty() ? 0u : 1u);
    }
}

TEST_F(HermesStageVerify, FindsTheSystemGitAndBashAndRefusesOtherStages) {
    // Relies on Git and Bash being installed on the machine, since this test puts neither below
    // the home.
    const auto [ok, report] = verify("git", 1);
    EXPECT_TRUE(ok) << pavo_base::to_json(pavo_base::Value(report));
    const Dict snapshot = report.get("attempts").as_list().items().front().as_dict();
    EXPECT_EQ(snapshot.keys(), (std::vector<std::string>{"attempt", "git_probes", "bash_probes", "ok"}));
    // A stage without an environment check is refused straight away: three attempts are allowed,
    // yet the list stays empty.
    const auto [other, record] = verify("dependencies", 3);
    EXPECT_FALSE(other);
    EXPECT_EQ(pavo_base::to_json(pavo_base::Value(record)),
              R"({"stage": "dependencies", "supported": false, "attempts": []})");
    // Comes after the other checks because they share this job. Cancelling shows as an exception,
    // not as a false verdict, so callers cannot mistake it for a missing tool.
    recorder.job.cancel();
    EXPECT_THROW(verify("git", 1), dm::InstallCancelled);
}

TEST_F(HermesStageVerify, TakesDebiansGitAsThePrivateGit) {
    // With a usable Git on the system, this takes that one and marks its source as "system". The
    // record keeps a probe of both Git and Bash, and both must pass.
    const dm::hermes::HermesGit git = dm::hermes::ensure_hermes_git(recorder.job, home);
    EXPECT_TRUE(fs::is_regular_file(git.git));
    EXPECT_EQ(git.record.get("source").as_string(), "system");
    EXPECT_TRUE(git.record.get("git_probe").as_dict().get("ok").as_bool());
    EXPECT_TRUE(git.record.get("bash_probe").as_dict().get("ok").as_bool());
    EXPECT_EQ(recorder.reports().back().status, "准备 Hermes Git");
    EXPECT_TRUE(recorder.reports().back().detail.starts_with("git version")) << recorder.reports().back().detail;
}

TEST(HermesUvNames, ReadsTheShellInstallersVersionAndNamesTheAssets) {
    struct Case {
        std::string script;
        std::string version; // "" for the error
    };
    // The name matches in any letter case, may be indented and may be followed by a comment. The
    // first assignment wins, so the second script gives 0.8.0 and not 9. The quotes need not
    // match, but an empty or unquoted value counts as no version.
    const std::vector<Case> cases{
        {"#!/bin/sh\nAPP_VERSION=\"0.9.7\"\n", "0.9.7"},
        {"set -u\n  app_version = ' 0.8.0 ' # pinned\nAPP_VERSION=\"9\"\n", "0.8.0"},
        {"APP_VERSION=\"0.1.0'\n", "0.1.0"},
        {"APP_VERSION=\"\"\nAPP_VERSION=0.1\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        if (c.version.empty())
            EXPECT_THROW(dm::hermes::parse_uv_installer_version(c.script), dm::InstallError) << c.script;
        else EXPECT_EQ(dm::hermes::parse_uv_installer_version(c.script), c.version) << c.script;
    }
    EXPECT_EQ(dm::hermes::uv_release_archive_name("aarch64"), "uv-aarch64-unknown-linux-gnu.tar.gz");
    // The mirror's address comes first in the list of three, so it precedes the other sources.
    const auto urls = dm::hermes::hermes_uv_release_urls("https://m.example", "0.9.7", "uv-x.tar.gz");
    EXPECT_EQ(urls.front(), "https://m.example/third-party/github/astral-sh/uv/releases/download/0.9.7/uv-x.tar.gz");
    EXPECT_EQ(urls.size(), 3u);
    // Slashes at the end of the base are dropped before the path is added; both of them go here,
    // not just one.
    EXPECT_EQ(dm::hermes::hermes_uv_installer_urls("$MirrorBaseUrl = 'https://m.example//'\n").front(),
              "https://m.example/third-party/uv/uv-installer.sh");
    // An explicit installer address is used for its folder: install.ps1 is replaced by the shell
    // installer's name.
    EXPECT_EQ(dm::hermes::hermes_uv_installer_urls("$UvInstallerUrl = \"https://u.example/uv/install.ps1\"\n").front(),
              "https://u.example/uv/uv-installer.sh");
    EXPECT_EQ(dm::hermes::hermes_uv_installer_urls(
                  "$MirrorBaseUrl='https://m.example'\n$UvInstallerUrl=\"$MirrorBaseUrl/x.ps1\"\n")
                  .front(),
              "https://m.example/third-party/uv/uv-installer.sh");
    testing_support::ScopedEnv env;
    // Stays set for both checks below: it fills in when the script names no base, while a base in
    // the script takes precedence. Both are returned without trailing slashes.
    env.set("PAVO_HERMES_MIRROR_BASE", "https://base.example//");
    EXPECT_EQ(dm::hermes::hermes_mirror_base("# no base here\n"), "https://base.example");
    EXPECT_EQ(dm::hermes::hermes_mirror_base("$mirrorbaseurl = 'https://m.example/'"), "https://m.example");
}

} // namespace
} // namespace installs_test
