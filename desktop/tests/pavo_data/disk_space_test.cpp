#include "pavo_data/disk_space.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace pd = pavo_data;

namespace {

// The error of filling `file` on its disk until a write fails.
std::system_error fill(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return {errno, std::generic_category(), file.string()};
    static const std::string block(64 * 1024, 'x');
    int err = 0;
    while (err == 0)
        if (::write(fd, block.data(), block.size()) < 0) err = errno;
    ::close(fd);
    return {err, std::generic_category(), file.string()};
}

} // namespace

// A full disk is read from the write's own error, on a real small disk: the
// error a write met there is one; a refused or missing file is not, nor an
// error of another kind; an agent's or a store's words for it are told as
// it, and the words for the user name the file.
TEST(FullDisk, IsToldFromTheWritesOwnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small disk takes root";
    TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"), 0);
    const std::system_error met = fill(disk / "filler");
    ::umount2(disk.c_str(), MNT_DETACH);
    EXPECT_EQ(met.code().value(), ENOSPC);
    EXPECT_TRUE(pd::disk_full(met));
    EXPECT_TRUE(
        pd::disk_full(fs::filesystem_error("cannot write", disk, std::error_code(EDQUOT, std::system_category()))));
    EXPECT_FALSE(
        pd::disk_full(fs::filesystem_error("cannot write", disk, std::error_code(EACCES, std::generic_category()))));
    EXPECT_FALSE(pd::disk_full(std::runtime_error("No space left on device")));
    EXPECT_FALSE(pd::disk_full(std::system_error(std::make_error_code(std::io_errc::stream))));
    const fs::path state = disk / "data" / "pavo_shell_state.json";
    const std::string words = pd::full_disk_words(state);
    EXPECT_TRUE(words.starts_with("磁盘空间已满")) << words;
    EXPECT_NE(words.find(state.string()), std::string::npos) << words;
}

TEST(FullDisk, AFailuresWordsAreToldAsAFullDiskOnlyWhenTheyNameOne) {
    struct Case {
        std::string words;
        bool full;
    };
    const Case cases[] = {
        {"failed to write rollout: No space left on device (os error 28)", true},
        {"Error: ENOSPC: no space left on device, write", true},
        {"Disk quota exceeded (os error 122)", true},
        {"database or disk is full", true},
        {"磁盘空间已满：/x 所在的磁盘已没有剩余空间", true},
        {"disk I/O error", false},
        {"Permission denied (os error 13)", false},
        {"os error 280)", false},
        {"模型调用失败。", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pd::names_full_disk(c.words), c.full) << c.words;
}
