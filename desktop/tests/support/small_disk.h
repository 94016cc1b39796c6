// A small real disk for the tests of what a full disk does: a tmpfs mounted
// over a folder while the object lives (root only).
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace test_support {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, const std::string& size) : folder_(folder) {
        std::filesystem::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    // The bytes still free on the disk.
    std::size_t free_bytes() const {
        struct statvfs room {};
        if (::statvfs(folder_.c_str(), &room) != 0) return 0;
        return static_cast<std::size_t>(room.f_bavail) * room.f_frsize;
    }
    // Fills the disk with one file, up to its last byte or `leave` bytes
    // before it; called again, it tops up what was freed since.
    void fill(std::size_t leave = 0) {
        const std::size_t free_now = free_bytes();
        std::FILE* f = std::fopen((folder_ / "filler").c_str(), "ab");
        if (!f) return;
        std::size_t left = free_now > leave ? free_now - leave : 0;
        static const std::string block(64 * 1024, 'x');
        while (left > 0) {
            const std::size_t n = std::min(left, block.size());
            if (std::fwrite(block.data(), 1, n, f) != n || std::fflush(f) != 0) break;
            left -= n;
        }
        std::fclose(f);
    }
    void make_room() { std::filesystem::remove(folder_ / "filler"); }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

} // namespace test_support
