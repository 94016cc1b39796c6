// The installer stage runner against a scripted stand-in interpreter: it
// takes the PowerShell argument vector, runs the "installer" (a shell script
// here) with it, and answers with the exit code the stage contract asks for.
#include <gtest/gtest.h>

#include <thread>

#include "hermes_stand_in.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/hermes/hermes_stage_runner.h"
#include "pavo_runtime/installs/agents/hermes/hermes_stages.h"
#include "testing/process_watch.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;
using pavo_base::Dict;

namespace installs_test {
namespace {

// Reads a diagnostic log back as a JSON object; the caller passes a log whose whole content is one
// such object.
Dict read_record(const fs::path& file) {
    return pavo_base::parse_json(testing_support::read_file(file))->as_dict();
}

class HermesStageRunner : public ::testing::Test {
protected:
    // The runner passes -NoProfile -ExecutionPolicy Bypass -File and then the script, which makes
    // the script "$5". With "$@" the script receives the whole vector, those first five included.
    // Using exec leaves no extra shell between the runner and the script.
    HermesStageRunner() {
        // The stand-in: argument 5 is the script; everything goes to it.
        env.set("PAVO_HERMES_STAGE_SHELL",
                write_program(temp.home() / "tools" / "pwsh", "exec /bin/sh \"$5\" \"$@\"").string());
    }
    // Runs after each test body, so every test here also proves that no process started during it
    // is still alive. The members are destroyed after this body, so processes can still be asked.
    ~HermesStageRunner() override {
        const auto left = processes.survivors();
        EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
    }
    // Each call overwrites the same path, so a test that runs two stages in turn replaces its
    // first script.
    fs::path installer(const std::string& body) {
        const fs::path p = temp.home() / "install.cn.ps1";
        testing_support::write_file(p, body + "\n");
        return p;
    }
    // Gives the stage the slice from 0.5 to 0.7 of the whole progress. The fractions expected
    // below follow from that width of 0.2.
    void run(const std::string& stage, const std::string& body) {
        dm::hermes::run_hermes_stage(recorder.job, installer(body), stage, "安装 Hermes 依赖", 0.5, 0.7, home,
                                     install_dir, "0123456789abcdef0123456789abcdef01234567");
    }
    std::string stage_error(const std::string& stage, const std::string& body) {
        return failure_text([&] { run(stage, body); });
    }

    // Comes first because home and install_dir are built from it. Members are destroyed in reverse
    // order, so it also outlives the others.
    testing_support::ProgramHome temp;
    testing_support::StartedProcesses processes;
    testing_support::ScopedEnv env;
    RecordingJob recorder;
    const fs::path home = temp.home() / "hermes-home";
    const fs::path install_dir = temp.home() / "agents" / "hermes" / "cn" / "0123456789ab";
};

TEST_F(HermesStageRunner, PassesTheStageContractAndEndsAtTheSlice) {
    // The script saves its arguments and environment beside the Hermes home, by adding a suffix to
    // its path, so it does not depend on that folder existing.
    run("dependencies", "printf '%s\\n' \"$@\" > \"$HERMES_HOME.args\"\n"
                        "env > \"$HERMES_HOME.env\"\n"
                        "echo '  working on it  '\n"
                        "echo 'PAVO_HERMES_DOWNLOAD_START|https://pypi.example/x.whl|2000'\n"
                        "echo 'PAVO_HERMES_DOWNLOAD_PROGRESS|500|2000|100|15'\n"
                        "exit 0");
    const std::string args = testing_support::read_file(home.string() + ".args");
    // The vector is compared whole, one argument per line, so an added, missing or reordered
    // option fails the test. Installer scripts read these options by name after the five that
    // belong to the interpreter.
    EXPECT_EQ(args, "-NoProfile\n-ExecutionPolicy\nBypass\n-File\n" + (temp.home() / "install.cn.ps1").string() +
                        "\n-Stage\ndependencies\n-Json\n-NonInteractive\n-SkipSetup\n-HermesHome\n" + home.string() +
                        "\n-InstallDir\n" + install_dir.string() +
                        "\n-Commit\n0123456789abcdef0123456789abcdef01234567\n");
    const std::string environment = testing_support::read_file(home.string() + ".env");
    // The line break added to each expected entry makes the value match up to its end, so a longer
    // path with the same beginning does not pass.
    for (const std::string& line : {"HERMES_HOME=" + home.string(), "UV_CACHE_DIR=" + (home / "cache/uv").string(),
                                    "PLAYWRIGHT_BROWSERS_PATH=" + (home / "browsers").string(),
                                    std::string("PAVO_HERMES_EXPECTED_MIRROR_COMMIT=0123456789abcdef"
                                                "0123456789abcdef01234567"),
                                    std::string("UV_PYTHON_DOWNLOADS=automatic"), std::string("UV_NO_CONFIG=1")})
        EXPECT_NE(environment.find(line + "\n"), std::string::npos) << line;
    const auto reports = recorder.reports();
    // The script prints three lines, but the download start makes no report of its own. The three
    // reports are the plain line, the download sample and the closing one.
    ASSERT_EQ(reports.size(), 3u);
    // A plain output line is placed at 55 percent of the slice: 0.5 + 0.2 * 0.55 = 0.61. Its outer
    // blanks are trimmed for display.
    EXPECT_DOUBLE_EQ(reports[0].fraction, 0.5 + 0.2 * 0.55);
    EXPECT_EQ(reports[0].detail, "working on it");
    // The sample says 500 of 2000 bytes, a quarter, so the report stands at 0.5 + 0.2 * 0.25 =
    // 0.55. The fraction may thus fall below that of an earlier plain line.
    EXPECT_DOUBLE_EQ(reports[1].fraction, 0.5 + 0.2 * 0.25);
    EXPECT_DOUBLE_EQ(reports[2].fraction, 0.7);
    EXPECT_EQ(reports[2].detail, "完成");
    for (const Report& r : reports) EXPECT_EQ(r.status, "安装 Hermes 依赖");
    // A stage that passes on its first run leaves no diagnostic file.
    EXPECT_TRUE(install_logs("hermes-stage-").empty());
}

TEST_F(HermesStageRunner, AFailedStageNamesItsLastLinesAndItsRecord) {
    struct Case {
        const char* what;
        std::string body;
        std::string detail;
    };
    // The detail is made from the last six non-blank lines, so ten lines give 5 to 10. With
    // nothing but blank lines, the exit code takes their place. An empty detail in a row skips the
    // exact comparison and checks the masking instead.
    const std::vector<Case> cases{
        {"only blank lines", "echo; echo '   '; exit 1", "PowerShell 退出码 1"},
        {"ten lines", "for i in 1 2 3 4 5 6 7 8 9 10; do echo \"line $i\"; done; exit 3",
         "line 5\nline 6\nline 7\nline 8\nline 9\nline 10"},
        {"a secret", "echo 'token=abcdefghijklmnop1234 at https://h.example/x?sig=1'; exit 2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's record, so the count of one below belongs to this case.
        fs::remove_all(dm::agent_install_logs_root());
        const std::string error = stage_error("dependencies", c.body);
        const auto logs = install_logs("hermes-stage-dependencies-");
        ASSERT_EQ(logs.size(), 1u);
        const fs::path& log = logs.front();
        const std::string head = "Hermes 安装阶段失败：安装 Hermes 依赖\n";
        ASSERT_TRUE(error.starts_with(head)) << error;
        EXPECT_TRUE(error.ends_with("\n完整日志：" + log.string())) << error;
        // Cuts off the fixed heading and the closing log path, leaving the part taken from the
        // output.
        const std::string detail =
            error.substr(head.size(), error.size() - head.size() - ("\n完整日志：" + log.string()).size());
        const Dict record = read_record(log);
        // The comparison covers the order of the keys as well as their names. A record of a
        // recovered stage is shorter, with 13 keys.
        EXPECT_EQ(record.keys(),
                  (std::vector<std::string>{"check", "created_at", "stage", "title", "return_code", "installer",
                                            "install_dir", "hermes_home", "output", "stage_runs", "configured_urls",
                                            "observed_urls", "environment_validation", "git_environment",
                                            "managed_python", "python_mirror", "system_certs"}));
        EXPECT_EQ(record.get("check").as_string(), "hermes-install-stage");
        // A dependencies stage is not run again after a failure, since there is no environment
        // check that could vouch for it.
        EXPECT_EQ(record.get("stage_runs").as_list().size(), 1u);
        EXPECT_EQ(pavo_base::to_json(record.get("environment_validation")),
                  R"({"stage": "dependencies", "supported": false})");
        if (!c.detail.empty()) {
            EXPECT_EQ(detail, c.detail);
            continue;
        }
        // What is shown and kept has its credentials masked.
        EXPECT_EQ(detail.find("abcdefghijklmnop1234"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("sig=1"), std::string::npos) << detail;
        // Searches the raw text of the file, so a copy of the token in any field of the record
        // would be found.
        EXPECT_EQ(testing_support::read_file(log).find("abcdefghijklmnop1234"), std::string::npos);
        for (const std::string& shown : recorder.details())
            EXPECT_EQ(shown.find("abcdefghijklmnop1234"), std::string::npos);
    }
}

TEST_F(HermesStageRunner, KeepsBoundedOutputAndTheLastDownload) {
    // Drives each limit past its end: 450 plain lines, 130 progress samples, three download starts
    // and one line of 300 characters. The non-zero exit is what makes the runner write a record to
    // inspect.
    const std::string body = "i=0; while [ $i -lt 450 ]; do echo \"out $i\"; i=$((i+1)); done\n"
                             "i=0; while [ $i -lt 130 ]; do echo \"PAVO_PROGRESS $i 0 5\"; i=$((i+1)); done\n"
                             "echo 'PAVO_HERMES_DOWNLOAD_START|'\n"
                             "echo 'PAVO_HERMES_DOWNLOAD_START|https://a.example/f|12|x'\n"
                             "echo 'PAVO_HERMES_DOWNLOAD_START|https://b.example/g|-5'\n"
                             "printf '%0300d\\n' 7\n"
                             "exit 1";
    stage_error("config-templates", body);
    const Dict record = read_record(install_logs("hermes-stage-config-templates-").back());
    const auto output = record.get("output").as_list();
    // The last 400 plain lines are kept: "out 51" to "out 449" make 399, and the long line is the
    // 400th. Progress and download-start lines take no room here.
    ASSERT_EQ(output.size(), 400u);
    EXPECT_EQ(output.items().front().as_string(), "out 51");
    // The record holds the long line in full; the cut to 180 applies to what is displayed.
    EXPECT_EQ(output.items().back().as_string().size(), 300u);
    const Dict run = record.get("stage_runs").as_list().items().front().as_dict();
    // Of 130 samples, numbered from 0, the last 120 stay, so the oldest one left has received 10.
    EXPECT_EQ(run.get("download_progress").as_list().size(), 120u);
    EXPECT_EQ(run.get("download_progress").as_list().items().front().as_dict().get("received").as_int(), 10);
    // The latest usable download start replaces earlier ones, and its negative total is recorded
    // as it was given.
    EXPECT_EQ(pavo_base::to_json(run.get("download_source")), R"({"url": "https://b.example/g", "total": -5})");
    const auto reports = recorder.reports();
    // A sample of unknown size sits in the middle of the slice; the long line shows 180 characters.
    EXPECT_DOUBLE_EQ(reports[450].fraction, 0.6);
    EXPECT_EQ(reports.back().detail.size(), 180u);
}

TEST_F(HermesStageRunner, APythonStageIsCheckedAgainstTheToolsPresent) {
    // First run fails and leaves no Python; the second installs one and fails again.
    const std::string body = "n=$(cat \"$HERMES_HOME.n\" 2>/dev/null || echo 0); echo $((n+1)) > \"$HERMES_HOME.n\"\n"
                             "echo \"attempt $((n+1))\"\n"
                             "if [ $n -ge 1 ]; then mkdir -p \"$HERMES_HOME/python/bin\"; "
                             "printf '#!/bin/sh\\necho Python 3.11.9\\n' > \"$HERMES_HOME/python/bin/python3\"; "
                             "chmod +x \"$HERMES_HOME/python/bin/python3\"; fi\n"
                             "exit 1";
    fs::create_directories(home);
    // This call does not throw although both runs of the script exit with 1: for this stage, a
    // working Python 3.11 found by the check outweighs the exit code.
    run("python", body);
    const auto logs = install_logs("hermes-stage-python-");
    ASSERT_EQ(logs.size(), 1u);
    const Dict record = read_record(logs.front());
    EXPECT_EQ(record.get("check").as_string(), "hermes-install-stage-environment-recovery");
    EXPECT_EQ(record.get("recovery").as_string(), "environment-verification");
    // Both failing runs stay in the record, even though the stage as a whole is accepted.
    EXPECT_EQ(record.get("stage_runs").as_list().size(), 2u);
    const Dict validation = record.get("environment_validation").as_dict();
    EXPECT_TRUE(validation.get("ok").as_bool());
    EXPECT_EQ(record.keys().size(), 13u);
    const auto details = recorder.details();
    // Shown when the check after the first run finds no Python, before the script is started
    // again.
    EXPECT_NE(std::find(details.begin(), details.end(), "环境尚未就绪，等待后重试…"), details.end());
    EXPECT_EQ(details.back(), "实际环境验证通过（诊断日志：" + logs.front().filename().string() + "）");
}

TEST_F(HermesStageRunner, APythonStageThatNeverRecoversFailsAfterTwoRuns) {
    fs::create_directories(home);
    const std::string error = stage_error("python", "echo nope; exit 1");
    const Dict record = read_record(install_logs("hermes-stage-python-").back());
    EXPECT_EQ(record.get("check").as_string(), "hermes-install-stage");
    // Two runs are the limit. Each is followed by a check, and the validation kept in the record
    // comprises three attempts.
    EXPECT_EQ(record.get("stage_runs").as_list().size(), 2u);
    EXPECT_EQ(record.get("environment_validation").as_dict().get("attempts").as_list().size(), 3u);
    EXPECT_NE(error.find("\nnope\n"), std::string::npos) << error;
}

TEST_F(HermesStageRunner, AStageThatSucceedsOnItsSecondRunLeavesARetryRecord) {
    fs::create_directories(home);
    // A marker file beside the Hermes home tells the second run from the first: the first creates
    // it and fails, the next sees it and passes.
    const std::string second_run_passes = "if [ -f \"$HERMES_HOME.once\" ]; then echo done; exit 0; fi\n"
                                          "touch \"$HERMES_HOME.once\"; echo 'first try'; exit 1";
    // Expects exactly one record for the prefix. The empty Dict keeps a failed count from reading
    // the front of an empty list.
    auto only_record = [](const std::string& prefix) {
        const auto logs = install_logs(prefix);
        EXPECT_EQ(logs.size(), 1u);
        return logs.empty() ? Dict{} : read_record(logs.front());
    };
    run("git", second_run_passes);
    const Dict record = only_record("hermes-stage-git-");
    EXPECT_EQ(record.get("check").as_string(), "hermes-install-stage-environment-recovery");
    // Git here is the system's: the check finds it after the first failing run.
    EXPECT_EQ(record.get("stage_runs").as_list().size(), 1u);
    EXPECT_TRUE(record.get("git_environment").as_dict().contains("injected_paths"));

    // The git stage left the marker behind; without its removal the first python run would pass at
    // once and no retry would take place.
    fs::remove(home.string() + ".once");
    run("python", second_run_passes);
    const Dict again = only_record("hermes-stage-python-");
    // Here the second run's exit code of 0 settles the stage, not the check. That is why the
    // record names a retry while its validation still says false.
    EXPECT_EQ(again.get("check").as_string(), "hermes-install-stage-retry");
    EXPECT_EQ(again.get("recovery").as_string(), "stage-retry");
    const auto runs = again.get("stage_runs").as_list();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].as_dict().get("return_code").as_int(), 1);
    EXPECT_EQ(runs[1].as_dict().get("return_code").as_int(), 0);
    EXPECT_FALSE(again.get("environment_validation").as_dict().get("ok").as_bool());
    EXPECT_EQ(recorder.details().back(), "完成");
}

TEST_F(HermesStageRunner, CancellingStopsTheInterpreterAndWhatItStarted) {
    // The script creates its "started" file inside this folder.
    fs::create_directories(home);
    std::thread canceller([&] {
        // Waits up to 600 * 50 ms, or 30 seconds, for the script to say that both background
        // sleeps are running. The limit lets the thread go on to cancel even if the file never
        // appears, so the join below can finish.
        for (int i = 0; i < 600 && !fs::exists(home / "started"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        recorder.job.cancel();
    });
    const std::string error =
        stage_error("dependencies", "sleep 300 & sleep 300 & touch \"$HERMES_HOME/started\"; wait");
    // The thread uses the fixture's members and must be joined before it goes out of scope, since
    // destroying a joinable std::thread ends the program.
    canceller.join();
    EXPECT_EQ(error, "Hermes 安装已取消。");
    // A cancelled stage is not treated as a failed one, so it leaves no record. The fixture's
    // destructor then checks that both sleeps are gone.
    EXPECT_TRUE(install_logs("hermes-stage-").empty());
}

TEST_F(HermesStageRunner, AMissingInterpreterFailsWithOneClearText) {
    env.set("PAVO_HERMES_STAGE_SHELL", "pavo-no-such-pwsh");
    EXPECT_EQ(stage_error("dependencies", "touch \"$HERMES_HOME.ran\""),
              dm::hermes::hermes_stage_shell_missing_message("pavo-no-such-pwsh"));
    // The body would create this file, so its absence shows that the script was not started by
    // some other shell.
    EXPECT_FALSE(fs::exists(home.string() + ".ran"));
    // With the setting removed from the environment, the name falls back to pwsh.
    env.set("PAVO_HERMES_STAGE_SHELL", std::nullopt);
    EXPECT_EQ(dm::hermes::hermes_stage_shell_setting(), "pwsh");
}

} // namespace
} // namespace installs_test
