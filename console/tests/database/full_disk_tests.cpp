// The database on a disk with no room left: the library's own failure is said
// as a full disk naming the file, never as a damaged database to replace.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "database/database.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using brindle::database::Database;

namespace {

TEST(DatabaseOnAFullDisk, AWriteThatFindsNoRoomIsSaidAsAFullDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN)";
    // The mount lives in this test's own namespace and goes with it.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    testing_support::TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"), 0);
    const fs::path file = disk / "brindle.db";
    {
        auto db = Database::init_at(file);
        ASSERT_TRUE(db.has_value()) << brindle::error::error_text(db.error());
        {
            std::ofstream fill(disk / "fill", std::ios::binary);
            const std::string block(4096, 'x');
            while (fill.write(block.data(), block.size())) {}
        }
        auto g = (*db)->lock();
        ASSERT_TRUE(g.has_value());
        auto r = g->conn().execute("INSERT INTO settings (key, value) VALUES ('big', ?1)", std::string(256 << 10, 'v'));
        ASSERT_FALSE(r.has_value()) << "the disk had room after all";
        const auto shown = brindle::database::sql_error(r.error());
        EXPECT_EQ(shown.key(), "database.disk_full") << brindle::error::error_text(shown);
        EXPECT_NE(shown.to_english_string().find("The disk is full, so the database " + file.string()),
                  std::string::npos)
            << shown.to_english_string();
    }
    ::umount2(disk.c_str(), MNT_DETACH);
}

} // namespace
