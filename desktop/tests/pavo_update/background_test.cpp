/*
 * Follows an update from being staged to being installed by a separate updater process. Each
 * installation has its own state folder: staging writes pending.json there, launching reads it,
 * copies the updater in and starts that copy, then records its pid in install-state.json, and the
 * guard reads that record at a later start to decide whether the program must wait. A starter that
 * only notes command lines stands in for the real one, while the guard test forks a live process.
 * The last test checks the small SHA-256 against the crypto library's.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "pavo_base/json.h"
#include "pavo_update/background.h"
#include "pavo_update/file_digest.h"
#include "pavo_update/spawn.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

using namespace pavo_update;

namespace {

// 9.0.0 is newer than the 1.0.2 the fixture runs as, so by default the update is still due.
VersionConfig config(std::string version = "9.0.0", std::string url = "https://h/p/pavo.zip") {
    return VersionConfig{version, "1.0.0", "标题", {"一行"}, url, 10, std::string(64, 'b')};
}

// Members are initialised in the order they are declared, so `dir` has to stay ahead of `install`
// and `context`, which build their paths from it.
class Background : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    fs::path install = dir / "program";
    std::vector<std::vector<std::string>> started;
    // Stands in for starting a process: it stores the arguments and returns 4242, the pid that
    // must turn up in install-state.json.
    BackgroundContext context{dir / "data" / "updates", "1.0.2", [this](const std::vector<std::string>& argv) {
                                  started.push_back(argv);
                                  return pid_t{4242};
                              }};
    void SetUp() override {
        fs::create_directories(install / "install");
        write_file(install / "install" / "pavo-updater", "#!/bin/sh\n");
        fs::permissions(install / "install" / "pavo-updater", fs::perms::owner_all);
    }
    // Asking for the path also creates the folder, so tests may write into it at once.
    fs::path state() { return update_paths(install, context); }
};

} // namespace

TEST_F(Background, OneStateFolderPerInstallationWhateverTheSpelling) {
    fs::path a = update_paths(install, context);
    EXPECT_EQ(update_paths(install.string() + "/", context), a);
    // The ".." is resolved before the folder's name is chosen, so both spellings lead to the same
    // state.
    EXPECT_EQ(update_paths(install / ".." / "program", context), a);
    EXPECT_EQ(a.filename().string().size(), 20u);
    EXPECT_EQ(a.parent_path(), context.updates);
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_NE(update_paths(dir / "Program", context), a) << "Linux paths are case-sensitive";
    EXPECT_TRUE(fs::is_directory(update_paths(dir / "not-yet", context))) << "a folder that does not exist yet";
}

TEST_F(Background, StagingWritesOneLineRecordAndLeavesNoTemporary) {
    stage_update(dir / "first.zip", config("8.0.0"), install, context);
    // The second staging replaces the first record, and "a/.." is folded away in the stored path
    // although no folder "a" exists.
    stage_update(dir / "a" / ".." / "second.zip", config(), install, context);
    std::string text = read_file(state() / "pending.json");
    // Compared as exact text, so key order, the spacing after commas and colons, and unescaped
    // Chinese are all fixed here.
    EXPECT_EQ(text, R"({"package": ")" + (dir / "second.zip").string() +
                        R"(", "config": {"latest_version": "9.0.0", "min_supported_version": "1.0.0", )"
                        R"("title": "标题", "release_notes": ["一行"], "package_url": "https://h/p/pavo.zip", )"
                        R"("package_size": 10, "sha256": ")" +
                        std::string(64, 'b') + "\"}}");
    EXPECT_EQ(testing_support::temporaries_in(state()), std::vector<std::string>{});
}

TEST_F(Background, HandOverStartsTheUpdaterFromTheStateFolder) {
    EXPECT_EQ(launch_pending(install, context), std::nullopt) << "nothing pending";
    EXPECT_TRUE(started.empty());
    // The upper-case ending checks that the package kind is told without regard to case.
    stage_update(dir / "pkg.ZIP", config(), install, context);
    EXPECT_EQ(launch_pending(install, context), pid_t{4242});
    ASSERT_EQ(started.size(), 1u);
    fs::path folder = state();
    // The program started is the copy in the state folder, not the one inside the installation it
    // updates. It is told to wait for this very process.
    EXPECT_EQ(started[0],
              (std::vector<std::string>{(folder / "pavo-updater").string(), "--target", fs::canonical(install).string(),
                                        "--package", (dir / "pkg.ZIP").string(), "--sha256", std::string(64, 'b'),
                                        "--wait-pid", std::to_string(getpid()), "--state-root", folder.string()}));
    EXPECT_EQ(read_file(folder / "pavo-updater"), "#!/bin/sh\n");
    // The copy keeps the modification time of its source, not just the content.
    EXPECT_EQ(fs::last_write_time(folder / "pavo-updater"), fs::last_write_time(install / "install" / "pavo-updater"));
    EXPECT_EQ(read_file(folder / "install-state.json"), R"({"status": "waiting", "progress": 0, "pid": 4242})");
    EXPECT_TRUE(fs::exists(folder / "pending.json")) << "kept until the release has caught up";
}

TEST_F(Background, StaleOrUnusablePendingUpdates) {
    // The same version as the running one, so there is nothing left to install and launching
    // clears the record.
    stage_update(dir / "pkg.zip", config("1.0.2"), install, context);
    EXPECT_EQ(launch_pending(install, context), std::nullopt);
    EXPECT_FALSE(fs::exists(state() / "pending.json")) << "the running release has caught up";
    stage_update(dir / "pkg.exe", config(), install, context);
    try {
        launch_pending(install, context);
        ADD_FAILURE();
    } catch (const InvalidValueError& e) {
        EXPECT_STREQ(e.what(), "后台自动更新需要完整 ZIP 更新包。");
    }
    // A refused package leaves its record in place, unlike an update that is already installed.
    EXPECT_TRUE(fs::exists(state() / "pending.json"));
    // The package's kind is told before anything else of the record is read.
    write_file(state() / "pending.json", R"({"package": "/x.exe", "config": {"latest_version": "9.0.0"}})");
    // The inner catch checks the message and throws again, so that EXPECT_THROW can check the
    // type.
    EXPECT_THROW(
        {
            try {
                launch_pending(install, context);
            } catch (const InvalidValueError& e) {
                EXPECT_STREQ(e.what(), "后台自动更新需要完整 ZIP 更新包。");
                throw;
            }
        },
        InvalidValueError);
    write_file(state() / "pending.json", "\xEF\xBB\xBF{}");
    EXPECT_ANY_THROW(launch_pending(install, context)) << "a byte-order mark makes the record invalid";
    // The package is a .zip here, so the launch gets past the kind and fails on the config.
    write_file(state() / "pending.json", R"({"package": "/x.zip", "config": {"latest_version": "v2"}})");
    EXPECT_ANY_THROW(launch_pending(install, context));
    // None of the failed launches got as far as starting a process.
    EXPECT_TRUE(started.empty());
}

// The start is held when the record names an unfinished status and its pid belongs to a live
// process whose program is pavo-updater. Anything missing, unreadable or mismatched lets the
// program start.
TEST_F(Background, TheGuardHoldsTheStartOnlyWhileTheUpdaterWorks) {
    fs::path folder = state();
    EXPECT_FALSE(guard_installation(install, context)) << "no state file";
    // A live process whose program is the updater: a copy of sleep under that name.
    fs::copy_file("/bin/sleep", folder / "pavo-updater", fs::copy_options::overwrite_existing);
    pid_t worker = fork();
    if (worker == 0) {
        execl((folder / "pavo-updater").c_str(), "pavo-updater", "30", nullptr);
        // If exec fails, the child must leave without running the test program's own exit work.
        _exit(127);
    }
    // A loaded machine can take seconds to get the child through its exec, and
    // its program file is known a moment before its command line: wait for
    // the name the guard reads.
    for (int i = 0; i < 3000 && fs::path(process_program(worker)).filename() != "pavo-updater"; ++i) usleep(10000);
    ASSERT_EQ(fs::path(process_program(worker)).filename(), "pavo-updater");
    auto record = [&](const std::string& text) { write_file(folder / "install-state.json", text); };
    struct Case {
        std::string text;
        bool under_way;
    };
    const std::string pid = std::to_string(worker);
    // The pid may be a number or a string, and a byte-order mark is accepted here, though
    // pending.json is refused with one. "rollback" still counts as work. This test's own pid is
    // alive but runs another program, so it does not hold the start.
    const std::vector<Case> cases{
        {R"({"status": "installing", "pid": )" + pid + "}", true},
        {"\xEF\xBB\xBF"
         R"({"status": "waiting", "pid": ")" +
             pid + "\"}",
         true},
        {R"({"status": "rollback", "pid": )" + pid + "}", true},
        {R"({"status": "done", "pid": )" + pid + "}", false},
        {R"({"status": "waiting", "pid": null})", false},
        {R"({"status": "waiting"})", false},
        {R"({"status": "waiting", "pid": )" + std::to_string(getpid()) + "}", false},
        {R"({"status": "waiting", "pid": 999999999})", false},
        {"{broken", false},
        {"[1]", false},
    };
    for (const Case& c : cases) {
        record(c.text);
        EXPECT_EQ(guard_installation(install, context), c.under_way) << c.text;
    }
    // The progress window cannot come up while the updater still works: the
    // start goes on, as it would show nothing at all.
    fs::remove(folder / "pavo-updater");
    record(R"({"status": "installing", "pid": )" + pid + "}");
    // Output is caught at descriptor 2, which also covers writes that bypass stdio. Flushing
    // before the switch keeps older text out of the file, and flushing before switching back puts
    // the guard's own text into it.
    std::fflush(stderr);
    std::FILE* said = std::tmpfile();
    ASSERT_NE(said, nullptr);
    const int saved = ::dup(2);
    ::dup2(::fileno(said), 2);
    const bool held = guard_installation(install, context);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::rewind(said);
    std::string written(4096, '\0');
    // Cut to the bytes really read, so silence compares equal to an empty string.
    written.resize(std::fread(written.data(), 1, written.size(), said));
    std::fclose(said);
    EXPECT_FALSE(held) << "no progress window to start";
    EXPECT_EQ(written, "") << "nothing is reported";
    kill(worker, SIGKILL);
    // Until it is reaped, a killed child keeps its pid as a zombie; the guard is asked only after
    // that.
    waitpid(worker, nullptr, 0);
    record(R"({"status": "installing", "pid": )" + pid + "}");
    EXPECT_FALSE(guard_installation(install, context)) << "the updater has ended";
    // The progress windows the guard started (copies of sleep given
    // "--state-root DIR --progress-only") fail at once; reap them.
    while (waitpid(-1, nullptr, 0) > 0) {}
}

TEST(StartUpDigest, MatchesTheCryptoLibrarysSha256) {
    // The lengths sit around SHA-256's padding, which adds at least 9 bytes to fill blocks of 64:
    // 55 bytes still fit in one block, 56 need a second, and 64 fill one exactly before the
    // padding. The path brings in bytes above 127.
    for (const std::string& text : {std::string(), std::string("abc"), std::string(55, 'x'), std::string(56, 'y'),
                                    std::string(64, 'z'), std::string(1000, 'q'), std::string("/opt/程序/pavo")})
        EXPECT_EQ(small_sha256(text), bytes_sha256(text)) << text.size();
    // A fixed, well-known digest, so the two functions cannot agree on a wrong answer.
    EXPECT_EQ(small_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
