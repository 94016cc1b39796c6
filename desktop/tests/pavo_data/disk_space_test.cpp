#include "pavo_data/disk_space.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace pd = pavo_data;

// On a real small disk: nothing is said while there is room; filled to its
// last byte, the words say the disk is full and name the data folder (one
// not made yet is judged by the folder that would hold it); with room again
// nothing is said.
TEST(FullDisk, IsSaidOnlyWhileTheDataFoldersDiskHasNoRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small disk takes root";
    TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m"), 0);
    const fs::path folder = disk / "Pavo";
    fs::create_directories(folder);
    EXPECT_EQ(pd::full_disk_notice(folder), std::nullopt);
    if (std::FILE* f = std::fopen((disk / "filler").c_str(), "wb")) {
        static const std::string block(64 * 1024, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
        std::fclose(f);
    }
    for (const fs::path& asked : {folder, folder / "data" / "accounts"}) {
        const auto said = pd::full_disk_notice(asked);
        ASSERT_TRUE(said) << asked;
        EXPECT_TRUE(said->starts_with("磁盘空间已满")) << *said;
        EXPECT_NE(said->find(asked.string()), std::string::npos) << *said;
    }
    fs::remove(disk / "filler");
    EXPECT_EQ(pd::full_disk_notice(folder), std::nullopt);
    ::umount2(disk.c_str(), MNT_DETACH);
}
