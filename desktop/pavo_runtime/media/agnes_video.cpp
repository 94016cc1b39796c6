// The Agnes video route: access, request values, the task body, creation,
// polling with back-off, download, poster and audio probe.
#include "pavo_runtime/media/agnes_video.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <tuple>

#include "pavo_base/text.h"
#include "pavo_runtime/core/agnes_provider.h"
#include "pavo_runtime/media/audio_metadata.h"
#include "pavo_runtime/media/ffmpeg_composition.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/runtime_resolver.h"
#include "pavo_runtime/media/video_preview.h"
#include "pavo_runtime/media/video_task.h"
#include "pavo_base/test_switch.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::generation {
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;

namespace {

constexpr std::string_view kStyle = "agnes-video-2.5-flash";
constexpr std::string_view kCancelled = "视频生成已停止；远端任务可能仍在继续。";
// Seconds between polls. Transient failures in a row stretch the wait to 10, 20, 40 and then 60,
// where it stays.
constexpr double kFirstDelay = 5.0;
constexpr double kLongestDelay = 60.0;
// Counted from the start of the polling, not from the submission of the task.
constexpr double kLimitSeconds = 1200.0;

// Lower-cases only the first 16 bytes, so a long data address is not copied whole. A prefix longer
// than that could never match; the longest used here, "data:image/", has 11.
bool starts_with_lower(std::string_view value, std::initializer_list<std::string_view> prefixes) {
    const std::string low = pavo_base::lower(value.substr(0, 16));
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return low.starts_with(p); });
}

// application/x-www-form-urlencoded: unreserved bytes kept, a space as "+".
std::string form_encoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned, since a negative char would be invalid for isalnum and would index
    // outside `hex`. The byte 0xC3 becomes "%C3": 0xC3 >> 4 is 12, and 0xC3 & 15 is 3.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

// A stated mode wins without a look at the media. Otherwise frames come before reference images,
// so a request with both becomes "keyframe", which agnes_video_payload then refuses.
std::string effective_mode(const VideoGenerationRequest& request) {
    if (!request.mode.empty()) return request.mode;
    if (!request.first_frame.empty() || !request.last_frame.empty()) return "keyframe";
    if (!request.reference_images.empty()) return "reference";
    return "text";
}

// Empty values pass, as either frame may be absent. A local path or a data address is refused
// here, whatever the mode.
void require_public_addresses(const VideoGenerationRequest& request) {
    std::vector<std::string> values = request.reference_images;
    values.push_back(request.first_frame);
    values.push_back(request.last_frame);
    for (const std::string& value : values)
        if (!value.empty() && !starts_with_lower(value, {"https://", "http://"}))
            throw InvalidRequest("Agnes video references require publicly accessible HTTP(S) URLs");
}

void notify(const VideoCallbacks& callbacks, const std::string& text) {
    if (callbacks.on_status) callbacks.on_status(text);
}

// Waits `seconds`; true when the cancel flag is set by the end of the wait.
bool wait_cancelled(const VideoCallbacks& callbacks, double seconds) {
    // A given callback does both the waiting and the checking, so it can end early. Without one
    // the full delay is slept before the flag is looked at, and with no flag either the answer is
    // false.
    if (callbacks.wait_cancelled) return callbacks.wait_cancelled(seconds);
    callbacks.clock.sleep(seconds);
    return callbacks.cancelled && callbacks.cancelled();
}

// Failures that a later poll may not meet again. Any other HTTP failure, such as 401 or 404, ends
// the polling at once.
bool transient_poll_status(long status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Polls until an answer holds the video address; the answer's address.
std::string wait_for_video(const AgnesAccess& access, const std::string& video_id, Dict current,
                           const VideoCallbacks& callbacks) {
    // The id comes from the service's answer, so it is encoded before it joins the query. The
    // address stays the same for every poll.
    const std::string poll_address = access.poll_url + "?video_id=" + form_encoded(video_id) +
                                     "&model_name=" + form_encoded(prefs::AGNES_VIDEO_MODEL);
    const MediaClock& clock = callbacks.clock;
    const double deadline = clock.monotonic() + kLimitSeconds;
    double delay = kFirstDelay;
    const std::vector<std::string_view> url_keys = {"video_url", "url", "download_url", "output_url", "result_url"};
    // The first round examines the answer to the creation itself, so a video that is already there
    // is returned without a wait. The deadline is tested only between rounds; a delay or request
    // already begun is not cut short by it.
    while (clock.monotonic() < deadline) {
        if (callbacks.cancelled && callbacks.cancelled()) throw MediaCancelled(std::string(kCancelled));
        const std::string video_url = find_url(current, url_keys);
        const std::string status = agnes_video_status(current);
        // An address alone is not success: an answer marked "failed" goes on to the error below
        // even when it holds one.
        if (!video_url.empty() && status != "failed") return video_url;
        if (status == "failed") throw MediaGenerationError(json_detail(current, "Agnes 视频生成失败。"));
        if (wait_cancelled(callbacks, delay)) throw MediaCancelled(std::string(kCancelled));
        try {
            current = request_json("GET", poll_address, access.api_key, std::nullopt, 60);
            // One good answer ends the back-off, so the next transient failure starts again from 5
            // s.
            delay = kFirstDelay;
        } catch (const HTTPFailure& failure) {
            // `current` keeps the last good answer after a transient failure. That answer held
            // neither a video nor a failure, so the next round goes straight to the longer wait.
            if (!transient_poll_status(failure.status)) throw;
            delay = std::min(kLongestDelay, delay * 2);
        }
    }
    throw MediaGenerationError("Agnes 视频生成超时，请稍后重试。");
}

// Three outcomes: true or false when the probe ran, nullopt when it could not, because ffprobe is
// absent or an error came up. A caller must not read nullopt as "no sound".
std::optional<bool> probe_audio(const fs::path& video) {
    try {
        pavo_runtime::media::local::FFmpegRuntimeStatus tools =
            pavo_runtime::media::local::FFmpegRuntimeResolver().detect();
        if (!tools.available || tools.ffprobe_path.empty()) return std::nullopt;
        return pavo_runtime::media::local::probe_has_audio(tools.ffprobe_path, video);
    } catch (const std::exception& caught) {
        // Not a failure: the result goes without "has_audio".
        pavo_base::drop_error(caught, "a failed audio probe leaves has_audio absent");
        return std::nullopt;
    }
}

} // namespace

AgnesAccess agnes_access() {
    try {
        AgnesAccess access{.base_url = agnes_base_url(), .poll_url = agnes_video_poll_url()};
        // A test aid (a stand-in key); a packaged build has none.
        const char* key = pavo_base::test_switch("PAVO_AGNES_KEY_OVERRIDE");
        // An override set to empty text counts as not set, and the stored key is used.
        if (key && *key) access.api_key = key;
        else access.api_key = get_agnes_api_key(true);
        // The handler for MediaGenerationError stands first, so that an error already of that kind
        // leaves unchanged. Others are wrapped, with the cause kept nested.
        return access;
    } catch (const MediaGenerationError&) {
        throw;
    } catch (const std::exception& e) {
        std::throw_with_nested(MediaGenerationError(e.what()));
    }
}

// Decides by prefix first and touches the disk only for what is left. A data address that is not
// an image has no matching prefix and is therefore looked up as a file.
std::string agnes_video_image_value(std::string_view value) {
    const std::string source(pavo_base::strip(value));
    if (source.empty()) return "";
    if (starts_with_lower(source, {"http://", "https://", "data:image/"})) return source;
    std::error_code ec;
    // With `ec` given, a path that cannot be examined counts as missing instead of throwing a
    // filesystem error.
    if (!fs::is_regular_file(fs::path(source), ec)) throw MediaGenerationError("Agnes 参考图片不存在：" + source);
    std::string type = pavo_runtime::media::local::guess_mime_type(fs::path(source));
    if (type == "application/octet-stream") type = "image/png";
    return "data:" + type + ";base64," + base64_of_file(source);
}

// The level fixes the shorter side and the ratio gives the longer one. "16:9" at "480p" gives 480
// * 16 / 9 = 853.33, so (853, 480); "3:4" at "1080p" gives (1080, 1440).
std::pair<int, int> agnes_video_dimensions(std::string_view aspect_ratio, std::string_view resolution) {
    std::string level = pavo_base::lower(pavo_base::strip(resolution));
    if (level.empty()) level = "720p";
    const int short_side = level == "480p" ? 480 : level == "1080p" ? 1080 : 720;
    // The names are compared exactly, without stripping. "21:9" is held as 7 to 3, which at 720
    // gives 1680 by 720.
    static const std::vector<std::tuple<std::string_view, int, int>> ratios = {
        {"21:9", 7, 3}, {"16:9", 16, 9}, {"4:3", 4, 3}, {"1:1", 1, 1}, {"3:4", 3, 4}, {"9:16", 9, 16}};
    int w = 16, h = 9;
    for (const auto& [name, rw, rh] : ratios)
        if (name == aspect_ratio) std::tie(w, h) = std::tie(rw, rh);
    auto scaled = [](int side, int num, int den) {
        return static_cast<int>(pavo_base::round_half_even(static_cast<double>(side) * num / den));
    };
    // A square takes this branch, where both sides come out equal.
    if (w >= h) return {scaled(short_side, w, h), short_side};
    return {short_side, scaled(short_side, h, w)};
}

Dict agnes_video_payload(const VideoGenerationRequest& request) {
    const std::string mode = effective_mode(request);
    // The duration goes as text with its fraction cut off, so 5.9 becomes "5". The size is the
    // same for every request.
    Dict payload{{"model", prefs::AGNES_VIDEO_MODEL},
                 {"prompt", std::string(pavo_base::strip(request.prompt))},
                 {"seconds", std::to_string(static_cast<std::int64_t>(std::trunc(request.duration_seconds)))},
                 {"size", "720P"},
                 {"aspect_ratio", request.aspect_ratio},
                 {"mode", mode}};
    // Tests whether a seed was given, not its value, so a seed of 0 is sent too.
    if (request.seed) payload.set("seed", *request.seed);
    const bool frames = !request.first_frame.empty() || !request.last_frame.empty();
    if (mode == "keyframe") {
        // One frame is enough, first or last; only the frames that are there go into the body.
        if (!request.reference_images.empty() || !frames)
            throw InvalidRequest("keyframe requires first_frame or last_frame, without reference images");
        if (!request.first_frame.empty()) payload.set("first_frame", request.first_frame);
        if (!request.last_frame.empty()) payload.set("last_frame", request.last_frame);
    } else if (mode == "reference") {
        if (request.reference_images.empty() || frames)
            throw InvalidRequest("reference requires images and cannot include keyframes");
        List images;
        for (const std::string& image : request.reference_images) images.push_back(image);
        payload.set("images", images);
    } else if (!request.reference_images.empty() || frames) {
        throw InvalidRequest("text mode cannot include media");
    }
    // Runs after the mode rules, so a request that breaks both is refused for its mode.
    require_public_addresses(request);
    return payload;
}

MediaGenerationResult generate_agnes_video(const VideoGenerationRequest& request, const VideoCallbacks& callbacks) {
    // Key and body are settled before anything is sent, so a missing key or a refused request
    // creates no remote task.
    const AgnesAccess access = agnes_access();
    const Dict payload = agnes_video_payload(request);
    notify(callbacks, "正在向 Agnes Video 2.5 Flash 提交视频任务…");
    Dict answer = request_json("POST", join(access.base_url, "videos"), access.api_key, payload, 180);
    const std::string video_id = find_string(answer, {"video_id"});
    // Without an id the task cannot be polled, so the call ends here.
    if (video_id.empty()) throw MediaGenerationError("Agnes 视频服务没有返回 video_id。");
    const Dict head{{"task_id", video_id}, {"style", kStyle}, {"model", prefs::AGNES_VIDEO_MODEL}};
    // Sent before the polling, so the listener knows the task id even when the wait is then
    // cancelled, fails or times out.
    if (callbacks.on_event) {
        Dict event = head;
        event.set("status", "submitted");
        callbacks.on_event("video.task.submitted", event);
    }
    notify(callbacks, "Agnes 视频任务已提交，正在生成…");
    // The creation answer is moved into the polling as its first state and must not be read after
    // this.
    const std::string video_url = wait_for_video(access, video_id, std::move(answer), callbacks);

    notify(callbacks, "Agnes 视频已生成，正在保存到本地…");
    const fs::path path = artifact_path("video", extension_from_url(video_url, ".mp4"));
    download(video_url, path, 300, access.base_url);
    // The duration is the one requested, not one measured from the downloaded file.
    MediaGenerationResult result{.kind = "video",
                                 .model = std::string(prefs::AGNES_VIDEO_MODEL),
                                 .local_path = resolved_path(path),
                                 .source_url = video_url,
                                 .task_id = video_id,
                                 .duration_seconds = request.duration_seconds};
    // Poster and probe work on the local file, so both have to follow the download.
    result.poster_path = pavo_runtime::media::local::ensure_video_preview(path);
    result.has_audio = probe_audio(path);
    // Reached only when everything before it succeeded. A failure after the submission leaves as
    // an exception, with no closing event from here.
    if (callbacks.on_event) {
        Dict event = head;
        event.set("status", "completed");
        event.set("local_path", result.local_path);
        event.set("source_url", result.source_url);
        event.set("poster_path", result.poster_path);
        callbacks.on_event("video.task.completed", event);
    }
    return result;
}

} // namespace pavo_runtime::media::generation
