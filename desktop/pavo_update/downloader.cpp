/*
 * Fetches one update package over HTTP into a ".part" file, checks it and renames it to its final
 * name. download_and_verify sets the order: stated size, a package already there, room on the
 * disk, transfer, verification. During the transfer a Transfer object decides from the answer's
 * head whether to append to the kept bytes or start over, and leaves flags that
 * UpdateDownloader::transfer turns into a pause, a refusal or an error. A pause or a network
 * failure keeps the partial file for the next run; an oversized or wrongly hashed one is deleted.
 */
#include "pavo_update/downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <memory>
#include <system_error>

#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_download/download.h"
#include "pavo_update/file_digest.h"

namespace fs = std::filesystem;

namespace pavo_update {
namespace {

constexpr std::size_t kReadSize = 262144;
constexpr long kTimeoutSeconds = 30;
constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

constexpr std::string_view kPaused = "下载暂停或网络中断";
constexpr std::string_view kFailed = "下载失败";
constexpr std::string_view kSizeMismatch = "更新包大小与版本配置不一致，可重新下载。";

// Rounds up, so 1 byte shows as 1 MB and 1048577 bytes as 2 MB.
std::string mebibytes(std::int64_t bytes) {
    return std::to_string((bytes + (std::int64_t{1} << 20) - 1) >> 20) + " MB";
}

std::string too_large_text(std::int64_t size) {
    return "更新包过大（" + mebibytes(size) + "，上限 " + mebibytes(kPackageCeiling) + "），已拒绝下载。";
}

std::uintmax_t disk_free_space(const fs::path& folder) {
    std::error_code ec;
    fs::space_info info = fs::space(folder, ec);
    // An unreadable figure does not stop the download: the writes still fail
    // cleanly on a full disk.
    return ec ? static_cast<std::uintmax_t>(-1) : info.available;
}

// Takes digits only, with space around them allowed; a sign gives nothing. Any number of eighteen
// digits fits in 64 signed bits, so the loop cannot overflow.
std::optional<std::int64_t> parse_int(std::string_view s) {
    s = pavo_base::strip(s);
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string extension_of(const VersionConfig& config) {
    std::string segment = last_path_segment(config.package_url);
    size_t dot = segment.rfind('.');
    // A dot at the start of the segment begins no extension: "app.ZIP" gives ".zip", while ".zip"
    // alone gives none and is refused. The constructor calls this, so a wrong format fails before
    // any download.
    std::string ext = dot == std::string::npos || dot == 0 ? "" : pavo_base::lower(segment.substr(dot));
    if (ext != ".zip" && ext != ".exe") throw DownloadError("更新包必须是 ZIP 或 EXE 格式。");
    return ext;
}

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

} // namespace

// One HTTP exchange: headers are collected as they arrive (a redirect's
// headers are dropped at the next status line) and the body is written to
// the partial file from the first body byte on.
struct UpdateDownloader::Transfer {
    UpdateDownloader& owner;
    std::int64_t existing; // bytes kept from before; 0 once the transfer starts over
    long status = 0;
    std::string content_range, content_length;
    bool begun = false, paused = false, oversize = false;
    bool head_done = false; // the final answer's head has arrived
    // Owned here; code that closes it earlier puts -1 in its place, so that the destructor does
    // not close the same number twice.
    int fd = -1;
    std::error_code write_error;
    std::int64_t downloaded = 0, total = 0, last_bytes = 0, bound = 0;
    double last_time = 0;

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }

    void header_line(std::string_view line) {
        if (line.empty()) {
            head_done = status < 300 || status >= 400; // a redirect's head is followed by another
            return;
        }
        if (line.starts_with("HTTP/")) {
            head_done = false;
            size_t sp = line.find(' ');
            // "HTTP/1.1 206 Partial Content" gives 206; an unreadable status gives 0, which
            // begin() takes as 200. The two fields are cleared so that a redirect's length is not
            // taken for the package's.
            status = sp == std::string_view::npos ? 0 : parse_int(line.substr(sp + 1, 3)).value_or(0);
            content_range.clear();
            content_length.clear();
            return;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string name = pavo_base::lower(line.substr(0, colon));
        std::string value(pavo_base::strip(line.substr(colon + 1)));
        if (name == "content-range") content_range = value;
        if (name == "content-length") content_length = value;
    }

    // Steps taken once the answer's head is known: resume or start over, the
    // expected total, the partial file opened in its mode.
    void begin() {
        begun = true;
        const VersionConfig& c = owner.config_;
        if (status == 0) status = 200;
        // Appending is right only when the server continues at the first missing byte. With 1000
        // bytes kept, status 206 and "bytes 1000-4999/5000" resume; a 200 or another start sets
        // existing to 0, and the file is truncated when opened below.
        bool resume = existing > 0 && status == 206 && content_range_start(content_range) == existing;
        if (existing > 0 && !resume) existing = 0;
        std::int64_t response_length = parse_int(content_length).value_or(0);
        // The stated package size comes first. Otherwise the length of a 206 answer counts only
        // the rest, so 1000 bytes kept and 4000 announced make 5000; 0 means the total is unknown.
        total = c.package_size != 0 ? c.package_size : (response_length != 0 ? existing + response_length : 0);
        bound = c.package_size != 0 ? c.package_size : kUnsizedPackageCap;
        downloaded = existing;
        // A server announcing more than may come is refused before a byte is written.
        if (existing + response_length > bound) {
            oversize = true;
            return;
        }
        last_time = owner.clock_();
        last_bytes = downloaded;
        owner.emit("正在下载", downloaded, total);
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC);
        fd = ::open(owner.part_path_.c_str(), flags, 0600);
        if (fd < 0) write_error = last_error();
    }

    // False stops the transfer.
    bool body(const char* data, std::size_t size) {
        // The file is opened only at the first piece, when the head is known. A failed open or a
        // refusal in begin() stops at the next line, before fd is used.
        if (!begun) begin();
        if (write_error || oversize) return false;
        if (owner.cancelled_) {
            paused = true;
            return false;
        }
        // Checked before writing, so the file stays within the bound even when the server
        // announced no length or a wrong one.
        if (downloaded + static_cast<std::int64_t>(size) > bound) {
            oversize = true;
            return false;
        }
        for (std::size_t done = 0; done < size;) {
            ssize_t n = ::write(fd, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                write_error = last_error();
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        downloaded += static_cast<std::int64_t>(size);
        double now = owner.clock_();
        // Reports at most five times a second. The speed is the average since the last report:
        // 1000000 bytes in 0.25 s give 4000000 bytes per second.
        if (now - last_time >= 0.2) {
            double speed = static_cast<double>(downloaded - last_bytes) / std::max(0.001, now - last_time);
            owner.emit("正在下载", downloaded, total, speed);
            last_time = now;
            last_bytes = downloaded;
        }
        return true;
    }
};

void clear_refused_downloads(const fs::path& updates_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(updates_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A plain ".part" file does not match and stays, since it can be resumed. Errors are
        // passed over: a folder that cannot be read ends the sweep, and a file that cannot be
        // removed is left.
        if (!name.starts_with("pavo-") || name.find(".part.bad-") == std::string::npos) continue;
        std::error_code rec;
        if (it->is_regular_file(rec)) fs::remove(it->path(), rec);
    }
}

UpdateDownloader::UpdateDownloader(VersionConfig config, std::optional<fs::path> updates_dir, Callback callback,
                                   Clock clock)
    : config_(std::move(config)),
      updates_dir_(updates_dir ? *updates_dir : pavo_data::PavoDataPaths::defaults().updates),
      callback_(callback ? std::move(callback) : [](const DownloadProgress&) {}),
      clock_(clock ? std::move(clock) : monotonic_seconds) {
    std::string ext = extension_of(config_);
    // Both names carry the version, so bytes kept from one release are not continued with
    // another's, and both lie in one folder, so the final rename does not cross file systems.
    package_path_ = updates_dir_ / ("pavo-" + config_.latest_version + ext);
    part_path_ = updates_dir_ / ("pavo-" + config_.latest_version + ext + ".part");
}

std::optional<std::int64_t> UpdateDownloader::content_range_start(std::string_view value) {
    while (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    if (value.size() < 5 || pavo_base::lower(value.substr(0, 5)) != "bytes") return std::nullopt;
    size_t pos = 5, spaces = pos;
    while (pos < value.size() && pavo_base::is_space(static_cast<unsigned char>(value[pos]))) ++pos;
    if (pos == spaces) return std::nullopt;
    auto digits = [&](size_t& p) {
        size_t s = p;
        while (p < value.size() && value[p] >= '0' && value[p] <= '9') ++p;
        return value.substr(s, p - s);
    };
    std::string_view first = digits(pos);
    if (first.empty() || pos >= value.size() || value[pos++] != '-') return std::nullopt;
    if (digits(pos).empty() || pos >= value.size() || value[pos++] != '/') return std::nullopt;
    if (pos < value.size() && value[pos] == '*') {
        ++pos;
    } else if (digits(pos).empty()) {
        return std::nullopt;
    }
    if (pos != value.size()) return std::nullopt;
    return parse_int(first);
}

void UpdateDownloader::emit(std::string_view status, std::int64_t downloaded, std::int64_t total, double speed,
                            std::string_view message) {
    callback_(DownloadProgress{std::string(status), downloaded, total, speed, std::string(message)});
}

bool UpdateDownloader::reusable_package() {
    std::error_code ec;
    if (!fs::is_regular_file(package_path_, ec)) return false;
    // The function passed in throws to break off the hashing when the download is cancelled. A
    // wrong digest or size gives false and leaves the file, which the rename in verify_part later
    // replaces.
    std::string digest = file_sha256(package_path_, [this] {
        if (cancelled_) throw DownloadError("下载已取消。");
    });
    if (digest != pavo_base::lower(config_.sha256)) return false;
    return config_.package_size == 0 || static_cast<std::int64_t>(fs::file_size(package_path_)) == config_.package_size;
}

// Reports the failure and then throws, so callers need no return after it.
void UpdateDownloader::refuse(const std::string& message, std::int64_t downloaded, std::int64_t total) {
    emit(kFailed, downloaded, total, 0.0, message);
    throw DownloadError(message);
}

void UpdateDownloader::check_room(std::int64_t existing) {
    // Only missing bytes need room: a 300 MB package with 100 MB kept needs 200 MB and the margin.
    // This also covers a server that starts over, since truncating gives the kept bytes back.
    // Without a stated size the ceiling is assumed.
    const std::int64_t rest = config_.package_size != 0 ? config_.package_size - existing : kPackageCeiling;
    const std::int64_t needed = rest + kFreeSpaceMargin;
    const std::uintmax_t available = (free_space_ ? free_space_ : disk_free_space)(updates_dir_);
    if (available >= static_cast<std::uintmax_t>(needed)) return;
    refuse("磁盘空间不足：下载更新包需要 " + mebibytes(needed) + " 可用空间，当前仅有 " +
               mebibytes(static_cast<std::int64_t>(std::min<std::uintmax_t>(available, kPackageCeiling * 4))) +
               "。请清理磁盘后重试。",
           existing, config_.package_size);
}

fs::path UpdateDownloader::download_and_verify() {
    // Decided on the manifest alone: nothing is created for a package that
    // could never be taken.
    if (config_.package_size < 0 || config_.package_size > kPackageCeiling)
        refuse(too_large_text(config_.package_size), 0, config_.package_size);
    fs::create_directories(updates_dir_);
    clear_refused_downloads(updates_dir_);
    if (reusable_package()) return package_path_;
    emit("准备下载");
    std::error_code ec;
    std::int64_t existing = fs::exists(part_path_) ? static_cast<std::int64_t>(fs::file_size(part_path_)) : 0;
    // A partial file longer than the package cannot be its beginning.
    if (config_.package_size != 0 && existing > config_.package_size) {
        fs::remove(part_path_, ec);
        if (ec) throw fs::filesystem_error("remove", part_path_, ec);
        existing = 0;
    }
    // A complete partial file, such as one left by a cancellation just before verification, needs
    // no request: a range starting at its end would lie outside the package.
    if (config_.package_size != 0 && existing == config_.package_size) return verify_part();
    check_room(existing);
    if (existing > 0) emit("正在继续下载", existing, config_.package_size);
    else emit("正在连接");
    transfer(existing);
    return verify_part();
}

void UpdateDownloader::transfer(std::int64_t existing) {
    // The handlers below hold references to t, so it has to outlive the call that uses them.
    Transfer t{*this, existing};
    pavo_download::TransferRequest request;
    request.url = config_.package_url;
    request.headers = {{"User-Agent", "Pavo-Updater/1.0"}, {"Accept", "application/octet-stream"}};
    // Byte positions count from 0, so with 1000 bytes kept "bytes=1000-" begins at the first
    // missing one.
    if (existing > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(existing) + "-");
    request.ca_file = kCaBundle;
    request.connect_seconds = kTimeoutSeconds;
    request.stall_seconds = kTimeoutSeconds;
    request.read_size = static_cast<long>(kReadSize);
    pavo_download::TransferHandlers handlers;
    handlers.on_header = [&t](std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        t.header_line(line);
    };
    handlers.on_body = [&t](std::string_view piece) { return t.body(piece.data(), piece.size()); };
    // A cancellation also stops a body that waits for the server (once the
    // answer's head is in, so that the partial file's mode is known).
    handlers.on_progress = [&t] {
        if (!t.owner.cancelled_ || !t.head_done) return true;
        if (!t.begun) t.begin();
        t.paused = true;
        return false;
    };
    const pavo_download::TransferResult result = pavo_download::transfer(request, handlers);
    const bool ok = result.ok();
    // begin() creates the file even when no byte came; otherwise verify_part could throw on a
    // missing file instead of reporting a wrong size or digest.
    if (ok && !t.begun) t.begin(); // an empty body
    // A pause has three forms: a handler saw the cancellation, the transfer failed while cancelled
    // (perhaps before any head came), or it completed and was cancelled before verification. In
    // the last case a later run with a stated size goes straight to verify_part.
    if (t.paused || (cancelled_ && !ok) || (ok && cancelled_ && !t.write_error)) {
        if (t.fd >= 0) ::close(std::exchange(t.fd, -1));
        emit(kPaused, t.begun ? t.downloaded : existing, t.begun ? t.total : config_.package_size);
        throw DownloadError("下载已暂停，临时文件已保留。");
    }
    if (t.oversize) {
        // More bytes than the manifest states: what came is not the package.
        if (t.fd >= 0) ::close(std::exchange(t.fd, -1));
        std::error_code ec;
        fs::remove(part_path_, ec);
        // The larger figure is named because a refusal based on the announced length comes before
        // any new byte is counted.
        if (config_.package_size == 0) refuse(too_large_text(std::max(t.downloaded, t.total)), t.downloaded, 0);
        emit(kFailed, t.downloaded, config_.package_size);
        throw DownloadError(std::string(kSizeMismatch));
    }
    std::error_code failure = t.write_error;
    // Written data can still fail on its way to the disk; fsync and close bring such errors up
    // before the file is verified and renamed. The first error is the one kept.
    if (!failure && ok && t.fd >= 0 && (::fsync(t.fd) != 0)) failure = last_error();
    if (t.fd >= 0 && ::close(std::exchange(t.fd, -1)) != 0 && !failure) failure = last_error();
    if (failure || !ok) {
        std::string cause = failure ? failure.message() : result.error_kind;
        emit(kPaused, t.existing, config_.package_size, 0.0, "连接已中断，临时文件已保留。");
        emit(kFailed, t.existing, config_.package_size, 0.0, "网络或文件写入失败，请重试。");
        // throw_with_nested attaches the exception being handled, so the cause is thrown and
        // caught first. The outer message is for the user; the inner one keeps the system's or the
        // transfer's reason.
        try {
            throw pavo_base::RuntimeError(cause);
        } catch (...) {
            std::throw_with_nested(DownloadError("更新包下载失败，临时文件已保留，可重新下载。"));
        }
    }
}

fs::path UpdateDownloader::verify_part() {
    std::int64_t actual = static_cast<std::int64_t>(fs::file_size(part_path_));
    // The size is compared before the costlier hash. A file of the wrong size is not deleted here,
    // so a short one can be continued by the next run.
    if (config_.package_size != 0 && actual != config_.package_size) {
        emit(kFailed, actual, config_.package_size);
        throw DownloadError(std::string(kSizeMismatch));
    }
    emit("正在校验", actual, actual);
    if (file_sha256(part_path_) != pavo_base::lower(config_.sha256)) {
        // Kept, a refused package would only fill the disk: every later check
        // downloads it again anyway.
        std::error_code ec;
        fs::remove(part_path_, ec);
        if (ec) throw fs::filesystem_error("remove", part_path_, ec);
        const std::string message = "更新包校验失败，为保护程序安全，已停止安装，请重新下载。";
        emit("校验失败", actual, actual, 0.0, message);
        throw DownloadError(message);
    }
    // The final name is given only after the checks, and the rename replaces an older file of that
    // name in one step.
    fs::rename(part_path_, package_path_);
    emit("准备安装", actual, actual);
    return package_path_;
}

} // namespace pavo_update
