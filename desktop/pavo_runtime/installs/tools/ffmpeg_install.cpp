// The FFmpeg install transaction of RuntimeEnvironmentManager.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/local_time.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/runtime_resolver.h"
#include "pavo_runtime/installs/tools/child_run.h"
#include "pavo_runtime/installs/tools/environment_manager.h"
#include "pavo_runtime/installs/tools/fetch.h"
#include "pavo_runtime/installs/tools/ffmpeg_release.h"
#include "pavo_runtime/installs/tools/tool_settings.h"
#include "pavo_update/file_digest.h"

namespace fs = std::filesystem;

namespace pavo_runtime::installs::tools::environment_manager {
namespace {

using pavo_base::RuntimeError;
using Clock = std::chrono::steady_clock;

constexpr double kMegabyte = 1048576.0;
// 2 GiB (2147483648 bytes), the bound when neither the release nor the server states a size.
constexpr std::int64_t kUnstatedCap = std::int64_t{2} << 30;

// The state of one download, fed piece by piece from the transfer's body handler. It owns fd and
// closes it on every way out. The handler stops the transfer by returning false and leaves the
// reason in `error` or `too_large` for download() to raise.
struct Transfer {
    const RuntimeEnvironmentManager& manager;
    const ProgressCallback& progress;
    fs::path partial;
    std::int64_t expected_size = 0;
    Clock::time_point started = Clock::now();
    std::int64_t received = 0, total = 0, bound = 0;
    std::optional<std::int64_t> content_length;
    int fd = -1;
    bool too_large = false;
    std::exception_ptr error; // a failing report or write

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }
    // Opening waits for the first piece because by then the final answer's headers have set
    // content_length. Later calls return at once.
    bool open_once() {
        if (fd >= 0) return true;
        total = content_length ? *content_length : expected_size;
        // The bound trusts the release's size first and the server's second, while `total`, which
        // only drives the display, takes them the other way round.
        bound = expected_size ? expected_size : (content_length ? *content_length : kUnstatedCap);
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            error = std::make_exception_ptr(
                fs::filesystem_error("open", partial, std::error_code(errno, std::generic_category())));
        return fd >= 0;
    }
    bool chunk(const char* data, size_t size) {
        if (!open_once()) return false;
        // Checked before writing, so the file never grows past the bound. A piece that ends
        // exactly on it is accepted.
        if (received + static_cast<std::int64_t>(size) > bound) {
            too_large = true;
            return false;
        }
        if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
            error = std::make_exception_ptr(
                fs::filesystem_error("write", partial, std::error_code(errno, std::generic_category())));
            return false;
        }
        received += static_cast<std::int64_t>(size);
        // The floor of 0.1 s keeps the first report sensible: 0.5 MB after 0.01 s shows as 5 MB/s,
        // not 50.
        double elapsed = std::max(std::chrono::duration<double>(Clock::now() - started).count(), 0.1);
        double speed = static_cast<double>(received) / elapsed / kMegabyte;
        // With no known total the ratio stays 0, so the bar rests at 0.05 and only the text moves.
        double ratio = total > 0 ? static_cast<double>(received) / static_cast<double>(total) : 0.0;
        std::string text =
            total > 0 ? fmt::format("{:.1f} / {:.1f} MB · {:.1f} MB/s", received / kMegabyte, total / kMegabyte, speed)
                      : fmt::format("已下载 {:.1f} MB · {:.1f} MB/s", received / kMegabyte, speed);
        try {
            // The download fills the range from 0.05 to 0.73: 50 of 100 MB gives 0.05 + 0.5 * 0.68
            // = 0.39. The next step reports 0.76, so the bar does not go back.
            manager.emit(progress, 0.05 + std::min(ratio, 1.0) * 0.68, "下载中", text, speed);
        } catch (...) {
            error = std::current_exception();
            return false;
        }
        return true;
    }
};

void download(const RuntimeEnvironmentManager& m, const ProgressCallback& progress, const ResolvedFFmpegAsset& asset,
              const fs::path& partial) {
    Transfer t{m, progress, partial, asset.expected_size};
    auto on_header = [&t](std::string_view line) {
        // Each answer in a redirect chain opens with its own status line. The reset keeps a
        // redirect's length from being taken for the file's.
        if (line.starts_with("HTTP/")) t.content_length.reset();
        // The name with its colon is 15 characters, and header names are compared without regard
        // to case.
        if (line.size() > 15 && pavo_base::lower(line.substr(0, 15)) == "content-length:") {
            std::string value(pavo_base::strip(line.substr(15)));
            if (!value.empty()) t.content_length = std::stoll(value);
        }
    };
    try {
        installs::tools::fetch_stream(
            {asset.url,
             {{"Accept", "application/octet-stream"}, {"User-Agent", "Pavo-Runtime-Installer/1.0"}},
             60,
             0,
             524288},
            {on_header, [&t](std::string_view piece) { return t.chunk(piece.data(), piece.size()); }});
    } catch (const installs::tools::HttpStatusError& e) {
        try {
            throw;
        } catch (...) {
            // The nested form keeps the HttpStatusError attached beneath the text meant for the
            // user.
            std::throw_with_nested(RuntimeError("FFmpeg 下载失败：HTTP " + std::to_string(e.status())));
        }
    }
    // A transfer stopped by chunk() returns normally, so both reasons must be looked at before the
    // file is used.
    if (t.error) std::rethrow_exception(t.error);
    if (t.too_large) throw RuntimeError("FFmpeg 下载超过发布信息给出的大小，已停止下载。");
    // An empty body never reaches chunk(); this creates the empty file so that the steps below
    // have a descriptor.
    if (!t.open_once()) std::rethrow_exception(t.error);
    if (::fsync(t.fd) != 0)
        throw fs::filesystem_error("fsync", partial, std::error_code(errno, std::generic_category()));
    // An expected size of 0 means the release stated none, and then the count is not compared.
    if (asset.expected_size != 0 && t.received != asset.expected_size) throw RuntimeError("FFmpeg 下载大小不完整。");
}

// Searches at every depth, since the programs may sit in subfolders of the archive. The name must
// match exactly, so "ffmpeg.txt" is passed over.
std::optional<fs::path> find_file(const fs::path& root, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename() == name && e.is_regular_file()) return e.path();
    return std::nullopt;
}

// "-version" with no input and its output discarded, in a process group of its
// own: a run past 20 seconds is stopped with everything it started.
void check_runs(const fs::path& executable) {
    // No exit code means the time ran out. A child killed by a signal fails the next test instead:
    // signal 9 gives 137.
    std::optional<int> code =
        installs::tools::wait_child(installs::tools::start_child({{executable.string(), "-version"}}), 20);
    if (!code) throw RuntimeError(executable.filename().string() + " 运行验证超时。");
    if (*code != 0) throw RuntimeError(executable.filename().string() + " 运行验证失败。");
}

std::string local_time_text() {
    return pavo_base::local_time_text("%Y-%m-%dT%H:%M:%S%z");
}

// Errors are dropped so that cleaning up cannot replace the failure being reported. A missing path
// is no error.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

} // namespace

// The installed folder is left alone until the new one is unpacked, has run and has its manifest;
// only then do the two renames swap them.
void RuntimeEnvironmentManager::install_ffmpeg(const ProgressCallback& progress) {
    emit(progress, 0.02, "正在检查版本", "读取 FFmpeg Linux 构建发布信息…");
    // When the release cannot be read, the fallback asset comes back without a digest, and the
    // check below ends the installation.
    const ResolvedFFmpegAsset asset = resolve_ffmpeg_asset();
    // A build whose digest is not known is never installed.
    if (asset.expected_sha.empty())
        throw RuntimeError("FFmpeg 发布信息没有提供 SHA-256 校验值，为保护程序安全，未执行下载。");
    // The name comes from the release; filename() drops its folder parts, so "a/b.tar.xz" is
    // stored as "b.tar.xz".
    const fs::path package = download_root_ / fs::path(asset.asset_name).filename();
    fs::path partial = package;
    partial += ".part";
    fs::remove(partial);
    download(*this, progress, asset, partial);
    fs::rename(partial, package);
    // Compared as plain strings, which is why choose_asset() puts the published digest in lower
    // case.
    if (pavo_update::file_sha256(package) != asset.expected_sha) {
        fs::remove(package);
        throw RuntimeError("FFmpeg 下载文件 SHA256 校验失败。");
    }
    const std::string actual_sha = asset.expected_sha;
    emit(progress, 0.76, "正在校验", "压缩包下载完成，正在安全解压…");
    // The stage lies beside the final folder so that the later rename stays on one file system.
    // mkdtemp replaces the X characters inside `pattern`, which names the new folder from then on.
    std::string pattern = (paths_.runtimes / "pavo_ffmpeg_XXXXXX").string();
    fs::create_directories(paths_.runtimes);
    if (!::mkdtemp(pattern.data()))
        throw fs::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
    const fs::path staging_parent = pattern, staging = staging_parent / "content";
    const fs::path root = install_root(), backup = paths_.runtimes / "ffmpeg.rollback";
    try {
        safe_extract(package, staging);
        auto ffmpeg = find_file(staging, "ffmpeg"), ffprobe = find_file(staging, "ffprobe");
        if (!ffmpeg || !ffprobe) throw RuntimeError("FFmpeg 压缩包缺少 ffmpeg 或 ffprobe。");
        emit(progress, 0.88, "正在验证", "运行 ffmpeg -version 与 ffprobe -version…");
        check_runs(*ffmpeg);
        check_runs(*ffprobe);
        pavo_base::Dict manifest{{"environment_id", "ffmpeg"},
                                 {"source", installs::tools::tool_settings().ffmpeg_repo},
                                 {"asset", asset.asset_name},
                                 {"sha256", actual_sha},
                                 {"installed_at", local_time_text()}};
        // Written inside the stage, so the manifest arrives together with the programs in one
        // rename.
        pavo_base::atomic_write_file(staging / "pavo-runtime-manifest.json",
                                     pavo_base::to_json(manifest, pavo_base::kJsonIndent2));
        // A folder cannot be renamed onto one that has entries, so an old rollback folder must go
        // first.
        if (fs::exists(backup)) remove_quietly(backup);
        if (fs::exists(root)) fs::rename(root, backup);
        fs::rename(staging, root);
        if (!pavo_runtime::media::local::FFmpegRuntimeResolver(root).detect().available)
            throw RuntimeError("FFmpeg 安装完成后仍未通过运行环境检测。");
        // The previous runtime is given up only after the detector has accepted the new one.
        remove_quietly(backup);
        emit(progress, 1.0, "环境已就绪", "FFmpeg 已安装到 Pavo 独立运行环境目录。");
    } catch (...) {
        // Kept because the rollback may throw as well; if it does, its error goes out instead of
        // this one.
        std::exception_ptr failure = std::current_exception();
        try {
            // Applies when the old folder was moved away but the new one did not take its place.
            if (!fs::exists(root) && fs::exists(backup)) fs::rename(backup, root);
        } catch (...) {
            remove_quietly(staging_parent);
            throw;
        }
        remove_quietly(staging_parent);
        std::rethrow_exception(failure);
    }
    remove_quietly(staging_parent);
    std::error_code ec;
    fs::remove(partial, ec);
}

} // namespace pavo_runtime::installs::tools::environment_manager
