/*
 * Runs the updater program as a child process against a throw-away installation, then checks its
 * exit status, its JSON result record and the files it leaves. The fixture lays out an old
 * installation in a temporary home. A test builds a package there, takes its SHA-256 and passes
 * both on the command line, so the package must be complete before it is hashed. The child must
 * have ended before the files are read. A few tests call the updater's own functions directly
 * instead, for the unpack bounds and the wait on a process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "testing/child_process.h"
#include "pavo_base/json.h"
#include "pavo_update/file_digest.h"
#include "testing/temp_env.h"
#include "updater/run.h"
#include "updater/safe_extract.h"
#include "tests/support/temp_names.h"

using namespace std::chrono_literals;
using testing_support::ChildOptions;
using testing_support::ChildProcess;

namespace {

// One ZIP member. A name ending in a slash becomes a folder and its data is ignored; with a link
// mode the data is the link's target.
struct Entry {
    std::string name;
    std::string data;
    // The mode holds the file type as well as the permissions: 0100755 is an executable regular
    // file, 040755 a folder, 0120777 a symbolic link.
    unsigned mode = 0100644; // 0: no POSIX mode stored
};

// The ASSERT macros only return from this helper, so a caller goes on after a failure here, with
// the failure recorded.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_TRUE(z);
    for (const Entry& e : entries) {
        zip_int64_t index = 0;
        if (e.name.ends_with('/')) {
            index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the bytes owned by the entry. libzip reads them only in
            // zip_close, so `entries` must stay alive and unchanged until then.
            zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
            index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        ASSERT_GE(index, 0) << zip_strerror(z);
        // For Unix entries the upper 16 bits of the external attributes carry the mode: 0100644 is
        // 0x81A4 and is stored as 0x81A40000.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.mode) << 16);
    }
    // The archive is written here, so errors in reading a source or writing the file show up at
    // this call.
    ASSERT_EQ(zip_close(z), 0);
}

// A ZIP whose one member inflates to `bytes` of zeros (a few hundred KB on disk).
void make_zero_zip(const fs::path& path, std::uint64_t bytes) {
    // State of the generated member: `done` counts the bytes handed out since the last open. It
    // lives on the heap because libzip uses it after the call that creates the source, and the
    // FREE command deletes it.
    struct Zeros {
        std::uint64_t size, done = 0;
    };
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_TRUE(z);
    zip_source_t* src = zip_source_function(
        z,
        +[](void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
            auto* zs = static_cast<Zeros*>(user);
            switch (cmd) {
                case ZIP_SOURCE_OPEN: zs->done = 0; return 0;
                case ZIP_SOURCE_READ: {
                    // The last read is cut to what remains. Once `done` equals `size` this gives
                    // 0, which libzip takes as the end of the data.
                    const zip_uint64_t n = std::min<zip_uint64_t>(len, zs->size - zs->done);
                    std::memset(data, 0, n);
                    zs->done += n;
                    return static_cast<zip_int64_t>(n);
                }
                case ZIP_SOURCE_CLOSE: return 0;
                case ZIP_SOURCE_STAT: {
                    auto* st = static_cast<zip_stat_t*>(data);
                    zip_stat_init(st);
                    st->size = zs->size;
                    st->valid |= ZIP_STAT_SIZE;
                    return sizeof(zip_stat_t);
                }
                case ZIP_SOURCE_FREE: delete zs; return 0;
                // The bitmap names the commands answered here, and -1 ends the argument list.
                // Seeking is not offered, so the data is read from front to back.
                case ZIP_SOURCE_SUPPORTS:
                    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                          ZIP_SOURCE_STAT, ZIP_SOURCE_FREE, -1);
                default: return -1;
            }
        },
        new Zeros{bytes});
    // On success the archive takes over the source, which is why nothing here frees it.
    ASSERT_GE(zip_file_add(z, "pavo-9.0.0/zeros.bin", src, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
    ASSERT_EQ(zip_close(z), 0);
}

// A pid that no process has (a child that has ended and been reaped).
pid_t ended_pid() {
    // The child leaves through _exit so that it neither runs the parent's exit handlers nor
    // flushes its copied output buffers. The waitpid is needed because an unreaped child keeps its
    // pid as a zombie.
    pid_t p = fork();
    if (p == 0) _exit(0);
    waitpid(p, nullptr, 0);
    return p;
}

class Updater : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are initialised from it in declaration order.
    testing_support::TempHome home;
    fs::path install = home.home() / "opt" / "pavo";
    fs::path package = home.home() / "pavo-9.0.0.zip";
    fs::path updates = home.local_app_data() / "Pavo" / "updates";

    // Also called in the middle of a test to restore the old state. The installation folder has to
    // be removed first, because create_symlink throws when the link already exists.
    void SetUp() override {
        write_file(install / "pavo", "old program");
        write_file(install / "keep.txt", "kept");
        write_file(install / "lib" / "old.so", "old lib");
        fs::create_symlink("keep.txt", install / "link-to-keep");
    }
    // Covers the kinds of change a swap meets: a replaced executable, a nested file, a regular
    // file where the installation has a link, and a new non-ASCII name without a mode. keep.txt is
    // left out on purpose. Everything sits under one top folder, which does not appear in the
    // installed paths.
    void good_package() {
        make_zip(package, {{"pavo-9.0.0/", "", 040755},
                           {"pavo-9.0.0/pavo", "new program", 0100755},
                           {"pavo-9.0.0/lib/old.so", "new lib"},
                           {"pavo-9.0.0/link-to-keep", "now a file"},
                           {"pavo-9.0.0/docs/新.txt", "说明", 0}});
    }
    ChildProcess run(std::vector<std::string> args) {
        args.insert(args.begin(), PAVO_UPDATER_BIN);
        return ChildProcess(ChildOptions{.argv = args});
    }
    // Arguments for the mode with an explicit restart command. The pid belongs to an ended
    // process, so the updater has nothing to wait for.
    std::vector<std::string> standalone(const std::string& digest, const std::string& launch) {
        return {"--package",     package.string(),
                "--sha256",      digest,
                "--install-dir", install.string(),
                "--wait-pid",    std::to_string(ended_pid()),
                "--launch-json", launch};
    }
    // A child still running at the limit gives -1, which matches none of the statuses the tests
    // expect, so a hang fails the comparison.
    int finish(ChildProcess& p, std::chrono::milliseconds limit = 30s) {
        auto status = p.wait(limit);
        return status ? status->code : -1;
    }
    // A record that does not parse or is not an object gives an empty Dict.
    pavo_base::Dict result() {
        auto parsed = pavo_base::parse_json(read_file(updates / "last-install.json"));
        return parsed && parsed->is_dict() ? parsed->as_dict() : pavo_base::Dict();
    }
    // The link check matters because good_package() would turn link-to-keep into a regular file.
    void expect_untouched() {
        EXPECT_EQ(read_file(install / "pavo"), "old program");
        EXPECT_EQ(read_file(install / "lib" / "old.so"), "old lib");
        EXPECT_TRUE(fs::is_symlink(install / "link-to-keep"));
    }
};

} // namespace

TEST_F(Updater, InstallsSwapsRecordsAndRestarts) {
    good_package();
    fs::path marker = home.home() / "restarted";
    // The restart command writes its own working directory into the marker, so one file proves
    // both that it ran and where.
    std::string launch = R"(["/bin/sh", "-c", "pwd > )" + marker.string() + R"("])";
    auto p = run(standalone(pavo_update::file_sha256(package), launch));
    EXPECT_EQ(finish(p), 0) << p.stderr_text();
    EXPECT_EQ(read_file(install / "pavo"), "new program");
    EXPECT_EQ(fs::status(install / "pavo").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(read_file(install / "lib" / "old.so"), "new lib");
    EXPECT_EQ(read_file(install / "keep.txt"), "kept") << "files the package lacks survive";
    EXPECT_FALSE(fs::is_symlink(install / "link-to-keep"));
    EXPECT_EQ(read_file(install / "link-to-keep"), "now a file");
    EXPECT_EQ(read_file(install / "keep.txt"), "kept") << "the link's target was not written through";
    EXPECT_EQ(read_file(install / "docs" / "新.txt"), "说明");
    EXPECT_FALSE(fs::exists(install.parent_path() / ".pavo.pavo-update"))
        << "once the new release has started, the previous tree and the unpacked package are gone";
    EXPECT_EQ(fs::directory_iterator(install.parent_path())->path().filename(), "pavo") << "nothing else beside it";
    std::string record = read_file(updates / "last-install.json");
    // Pins the exact layout: CRLF line ends, two-space indent and the order of the keys. Only the
    // time is left open.
    EXPECT_TRUE(record.starts_with("{\r\n  \"ok\": true,\r\n  \"message\": \"安装成功，即将重启。\",\r\n  \"at\": "));
    EXPECT_TRUE(record.ends_with("}"));
    // The restarted program runs independently of the updater, which may end first, so the marker
    // is polled for at least 5 s (500 times 10 ms).
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_file(marker), fs::canonical(install).string() + "\n") << "restarted in the installation folder";
}

TEST_F(Updater, RefusedPackagesLeaveTheInstallationUntouched) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string message_start;
    };
    const std::vector<Case> cases{
        {"climbing entry", {{"ok.txt", "x"}, {"../evil.txt", "x"}}, "更新包条目位于解压目录之外"},
        {"absolute entry", {{"ok.txt", "x"}, {"/tmp/pavo-evil.txt", "x"}}, "更新包条目位于解压目录之外"},
        {"link entry", {{"ok.txt", "x"}, {"pavo", "/etc/passwd", 0120777}}, "更新包包含不允许的符号链接。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_zip(package, c.entries);
        // The digest is the package's real one, so the refusal comes from its entries and not from
        // verification.
        auto p = run(standalone(pavo_update::file_sha256(package), R"(["/bin/true"])"));
        EXPECT_EQ(finish(p), 1);
        EXPECT_EQ(result().get("ok"), pavo_base::Value(false));
        // Only the start is compared, which allows the message to go on with details.
        EXPECT_TRUE(pavo_base::to_str(result().get("message")).starts_with(c.message_start))
            << pavo_base::to_str(result().get("message"));
        expect_untouched();
        EXPECT_FALSE(fs::exists(home.home() / "opt" / "evil.txt"));
        EXPECT_FALSE(fs::exists("/tmp/pavo-evil.txt"));
        // In the first two cases a harmless ok.txt comes before the bad entry, so this also covers
        // a file written before the refusal.
        fs::path unpacked = install.parent_path() / ".pavo.pavo-update" / "unpacked";
        EXPECT_FALSE(fs::exists(unpacked)) << "a refused package leaves nothing unpacked";
    }
}

// A package that unpacks to more than its bound (the members' sizes are only
// known while they inflate) is refused with what it had written removed.
TEST_F(Updater, APackageInflatingPastItsBoundLeavesNothingInTheStageFolder) {
    // The file on disk is so small that sixteen times its size stays below the floor, so the floor
    // is the bound that applies. The zeros exceed it by 16 MiB.
    make_zero_zip(package, updater::kUnpackFloor + (16u << 20));
    auto p = run(standalone(pavo_update::file_sha256(package), R"(["/bin/true"])"));
    EXPECT_EQ(finish(p, 120s), 1);
    EXPECT_EQ(result().get("ok"), pavo_base::Value(false));
    expect_untouched();
    EXPECT_FALSE(fs::exists(install.parent_path() / ".pavo.pavo-update" / "unpacked"));
}

TEST_F(Updater, AnUnreadablePackageIsReportedInTheUpdatersWordsWithTheLibrarysReason) {
    // The digest is taken from this text, so verification passes and the failure comes from
    // opening the archive.
    write_file(package, "not a zip at all");
    auto p = run(standalone(pavo_update::file_sha256(package), R"(["/bin/true"])"));
    EXPECT_EQ(finish(p), 1);
    EXPECT_EQ(result().get("message"), pavo_base::Value("更新包无法解压：Not a zip archive"));
    expect_untouched();
}

TEST(UpdaterUnpackLimits, SixteenTimesThePackageBetweenAFloorAndACeiling) {
    using updater::unpack_limits;
    // Pairs of package size and expected bound. 2 MiB times 16 is 32 MiB, which is raised to the
    // floor; 100 MiB gives 1600 MiB unchanged; 300 MiB would give 4800 MiB and is cut to the
    // ceiling.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, updater::kUnpackFloor},    {2 << 20, updater::kUnpackFloor}, // a 2 MB package: 256 MiB, not 2 GiB
        {100ULL << 20, 1600ULL << 20}, {300ULL << 20, updater::kUnpackCeiling}, {~0ULL, updater::kUnpackCeiling},
    };
    for (const auto& [package, bound] : cases) {
        EXPECT_EQ(unpack_limits(package).max_bytes, bound) << package;
        EXPECT_EQ(unpack_limits(package).max_members, updater::kUnpackMaxEntries);
    }
}

TEST_F(Updater, VerificationFormatAndRestartFailures) {
    good_package();
    const std::string digest = pavo_update::file_sha256(package);
    // `installed` says whether the new files are in place despite status 1: a bad digest stops
    // before the swap, while a bad restart command is reported after it and the new release stays.
    struct Case {
        const char* name;
        std::string digest, launch;
        const char* message;
        bool installed;
    };
    // Used in a case that gets as far as installing, which shows that the digest's letter case is
    // ignored. The padded digest shows that spaces are not.
    std::string upper = digest;
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::vector<Case> cases{
        {"wrong digest", std::string(64, '0'), "[\"/bin/true\"]", "更新包安全校验失败，未执行安装。", false},
        {"padded digest", " " + digest, "[\"/bin/true\"]", "更新包安全校验失败，未执行安装。", false},
        {"empty restart", upper, "[]", "重启命令无效。", true},
        {"object restart", digest, "{}", "重启命令无效。", true},
        {"missing program", digest, "[\"/nonexistent/pavo\"]", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have swapped in the new files, so each one starts from a fresh old
        // installation.
        fs::remove_all(install);
        SetUp();
        auto p = run(standalone(c.digest, c.launch));
        EXPECT_EQ(finish(p), 1);
        EXPECT_EQ(result().get("ok"), pavo_base::Value(false));
        // An empty message means the text is not checked, as for the program that cannot be
        // started.
        if (*c.message) {
            EXPECT_EQ(result().get("message"), pavo_base::Value(c.message));
        }
        EXPECT_EQ(read_file(install / "pavo"), c.installed ? "new program" : "old program");
    }
    write_file(home.home() / "Setup.exe", "MZ");
    package = home.home() / "Setup.exe";
    // `package` now names the .exe, and its digest is correct, so only the format can be at fault.
    auto p = run(standalone(pavo_update::file_sha256(package), "[\"/bin/true\"]"));
    EXPECT_EQ(finish(p), 1);
    EXPECT_EQ(result().get("message"), pavo_base::Value("不支持的更新包格式。"));
}

// Apart from its command line's usage text the updater writes nothing on its
// standard streams: a failure it cannot record, or a progress window that
// cannot open, ends it with status 1 and nothing said.
TEST_F(Updater, WhatItCannotRecordOrShowEndsItWithoutAWord) {
    good_package();
    // No folder can be made where a file stands: neither the result nor the state.
    write_file(updates, "a file");
    // A regular file in the position of a parent folder makes creating the state folder fail.
    write_file(home.home() / "blocker", "a file");
    const fs::path state = home.home() / "blocker" / "state";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
    } cases[] = {
        {"an install whose result and state cannot be written",
         {"--target", install.string(), "--package", package.string(), "--sha256", std::string(64, '0'), "--wait-pid",
          std::to_string(ended_pid()), "--state-root", state.string()},
         {}},
        {"a progress window without a display",
         {"--state-root", (home.home() / "state").string(), "--progress-only"},
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), PAVO_UPDATER_BIN);
        ChildProcess p(ChildOptions{.argv = argv, .env = c.env});
        EXPECT_EQ(finish(p), 1);
        EXPECT_EQ(p.stderr_text(), "");
        EXPECT_EQ(p.stdout_text(), "");
    }
    // The install case passes a digest of 64 zeros, which does not match the package, so the old
    // files must still be there.
    expect_untouched();
}

TEST_F(Updater, CommandLineErrorsEndWithStatusTwoAndNoRecord) {
    // A sentinel rather than a real record: a command line error must not overwrite the result of
    // an earlier install.
    write_file(updates / "last-install.json", "previous");
    // The first list lacks --launch-json; the second has a pid that is not a number.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--package", "p.zip", "--sha256", "x", "--install-dir", "d", "--wait-pid", "1"},
          std::vector<std::string>{"--package", "p.zip", "--sha256", "x", "--install-dir", "d", "--wait-pid", "abc",
                                   "--launch-json", "[]"}}) {
        auto p = run(args);
        EXPECT_EQ(finish(p), 2);
        EXPECT_NE(p.stderr_text().find("usage: pavo-updater"), std::string::npos);
    }
    EXPECT_EQ(read_file(updates / "last-install.json"), "previous");
    auto help = run({"--help"});
    EXPECT_EQ(finish(help), 0);
}

// This mode takes --target and --state-root and gets no restart command: the updater starts the
// `pavo` it has just installed.
TEST_F(Updater, InstallModeKeepsTheStateFileAndRestartsTheProgram) {
    good_package();
    fs::path state = updates / "0123456789abcdef0123";
    fs::create_directories(state);
    write_file(state / "install-state.json", R"({"status": "waiting", "progress": 0, "pid": 1})");
    // The package's program writes a marker when the updater restarts it.
    fs::path marker = home.home() / "restarted";
    // Replaces the package made above, so the digest is taken only afterwards. The program sits at
    // the top of the archive, without an enclosing folder, and that layout is accepted too.
    make_zip(package, {{"pavo", "#!/bin/sh\necho again > " + marker.string() + "\n", 0100755}});
    ChildProcess program(ChildOptions{.argv = {"/bin/sleep", "1"}});
    auto p =
        run({"--target", install.string(), "--package", package.string(), "--sha256", pavo_update::file_sha256(package),
             "--wait-pid", std::to_string(program.pid()), "--state-root", state.string()});
    // This process is the program's parent, so waiting here also reaps it; an ended child
    // otherwise keeps its pid.
    EXPECT_TRUE(program.wait(10s));
    EXPECT_EQ(finish(p), 0) << p.stderr_text();
    auto parsed = pavo_base::parse_json(read_file(state / "install-state.json"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->get("status"), pavo_base::Value("done"));
    EXPECT_EQ(result().get("ok"), pavo_base::Value(true));
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_file(marker), "again\n");
}

TEST(UpdaterWait, ReturnsAtOnceForAnEndedProcessAndTimesOutForALiveOne) {
    auto start = std::chrono::steady_clock::now();
    updater::wait_for_exit(ended_pid(), 120s);
    // Half the limit passed above, so a return within it cannot come from running out the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    ChildProcess sleeper(ChildOptions{.argv = {"/bin/sleep", "30"}});
    try {
        updater::wait_for_exit(sleeper.pid(), 600ms);
        ADD_FAILURE();
    } catch (const updater::UpdaterError& e) {
        EXPECT_STREQ(e.what(), "Pavo 主程序未能及时退出，更新已停止。");
    }
    EXPECT_TRUE(sleeper.running()) << "the probe leaves the process alone";
}

TEST_F(Updater, AProgramThatNeverEndsStopsTheUpdateAfterTwoMinutes) {
    good_package();
    ChildProcess program(ChildOptions{.argv = {"/bin/sleep", "600"}});
    auto args = standalone(pavo_update::file_sha256(package), R"(["/bin/true"])");
    // Index 7 is the value after --wait-pid in the list standalone() builds; a change of order
    // there must be followed here.
    args[7] = std::to_string(program.pid());
    auto p = run(args);
    // 200 s leaves room for the updater's own wait to run out first, and the program sleeps 600 s
    // so that it outlasts both.
    EXPECT_EQ(finish(p, 200s), 1);
    EXPECT_EQ(result().get("message"), pavo_base::Value("Pavo 主程序未能及时退出，更新已停止。"));
    expect_untouched();
    EXPECT_TRUE(program.running());
}
