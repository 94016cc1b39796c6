/*
 * Locates a usable pair of FFmpeg and ffprobe executables and reports where it came from. detect()
 * tries the sources in order and hands the first complete pair to status_of(), which checks both
 * files and resolves their paths. The two programs are always taken from the same source, never
 * mixed. File system errors during the search count as "not found" where an error code is passed,
 * so a missing folder gives the default record.
 */
#include "pavo_runtime/media/runtime_resolver.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "pavo_base/environment.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"

namespace pavo_runtime::media::local {

namespace fs = std::filesystem;

namespace {

// The first entry of `folder` named `name` (letter case ignored), in listing order.
std::optional<fs::path> entry_named(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // increment(ec) reports a failing listing through `ec`, which ends the loop instead of
    // throwing. Only the entry's name is lowered, so `name` must already be lower case.
    for (; !ec && it != end; it.increment(ec))
        if (pavo_base::lower(it->path().filename().string()) == name) return it->path();
    return std::nullopt;
}

std::vector<fs::path> sub_folders(const fs::path& folder) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        // Links to folders are left out, so a link pointing back up the tree cannot make walk()
        // recurse forever.
        if (it->is_directory(type_error) && !it->is_symlink(type_error)) folders.push_back(it->path());
    }
    return folders;
}

// Each folder's direct sub-folders are examined one after another as the walk
// reaches it; then the walk goes down into them in order.
std::optional<fs::path> walk(const fs::path& folder, const std::string& name) {
    const std::vector<fs::path> children = sub_folders(folder);
    for (const auto& child : children)
        if (auto hit = entry_named(child, name)) return hit;
    // Starts only after every direct child was examined, so a hit in b/ is preferred to one in
    // a/x/.
    for (const auto& child : children)
        if (auto hit = walk(child, name)) return hit;
    return std::nullopt;
}

std::optional<fs::path> search(const fs::path& root, const std::string& name) {
    // walk() looks only inside sub-folders, so the root's own entries are tested first.
    if (auto hit = entry_named(root, name)) return hit;
    return walk(root, name);
}

std::optional<fs::path> on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        // An empty PATH element means the current directory: "/usr/bin::/bin" tries /usr/bin, then
        // ".", then /bin.
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

bool executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

pavo_base::Dict FFmpegRuntimeStatus::as_dict() const {
    return pavo_base::Dict{{"available", available},
                           {"ffmpeg_path", ffmpeg_path},
                           {"ffprobe_path", ffprobe_path},
                           {"source", source},
                           {"message", message}};
}

FFmpegRuntimeResolver::FFmpegRuntimeResolver(std::optional<fs::path> runtime_root) {
    if (runtime_root && !runtime_root->empty()) runtime_root_ = *runtime_root;
    else runtime_root_ = pavo_data::PavoDataPaths::defaults().runtimes / "ffmpeg";
}

FFmpegRuntimeStatus FFmpegRuntimeResolver::status_of(const fs::path& ffmpeg, const fs::path& ffprobe,
                                                     const std::string& source) {
    // One unusable program rejects the pair, so a result never names just one of them.
    if (!executable_file(ffmpeg) || !executable_file(ffprobe)) return {};
    std::error_code ec1, ec2;
    // canonical() follows links, so the record names the real files rather than the links found.
    const fs::path a = fs::canonical(fs::absolute(ffmpeg), ec1);
    const fs::path b = fs::canonical(fs::absolute(ffprobe), ec2);
    if (ec1 || ec2) return {};
    return {true, a.string(), b.string(), source, "FFmpeg runtime 可用"};
}

FFmpegRuntimeStatus FFmpegRuntimeResolver::detect() const {
    const std::string env_ffmpeg = pavo_base::env_trimmed("PAVO_FFMPEG_PATH");
    const std::string env_ffprobe = pavo_base::env_trimmed("PAVO_FFPROBE_PATH");
    // When both variables are set their result is final, even if the files are unusable; a single
    // one is ignored.
    if (!env_ffmpeg.empty() && !env_ffprobe.empty()) return status_of(env_ffmpeg, env_ffprobe, "environment");
    std::error_code ec;
    if (fs::exists(runtime_root_, ec)) {
        auto ffmpeg = search(runtime_root_, "ffmpeg");
        auto ffprobe = ffmpeg ? search(runtime_root_, "ffprobe") : std::nullopt;
        // An incomplete pair in the runtime folder falls through to PATH.
        if (ffmpeg && ffprobe) return status_of(*ffmpeg, *ffprobe, "pavo_runtime");
    }
    auto ffmpeg = on_path("ffmpeg");
    auto ffprobe = on_path("ffprobe");
    if (ffmpeg && ffprobe) return status_of(*ffmpeg, *ffprobe, "system_path");
    return {};
}

} // namespace pavo_runtime::media::local
