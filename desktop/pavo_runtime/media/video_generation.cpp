// The video flow: preflight, Seedance lease, submission, completion, resume.
#include "pavo_runtime/media/video_generation.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "pavo_base/text.h"
#include "pavo_runtime/media/agnes_video.h"
#include "pavo_runtime/media/audio_metadata.h"
#include "pavo_runtime/media/ffmpeg_composition.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_queue.h"
#include "pavo_runtime/media/media_registry.h"
#include "pavo_runtime/media/runtime_resolver.h"
#include "pavo_runtime/media/video_preview.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::generation {

namespace fs = std::filesystem;
using pavo_base::Dict;

namespace {

// The URL's own extension when the media-type table maps it to one of
// `accepted`, else `fallback`.
std::string chosen_extension(const std::string& url, const std::string& fallback,
                             std::initializer_list<std::string_view> accepted, const std::string& otherwise) {
    // The fallback is checked like an extension from the URL. A frame address whose extension maps
    // to image/gif is not accepted and gives `otherwise`, here ".png".
    std::string extension = extension_from_url(url, fallback);
    std::string type = pavo_runtime::media::local::guess_mime_type("file" + extension);
    return std::find(accepted.begin(), accepted.end(), type) != accepted.end() ? extension : otherwise;
}

// The last frame is a courtesy: a failed download keeps its URL in the result
// and leaves the path empty.
std::string fetch_last_frame(const std::string& url, const std::string& base_url, const VideoGenerationRequest& request,
                             const std::string& task_id, const EventCallback& on_event, const MediaClock& clock) {
    // The try also covers choosing the path and all retries, so no standard exception from this
    // optional step can fail a video that is already on disk.
    try {
        fs::path target =
            artifact_path("image", chosen_extension(url, ".png", {"image/png", "image/jpeg", "image/webp"}, ".png"));
        // The target is fixed before the retries, so each attempt writes to the same path instead
        // of leaving a new file name behind.
        technical_retry([&] { download(url, target, 180, base_url); }, request.technical_retry_policy, on_event,
                        "video.last_frame.download", task_id, clock);
        return resolved_path(target);
    } catch (const std::exception& caught) {
        // The result keeps the frame's address; only its local copy is missing.
        pavo_base::drop_error(caught, "a last frame that did not download keeps its address");
        return "";
    }
}

// Needs the finished local file, so it runs after the download. It refuses in three cases: no
// ffprobe, a probe that fails, and a probe that finds no audio track. Returning normally is the
// only sign of success.
void require_native_audio(const fs::path& video) {
    pavo_runtime::media::local::FFmpegRuntimeStatus tools =
        pavo_runtime::media::local::FFmpegRuntimeResolver().detect();
    // Tools reported as available are not enough: the ffprobe path may still be empty, and the
    // probe below depends on it.
    if (!tools.available || tools.ffprobe_path.empty())
        throw MediaGenerationError(
            "视频已下载，但当前缺少 ffprobe，无法验证原生音轨，因此不会把该文件作为有效视频结果发布。");
    bool has_audio = false;
    try {
        has_audio = pavo_runtime::media::local::probe_has_audio(tools.ffprobe_path, video);
    } catch (const pavo_runtime::media::local::MediaCompositionError& e) {
        // Only composition errors are reworded as a media failure; other exceptions pass to the
        // caller unchanged.
        throw MediaGenerationError(std::string("视频原生音轨验证失败：") + e.what());
    }
    if (!has_audio) throw MediaGenerationError("当前配置的视频模型没有返回音轨，无法按照本项目设置生成原生对白。");
}

} // namespace

// The position counts the waiting task itself, so position 3 shows 2 tasks ahead. The clamp keeps
// position 0 from showing -1.
std::string queue_wait_text(const std::string& display_name, int position, int active, int limit) {
    return display_name + "并发已满，正在本机排队（前方 " + std::to_string(std::max(position - 1, 0)) +
           " 个，当前运行 " + std::to_string(active) + "/" + std::to_string(limit) + "）…";
}

// The shared second half of a new and a resumed task: wait for the answer, download the video,
// make the poster, check the audio, fetch the last frame, announce. The result is returned only
// when the required steps succeed; a missing last frame does not stop it.
MediaGenerationResult complete_video_task(const VideoGenerationRequest& request, const std::string& base_url,
                                          const std::string& api_key, const std::string& task_id,
                                          const std::string& style, const Dict& response,
                                          const VideoCallbacks& callbacks) {
    Dict final_answer = response;
    // With a task id the polled answer replaces `response` entirely. Without one the submission's
    // own answer is taken as final and must already hold the video URL, or the check below throws.
    if (!task_id.empty())
        final_answer = poll_video_task(base_url, api_key, request, task_id, style,
                                       PollOptions{.cancelled = callbacks.cancelled,
                                                   .on_status = callbacks.on_status,
                                                   .on_event = callbacks.on_event,
                                                   .clock = callbacks.clock});
    const std::string video_url = find_url(final_answer, {"video_url", "download_url", "output_url", "url"});
    if (video_url.empty()) throw MediaGenerationError("视频任务完成，但响应中没有找到视频 URL。");
    // The requested format only serves as the fallback: "webm" becomes ".webm" when the URL offers
    // no extension. A type outside the three accepted ones is saved as ".mp4".
    const fs::path target =
        artifact_path("video", chosen_extension(video_url, "." + request.output_format,
                                                {"video/mp4", "video/webm", "video/quicktime"}, ".mp4"));
    if (callbacks.on_status) callbacks.on_status("视频已生成，正在保存到本地…");
    technical_retry([&] { download(video_url, target, 300, base_url); }, request.technical_retry_policy,
                    callbacks.on_event, "video.download", task_id, callbacks.clock);

    // duration_seconds is the requested length, not one measured from the downloaded file.
    MediaGenerationResult result{.kind = "video",
                                 .model = request.model_id,
                                 .local_path = resolved_path(target),
                                 .source_url = video_url,
                                 .task_id = task_id,
                                 .duration_seconds = request.duration_seconds};
    // The poster comes before the audio check, so a refused video may keep one.
    result.poster_path = pavo_runtime::media::local::ensure_video_preview(target);
    if (request.native_audio_required) {
        // Throws when the track is missing, so has_audio is set only for a confirmed track. When
        // native audio is not required nothing is probed, and the field's default says nothing
        // about the file.
        require_native_audio(target);
        result.has_audio = true;
    }
    // Looked up after the audio check, so a refused video costs no second download. An answer
    // without a last frame leaves both the URL and the path empty.
    result.last_frame_url = find_keyed_url(final_answer, {"last_frame_url", "last_frame_image_url", "last_frame"});
    if (!result.last_frame_url.empty())
        result.last_frame_path =
            fetch_last_frame(result.last_frame_url, base_url, request, task_id, callbacks.on_event, callbacks.clock);
    // Sent last, once every path is final, so a listener never hears of completion for a video
    // that failed a check. A last_frame_url with an empty last_frame_path means that the frame's
    // download failed.
    if (callbacks.on_event)
        callbacks.on_event("video.task.completed", Dict{{"task_id", task_id},
                                                        {"style", style},
                                                        {"model", request.model_id},
                                                        {"status", "completed"},
                                                        {"local_path", result.local_path},
                                                        {"source_url", result.source_url},
                                                        {"poster_path", result.poster_path},
                                                        {"last_frame_url", result.last_frame_url},
                                                        {"last_frame_path", result.last_frame_path}});
    return result;
}

MediaGenerationResult generate_video(const VideoGenerationRequest& request, const VideoCallbacks& callbacks) {
    // Validation comes first so that a bad request fails before credentials are read, a queue
    // place is taken or a task is submitted.
    request.validate();
    // This model leaves here with its own flow, so the credentials, registration and Seedance
    // queue below do not apply to it.
    if (request.model_id == prefs::AGNES_VIDEO_MODEL) return generate_agnes_video(request, callbacks);
    auto [base_url, api_key] = credentials();
    ensure_media_model_registered(base_url, api_key, request.model_id, callbacks.clock);
    const VideoModelCapability& capability = video_model_capability(request.model_id);
    // The queue is chosen by the output resolution when one is set, and by the generation
    // resolution otherwise.
    const std::string queue_resolution =
        request.output_resolution.empty() ? request.generation_resolution : request.output_resolution;

    // Held from submission until the result is on disk; released on every exit.
    std::optional<media::queue::SeedanceQueueLease> lease;
    const bool seedance = capability.provider_family == "volcengine_seedance";
    if (seedance) {
        // Captures the callbacks by reference, which is enough because it is handed only to the
        // acquire call below, inside the lifetime of this function.
        auto queue_wait_status = [&](const media::queue::MediaQueuePolicy& policy, int position, int active) {
            if (!callbacks.on_status) return;
            callbacks.on_status(queue_wait_text(policy.display_name, position, active, policy.concurrency_limit));
        };
        try {
            // The lease sits in an optional declared outside this block because only the Seedance
            // family takes one, and it has to outlive the block to cover polling and download.
            lease.emplace(
                media::queue::LOCAL_SEEDANCE_QUEUE().acquire(queue_resolution, callbacks.cancelled, queue_wait_status));
        } catch (const media::queue::LocalQueueCancelled& e) {
            // Callers then handle one cancellation type, whether the stop came in the local queue
            // or later.
            std::throw_with_nested(MediaCancelled(e.what())); // the queue's failure chained as its cause
        }
    }
    if (callbacks.on_status)
        callbacks.on_status(seedance ? std::string("已进入 Seedance 本地并发队列，正在提交任务…")
                                     : "正在向 " + capability.display_name + " 提交异步视频任务…");
    SubmittedTask task =
        create_video_task(base_url, api_key, request, callbacks.on_event, VIDEO_SUBMISSION_TIMEOUT, callbacks.clock);
    // Announced before polling starts, so a listener can keep the id and style that
    // resume_video_task needs if the wait is interrupted. An answer without an id has nothing to
    // resume and sends no event.
    if (!task.task_id.empty() && callbacks.on_event)
        callbacks.on_event("video.task.submitted", Dict{{"task_id", task.task_id},
                                                        {"style", task.style},
                                                        {"model", request.model_id},
                                                        {"status", "submitted"}});
    if (callbacks.on_status) callbacks.on_status("视频任务已提交，正在生成…");
    // The lease is still held while this call runs and is released when the function returns or
    // throws.
    return complete_video_task(request, base_url, api_key, task.task_id, task.style, task.answer, callbacks);
}

MediaGenerationResult generate_video(const std::string& prompt, const VideoCallbacks& callbacks) {
    // The request built here is a temporary that lives until the full call returns, so passing it
    // by reference is fine.
    return generate_video(VideoGenerationRequest::for_chat(prompt), callbacks);
}

// Picks up an existing task: nothing is submitted and no queue lease is taken. The request should
// describe the original task, since its model, duration and audio requirement shape the result.
MediaGenerationResult resume_video_task(const VideoGenerationRequest& request, const std::string& task_id,
                                        const std::string& style, const VideoCallbacks& callbacks) {
    request.validate();
    const std::string id(pavo_base::strip(task_id));
    // An id of only spaces is refused too. Passed on as empty, it would make complete_video_task
    // skip polling and search the empty answer for a URL.
    if (id.empty()) throw InvalidRequest("video task id is required");
    auto [base_url, api_key] = credentials();
    // The empty answer is never read, because the id is known to be non-empty and polling supplies
    // the real one. A task stored without a style is polled as "native".
    return complete_video_task(request, base_url, api_key, id, style.empty() ? "native" : style, {}, callbacks);
}

} // namespace pavo_runtime::media::generation
