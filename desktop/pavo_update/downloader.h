// The update package's download into <data dir>/updates: resumed with a byte
// range after a cut, verified by size and SHA-256, and put in place under its
// package name only once the digest has matched. A package larger than the
// ceiling is refused before a byte is written, as is one the disk has no room
// for; a package that fails its checksum is deleted at once.
//
// Files: pavo-<version>.<zip|exe> (the verified package), the same + ".part"
// (bytes so far). Earlier releases kept failed packages as
// ".part.bad-<unix seconds>": clear_refused_downloads removes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/errors.h"
#include "pavo_update/version_config.h"

namespace pavo_update {

struct DownloadProgress {
    std::string status;
    std::int64_t downloaded = 0;
    std::int64_t total = 0;
    double speed_bps = 0.0;
    std::string message;
    bool operator==(const DownloadProgress&) const = default;
};

// what() is the user-facing text; a replaced network or file error is nested.
class DownloadError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// The most any update package may be, stated or not: a release is a few
// hundred MB, so a manifest or a server naming more is refused.
inline constexpr std::int64_t kPackageCeiling = std::int64_t{2} << 30;
inline constexpr std::int64_t kUnsizedPackageCap = kPackageCeiling;
// Room left on the disk beyond the package itself (the ceiling when its size
// is not stated).
inline constexpr std::int64_t kFreeSpaceMargin = std::int64_t{256} << 20;

// Deletes what failed downloads left in the updates folder (quarantined
// partial files); a file that cannot be removed is left for the next time.
void clear_refused_downloads(const std::filesystem::path& updates_dir);

class UpdateDownloader {
public:
    using Callback = std::function<void(const DownloadProgress&)>;
    using Clock = std::function<double()>;                                         // seconds
    using FreeSpace = std::function<std::uintmax_t(const std::filesystem::path&)>; // bytes available

    // Throws DownloadError "更新包必须是 ZIP 或 EXE 格式。" for another extension;
    // touches neither the network nor the disk.
    explicit UpdateDownloader(VersionConfig config, std::optional<std::filesystem::path> updates_dir = {},
                              Callback callback = {}, Clock clock = {});

    // Blocks until the verified package exists and returns its path.
    std::filesystem::path download_and_verify();
    // Any thread; never undone for this instance.
    void cancel() { cancelled_ = true; }
    // How the free space of the updates folder's disk is read (tests give a full disk).
    void set_free_space(FreeSpace probe) { free_space_ = std::move(probe); }
    bool cancelled() const { return cancelled_; }

    const VersionConfig& config() const { return config_; }
    const std::filesystem::path& updates_dir() const { return updates_dir_; }
    const std::filesystem::path& package_path() const { return package_path_; }
    const std::filesystem::path& part_path() const { return part_path_; }

    // The first byte position of a "bytes a-b/len" (or "/*") value.
    static std::optional<std::int64_t> content_range_start(std::string_view value);

    struct Transfer; // one HTTP exchange (downloader.cpp)

private:
    void emit(std::string_view status, std::int64_t downloaded = 0, std::int64_t total = 0, double speed = 0.0,
              std::string_view message = {});
    std::filesystem::path verify_part();
    bool reusable_package();
    void check_room(std::int64_t existing);
    [[noreturn]] void refuse(const std::string& message, std::int64_t downloaded, std::int64_t total);
    void transfer(std::int64_t existing);

    VersionConfig config_;
    std::filesystem::path updates_dir_;
    Callback callback_;
    Clock clock_;
    FreeSpace free_space_;
    std::atomic<bool> cancelled_{false};
    std::filesystem::path package_path_;
    std::filesystem::path part_path_;
};

} // namespace pavo_update
