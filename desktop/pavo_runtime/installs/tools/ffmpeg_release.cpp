/*
 * Finds out which FFmpeg archive to download and unpacks it. resolve_ffmpeg_asset() asks the
 * GitHub API for the newest release and hands the reply to choose_asset(), which picks an archive
 * and checks its address, digest and size. If the request fails, a fixed address without digest or
 * size is returned instead. Errors in a reply that did arrive are thrown to the caller.
 */
#include "pavo_runtime/installs/tools/ffmpeg_release.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "pavo_download/extract.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/tools/fetch.h"
#include "pavo_runtime/installs/tools/tool_settings.h"

namespace fs = std::filesystem;

namespace pavo_runtime::installs::tools::environment_manager {
namespace {

using pavo_base::RuntimeError;
using pavo_base::text_form;
using pavo_base::Value;

// Reads the size leniently: null, 0 and an empty string give 0, which callers take as "not
// stated", and 12.9 gives 12.
std::int64_t size_of(const Value& v) {
    if (!pavo_base::truthy(v)) return 0;
    if (v.is_int()) return v.as_int();
    if (v.is_double()) return static_cast<std::int64_t>(std::trunc(v.as_double()));
    if (v.is_string()) {
        // A decimal integer, white space around it and a sign allowed, and
        // nothing else: "12abc" is no size.
        std::string_view text = pavo_base::strip(v.as_string());
        // from_chars accepts a minus sign but no plus, so the plus is removed by hand.
        if (text.starts_with('+')) text.remove_prefix(1);
        std::int64_t size = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return size;
    }
    // Also reached by a number too large for 64 bits, which from_chars reports as an error.
    throw RuntimeError("FFmpeg 发布信息中的大小无效。");
}

// Expects a name already in lower case. "ffmpeg-linux64-gpl.tar.xz" matches;
// "ffmpeg-win64-gpl.zip" does not.
bool generic_match(std::string_view lower_name) {
    size_t at = lower_name.find("linux64");
    if (at == std::string_view::npos) return false;
    // The search starts after the 7 characters of "linux64", so the licence must follow the
    // platform.
    if (lower_name.find("gpl", at + 7) == std::string_view::npos) return false;
    // "lgpl" contains "gpl" and passes the test above, so it has to be ruled out on its own.
    return lower_name.ends_with(".tar.xz") && lower_name.find("lgpl") == std::string_view::npos;
}

} // namespace

std::string ffmpeg_fallback_url() {
    auto s = installs::tools::tool_settings();
    return s.github_web + "/" + s.ffmpeg_repo + "/releases/download/latest/" + FFMPEG_ASSET_NAMES[0];
}

// The reply may take up to 16 MiB. Each failure, from the network to a reply that is not a JSON
// object, is thrown, and resolve_ffmpeg_asset() answers it with the fallback.
pavo_base::Dict request_latest_release() {
    auto s = installs::tools::tool_settings();
    std::string body = installs::tools::fetch({s.github_api + "/repos/" + s.ffmpeg_repo + "/releases/latest",
                                               {{"Accept", "application/vnd.github+json"},
                                                {"User-Agent", "Pavo-Runtime-Installer/1.0"},
                                                {"X-GitHub-Api-Version", "2022-11-28"}},
                                               30,
                                               16u << 20});
    auto parsed = pavo_base::parse_json(body);
    if (!parsed) throw RuntimeError(parsed.error().message);
    if (!parsed->is_dict()) throw RuntimeError("FFmpeg 发布信息格式不正确。");
    return parsed->as_dict();
}

ResolvedFFmpegAsset choose_asset(const pavo_base::Dict& release) {
    Value assets_value = release.get("assets");
    // A missing list or entries of another type are skipped, so a reply without usable assets ends
    // in the "not found" error below.
    std::vector<pavo_base::Dict> assets;
    if (assets_value.is_list())
        for (const Value& a : assets_value.as_list())
            if (a.is_dict()) assets.push_back(a.as_dict());
    // Points into `assets`, which must not change while it is used.
    const pavo_base::Dict* chosen = nullptr;
    // The preferred names form the outer loop, so an earlier name wins wherever it stands in the
    // release. They must be in lower case, since the asset's name is lowered before the
    // comparison.
    for (const char* preferred : FFMPEG_ASSET_NAMES) {
        for (const auto& a : assets)
            if (pavo_base::lower(text_form(a.get("name"))) == preferred) {
                chosen = &a;
                break;
            }
        if (chosen) break;
    }
    // Only when no preferred name is present does the first asset of the right kind do.
    if (!chosen)
        for (const auto& a : assets)
            if (generic_match(pavo_base::lower(text_form(a.get("name"))))) {
                chosen = &a;
                break;
            }
    if (!chosen) throw RuntimeError("FFmpeg 官方构建发布中没有找到 Linux x64 GPL tar.xz。");
    auto s = installs::tools::tool_settings();
    const std::string prefix = s.github_web + "/" + s.ffmpeg_repo + "/releases/";
    ResolvedFFmpegAsset out;
    out.url = text_form(chosen->get("browser_download_url"));
    // The address comes from the reply, so it must lie under the configured repository's releases.
    // The closing slash of the prefix keeps out paths such as "/releases-old/".
    if (!out.url.starts_with(prefix)) throw RuntimeError("FFmpeg 下载地址不是预期的 GitHub Release。");
    std::string digest = text_form(chosen->get("digest"));
    // "sha256:" is 7 characters long. A digest of another kind, or none, leaves expected_sha
    // empty, and install_ffmpeg() then refuses the build.
    if (pavo_base::lower(digest).starts_with("sha256:")) out.expected_sha = pavo_base::lower(digest.substr(7));
    out.asset_name = text_form(chosen->get("name"));
    if (out.asset_name.empty()) out.asset_name = "ffmpeg.tar.xz";
    out.expected_size = size_of(chosen->get("size"));
    return out;
}

ResolvedFFmpegAsset resolve_ffmpeg_asset() {
    pavo_base::Dict release;
    try {
        release = request_latest_release();
    } catch (const std::exception& caught) {
        // For any reason: the fixed address of the same repository is used.
        pavo_base::drop_error(caught, "the fixed download address stands in for the release");
        return ResolvedFFmpegAsset{ffmpeg_fallback_url(), FFMPEG_ASSET_NAMES[0], 0, ""};
    }
    // Outside the try block on purpose: a release that was read but does not fit is an error and
    // does not lead to the fallback.
    return choose_asset(release);
}

void safe_extract(const fs::path& archive_path, const fs::path& destination) {
    // Release archives hold no links; a link, like a climbing name, is unsafe here.
    static const pavo_download::ArchiveMessages messages{"FFmpeg 压缩包包含不安全路径。",
                                                         "FFmpeg 压缩包包含不安全路径。", "",
                                                         "FFmpeg 压缩包内容过大或文件过多，已拒绝解压。", false};
    // Whatever a failed extraction leaves in `destination` is for the caller to remove;
    // install_ffmpeg() does so with its whole staging folder.
    pavo_download::extract_tar(archive_path, destination, messages);
}

} // namespace pavo_runtime::installs::tools::environment_manager
