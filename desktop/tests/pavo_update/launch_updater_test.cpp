// The interactive hand-over: which installer a package goes to and the
// command line it gets, and a real start of the installer script.
#include "pavo_update/launch_updater.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "pavo_base/json.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

using namespace pavo_update;

namespace {

class LaunchUpdater : public ::testing::Test {
protected:
    testing_support::TempHome home;
    fs::path install = home.home() / "opt" / "pavo";
    fs::path program = home.home() / "running";
    std::vector<std::vector<std::string>> started;

    VersionConfig config() const {
        VersionConfig c;
        c.latest_version = "9.0.0";
        c.sha256 = std::string(64, 'c');
        return c;
    }
    LaunchUpdaterOptions recording(std::optional<long> pid = std::nullopt) {
        return {.pid = pid,
                .popen =
                    [this](const std::vector<std::string>& argv) {
                        started.push_back(argv);
                        return pid_t{777};
                    },
                .program_folder = program};
    }
    void with_script() { write_file(install / "install" / std::string(kInstallerScriptName), "#!/bin/sh\n"); }
    fs::path script() const { return fs::canonical(install) / "install" / std::string(kInstallerScriptName); }
    std::vector<std::string> standalone(const fs::path& package, const std::string& pid, const std::string& launch) {
        return {(program / "install" / "pavo-updater").string(),
                "--package",
                package.string(),
                "--sha256",
                std::string(64, 'c'),
                "--install-dir",
                fs::canonical(install).string(),
                "--wait-pid",
                pid,
                "--launch-json",
                launch};
    }
    void SetUp() override { fs::create_directories(install); }
};

TEST_F(LaunchUpdater, AZipGoesToTheInstallerScriptWhenTheInstallationShipsOne) {
    with_script();
    const fs::path package = home.home() / "pavo-9.0.0.ZIP";
    EXPECT_EQ(launch_updater(package, config(), install, {"/opt/pavo/pavo"}, recording(612)), pid_t{777});
    ASSERT_EQ(started.size(), 1u);
    // No process to wait for and no restart: the user runs the script.
    EXPECT_EQ(started[0], (std::vector<std::string>{script().string(), "-TargetPath", fs::canonical(install).string(),
                                                    "-PackagePath", package.string(), "-BackupRoot",
                                                    (home.local_app_data() / "Pavo" / "backups").string(),
                                                    "-ExpectedSha256", std::string(64, 'c')}));
    EXPECT_FALSE(fs::exists(home.local_app_data() / "Pavo" / "backups")) << "the script makes its own folder";
}

TEST_F(LaunchUpdater, EverythingElseGoesToTheStandAloneUpdater) {
    const std::string self = std::to_string(::getpid());
    struct Case {
        const char* name;
        bool script;
        std::optional<long> pid;
        std::vector<std::string> launch;
        std::string wait_pid, launch_json;
    } cases[] = {
        {"pavo.zip", false, std::nullopt, {"/opt/pavo/pavo", "--新窗口"}, self, R"(["/opt/pavo/pavo", "--新窗口"])"},
        {"pavo.exe", true, 0, {}, self, "[]"},
        {"pavo.EXE", false, 612, {"a\"b"}, "612", R"(["a\"b"])"},
    };
    for (const Case& c : cases) {
        started.clear();
        fs::remove_all(install / "install");
        if (c.script) with_script();
        const fs::path package = home.home() / c.name;
        launch_updater(package, config(), install, c.launch, recording(c.pid));
        ASSERT_EQ(started.size(), 1u) << c.name;
        EXPECT_EQ(started[0], standalone(package, c.wait_pid, c.launch_json)) << c.name;
    }
}

TEST_F(LaunchUpdater, PathsAreHandedOnResolved) {
    fs::create_directories(home.home() / "links");
    fs::create_directory_symlink(install, home.home() / "links" / "pavo");
    write_file(home.home() / "downloads" / "p.zip", "zip");
    fs::create_symlink(home.home() / "downloads" / "p.zip", home.home() / "links" / "p.zip");
    launch_updater(home.home() / "links" / "p.zip", config(), home.home() / "links" / "pavo/", {}, recording());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0][2], fs::canonical(home.home() / "downloads" / "p.zip").string());
    EXPECT_EQ(started[0][6], fs::canonical(install).string());
}

TEST_F(LaunchUpdater, TheInstallerRunsForRealAndAStartThatFailsReachesTheCaller) {
    const fs::path seen = home.home() / "seen.txt";
    write_file(install / "install" / std::string(kInstallerScriptName),
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen.string() + ".tmp' && mv '" + seen.string() + ".tmp' '" +
                   seen.string() + "'\n");
    fs::permissions(install / "install" / std::string(kInstallerScriptName), fs::perms::owner_all);
    const fs::path package = home.home() / "p.zip";
    const pid_t pid = launch_updater(package, config(), install, {}, {.program_folder = program});
    ASSERT_GT(pid, 0);
    // The installer is detached: the test waits for what it writes, not for it.
    for (int i = 0; i < 600 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(seen));
    EXPECT_EQ(read_file(seen), "-TargetPath\n" + fs::canonical(install).string() + "\n-PackagePath\n" +
                                   package.string() + "\n-BackupRoot\n" +
                                   (home.local_app_data() / "Pavo" / "backups").string() + "\n-ExpectedSha256\n" +
                                   std::string(64, 'c') + "\n");
    // No updater beside the running program: nothing starts and the caller hears of it.
    EXPECT_THROW(launch_updater(home.home() / "p.exe", config(), install, {}, {.program_folder = program}),
                 std::system_error);
}

} // namespace
