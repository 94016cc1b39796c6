#include "pavo_runtime/media/video_preview.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "pavo_base/text.h"
#include "pavo_base/small_digest.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/media/runtime_resolver.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::local {

namespace fs = std::filesystem;

namespace {

std::recursive_mutex& preview_lock() {
    static std::recursive_mutex lock;
    return lock;
}

fs::path expand_user(const fs::path& path) {
    const std::string text = path.string();
    if (text.empty() || text[0] != '~' || (text.size() > 1 && text[1] != '/')) return path;
    const char* home = std::getenv("HOME");
    return home ? fs::path(home) / text.substr(text.size() > 1 ? 2 : 1) : path;
}

bool non_empty_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

} // namespace

fs::path preview_destination(const fs::path& video, const std::optional<fs::path>& preview_root) {
    struct stat info {};
    if (::stat(video.c_str(), &info) != 0)
        throw fs::filesystem_error("stat", video, std::error_code(errno, std::generic_category()));
    const long long mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    const std::string identity =
        pavo_base::lower(video.string()) + "|" + std::to_string(info.st_size) + "|" + std::to_string(mtime_ns);
    const std::string key = pavo_base::small_sha256_hex(identity).substr(0, 24);
    const fs::path root =
        preview_root ? *preview_root : pavo_data::PavoDataPaths::defaults().artifacts / "video-previews";
    return root / (video.stem().string() + "-" + key + ".jpg");
}

std::string ensure_video_preview(const fs::path& video_path, const PreviewOptions& options) {
    // A preview is an extra: whatever fails leaves the card without one,
    // and nothing is logged or shown.
    fs::path video, destination;
    bool placed = false;
    try {
        video = fs::canonical(fs::absolute(expand_user(video_path)));
        if (!non_empty_file(video)) return {};
        destination = preview_destination(
            video, options.preview_root ? std::optional<fs::path>(fs::absolute(*options.preview_root)) : std::nullopt);
        placed = true;
    } catch (...) {
        // No preview for a video that cannot be found or placed.
        pavo_base::drop_error(std::current_exception(), "a video's preview is an extra");
    }
    if (!placed) return {};
    std::lock_guard lock(preview_lock());
    try {
        if (non_empty_file(destination)) return fs::canonical(destination).string();
    } catch (const fs::filesystem_error&) {
        // The cached preview went or is unreadable: it is made again.
    }
    std::string ffmpeg(pavo_base::strip(options.ffmpeg_path.value_or("")));
    if (ffmpeg.empty()) {
        const FFmpegRuntimeStatus status = FFmpegRuntimeResolver().detect();
        if (status.available) ffmpeg = status.ffmpeg_path;
    }
    std::error_code ec;
    if (ffmpeg.empty() || !fs::is_regular_file(ffmpeg, ec)) return {};
    // The process id keeps another process's extraction of the same video off
    // this file; ".jpg" stays last, since FFmpeg picks the format by it.
    const fs::path temporary =
        destination.parent_path() / (destination.stem().string() + "." + std::to_string(::getpid()) + ".tmp.jpg");
    try {
        fs::create_directories(destination.parent_path());
        fs::remove(temporary, ec);
        const CompletedProcess done = options.runner(
            {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-ss", "0.2", "-i", video.string(),
             "-frames:v", "1", "-vf", "scale='min(1280,iw)':-2", "-q:v", "3", temporary.string()},
            RunOptions{.capture_output = false, .timeout = kPreviewTimeoutSeconds});
        if (done.returncode != 0 || !non_empty_file(temporary)) {
            fs::remove(temporary, ec);
            return {};
        }
        fs::rename(temporary, destination);
        return fs::canonical(destination).string();
    } catch (...) {
        // No preview when FFmpeg cannot be run or its picture not kept.
        pavo_base::drop_error(std::current_exception(), "a video's preview is an extra");
    }
    fs::remove(temporary, ec);
    return {};
}

} // namespace pavo_runtime::media::local
