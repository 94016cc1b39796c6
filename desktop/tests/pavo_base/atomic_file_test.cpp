#include "pavo_base/atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace pb = pavo_base;

namespace {
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST(AtomicFile, ReplacesContentWithMode0600AndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "state.json";
    pb::atomic_write_file(target, "first");
    pb::atomic_write_file(target, "second", {.sync = true});
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, ModeAndBackupOfPreviousContent) {
    TempDir dir;
    const fs::path target = dir / "s.json";
    write_file(target, "old");
    ::chmod(target.c_str(), 0640);
    const fs::file_time_type old_time = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(target, old_time);
    pb::atomic_write_file(target, "new", {.mode = fs::perms(0644), .backup = dir / "s.json.backup"});
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(read_file(dir / "s.json.backup"), "old");
    EXPECT_EQ(mode_of(dir / "s.json.backup"), 0640u);
    EXPECT_EQ(fs::last_write_time(dir / "s.json.backup"), old_time);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"s.json", "s.json.backup"}));
}

// The temporary is the write's own: one left by an interrupted write of an
// earlier program, under the name older editions used, is neither written
// into nor taken over; a failed write takes its own temporary with it.
TEST(AtomicFile, AFailedWriteKeepsTheTargetAndRemovesItsOwnTemporaryOnly) {
    TempDir dir;
    const fs::path target = dir / "device.json";
    write_file(dir / "device.json.tmp", "another writer's");
    fs::create_directories(target / "inside"); // a folder in the way: rename must fail
    EXPECT_THROW(pb::atomic_write_file(target, "x"), fs::filesystem_error);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"device.json", "device.json.tmp"}));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    fs::remove_all(target);
    pb::atomic_write_file(target, "y");
    EXPECT_EQ(read_file(target), "y");
    EXPECT_EQ(read_file(dir / "device.json.tmp"), "another writer's");
}

TEST(AtomicFile, UniqueTemporaryNamesDifferPerCall) {
    const fs::path t = "/x/secret.dpapi";
    const std::string a = pb::unique_temp_name(t), b = pb::unique_temp_name(t);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.starts_with("secret.dpapi.") && a.ends_with(".tmp")) << a;
}

TEST(AtomicFile, ReadFileBytesReportsMissingAndFolders) {
    TempDir dir;
    write_file(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(*pb::read_file_bytes(dir / "f"), std::string("a\0b", 3));
    EXPECT_EQ(pb::read_file_bytes(dir / "none").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(pb::read_file_bytes(dir.path()).error(), std::errc::is_a_directory);
}
