// Video task creation with endpoint fallback, and polling.
#include "pavo_runtime/media/video_task.h"

#include <algorithm>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/video_body.h"

namespace pavo_runtime::media::generation {

using pavo_base::Dict;

namespace {

// Gateway errors may repeat the request's credentials, so failure texts pass through here before
// they reach an exception's message. With the key "abcdefgh", "key=abcdefgh" becomes "key=***".
std::string masked(std::string text, const std::string& key) {
    // A short key would mask ordinary words; real keys are long.
    if (key.size() < 8) return text;
    // The search resumes at the replacement. Each round shortens the text, since a key has at
    // least 8 characters and the mask 3, so the loop ends.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), "***");
    return text;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool among(const std::string& word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

// Walks the model's routes in order until one answers, collecting a masked line for each failure.
// The kind of failure decides whether the next route may be tried. The style of the route that
// answered is returned because video_poll_urls needs it to find the task again.
SubmittedTask create_video_task(const std::string& base_url, const std::string& api_key,
                                const VideoGenerationRequest& request, const EventCallback& on_event,
                                double timeout_seconds, const MediaClock& clock) {
    request.validate();
    const VideoModelCapability& row = video_model_capability(request.model_id);
    std::string base = base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    struct Endpoint {
        std::string path;
        bool native;
        std::string style;
    };
    std::vector<Endpoint> endpoints;
    const bool seedance = row.provider_family == "volcengine_seedance";
    const bool kling = row.provider_family == "alibaba_kling";
    // Seedance tries its native route first and then the three general ones, four in all. Kling
    // and the other families have three, in different orders.
    if (seedance) endpoints.push_back({"contents/generations/tasks", true, "native"});
    if (kling)
        endpoints.insert(endpoints.end(), {{"video/generations", false, "openai_video_generations"},
                                           {"videos", false, "openai"},
                                           {"videos/generations", false, "legacy_openai"}});
    else
        endpoints.insert(endpoints.end(), {{"videos", false, "openai"},
                                           {"video/generations", false, "openai_video_generations"},
                                           {"videos/generations", false, "legacy_openai"}});
    std::vector<std::string> failures;
    bool duration_incompatible = false;
    // Points into `endpoints`, which must not change after this, since growth would move its
    // elements.
    std::optional<std::pair<const Endpoint*, Dict>> answered;
    for (const Endpoint& endpoint : endpoints) {
        const std::string url = join(base, endpoint.path);
        // Each endpoint's body is built anew from the request (local references
        // read and encoded again); a repeat of the same endpoint sends the same
        // bytes. A failing build ends the submission as it is.
        VideoTaskBodies bodies(request, kling);
        // The pieces are views that own no text, so `bodies` has to stay alive through all the
        // retries below.
        const std::vector<std::string_view> body = bodies.body(endpoint.native);
        try {
            Dict answer =
                technical_retry([&] { return request_json_pieces("POST", url, api_key, body, timeout_seconds); },
                                request.technical_retry_policy, on_event, "video.submit", "", clock);
            answered.emplace(&endpoint, answer);
            break;
        } catch (const HTTPFailure& failure) {
            failures.push_back(url + " -> " + masked(failure.what(), api_key));
            const bool refused = failure.status == 400 || failure.status == 422;
            if (endpoint.native && seedance && refused) {
                std::string lowered = pavo_base::lower(failure.what());
                if (contains(lowered, "invalidparameter")) {
                    // Only a refused duration is the channel adapter's fault;
                    // any other parameter fails the same on every route.
                    duration_incompatible = contains(lowered, "duration");
                    // The native route refused the duration, so the OpenAI-style routes get their
                    // turn. If one of them answers, the flag no longer matters; if none does, it
                    // selects the error message below.
                    if (duration_incompatible) continue;
                    break;
                }
            }
            // Kling's channel read the body and refused it: another route
            // would only repeat the paid request.
            if (kling && refused) break;
            // A 404 or 405 means the route is not served here, and a 400 or 422 not handled above
            // also moves on. Any other status, such as 401 or 500, ends the submission.
            if (!refused && failure.status != 404 && failure.status != 405) break;
        } catch (const MediaGenerationError& failure) {
            // No connection, a time-out or an answer that is no JSON object:
            // the request may have reached the gateway and created a task, so
            // it is never sent to another route.
            failures.push_back(url + " -> " + masked(failure.what(), api_key));
            break;
        } catch (const MediaTransportError& failure) {
            // A connection dropped after the request was sent: the same.
            failures.push_back(url + " -> 媒体服务连接中断：" + masked(failure.what(), api_key));
            break;
        }
    }
    if (answered) {
        const Dict& answer = answered->second;
        std::string task_id = find_string(answer, {"task_id", "request_id", "id"});
        // An empty task id is accepted when the answer already holds a video address, as there is
        // then nothing to poll. With neither, the result could not be found again.
        if (task_id.empty() && find_url(answer, {"video_url", "download_url", "output_url", "url"}).empty())
            throw MediaGenerationError("视频创建接口成功，但响应中没有任务 ID 或视频 URL。");
        return SubmittedTask{task_id, answered->first->style, answer};
    }
    std::string joined;
    for (const std::string& f : failures) joined += (joined.empty() ? "" : "\n") + f;
    if (joined.empty()) joined = "未知错误";
    // The most specific explanation wins: the refused duration, then Kling's channel set-up, then
    // the general message. Each ends with the collected failures, one per line.
    if (duration_incompatible)
        throw MediaGenerationError(
            "视频请求参数不兼容：Seedance 支持 4～15 秒整数 duration，但当前 NewAPI/渠道适配器没有正确转发"
            "该参数。请更新对应视频渠道适配器；本次未创建付费任务。\n" +
            joined);
    // Unlike the check on the lowered text above, this match is case-sensitive.
    if (kling && (contains(joined, "No static resource") || contains(joined, "InvalidParameter")))
        throw MediaGenerationError(
            "Kling 请求已到达 NewAPI，但当前渠道类型或上游 Base URL 配置错误。阿里云百炼 Kling "
            "必须使用阿里云视频任务适配器，"
            "Base URL 只填写 Workspace 根地址，不能把 /kling/v1/videos/text2video 拼到百炼 video-synthesis "
            "地址后面；本次未创建付费任务。\n" +
            joined);
    throw MediaGenerationError("视频模型 " + request.model_id +
                               " 任务提交失败。当前 NewAPI 需要发布该模型并支持对应异步视频任务转发。\n" + joined);
}

// Mirrors the paths of create_video_task: a task is asked for under the route that created it.
// Style "native" with id "t1" gives contents/generations/tasks/t1; "openai" and any unknown style
// use videos/.
std::vector<std::string> video_poll_urls(const std::string& base_url, const std::string& style,
                                         const std::string& task_id) {
    if (style == "native") return {join(base_url, "contents/generations/tasks/" + task_id)};
    if (style == "openai_video_generations") return {join(base_url, "video/generations/" + task_id)};
    if (style == "legacy_openai") return {join(base_url, "videos/generations/" + task_id)};
    return {join(base_url, "videos/" + task_id)};
}

std::string video_status_text(const std::string& status) {
    if (status == "queued" || status == "pending") return "视频正在排队…";
    if (status == "created") return "视频任务已创建…";
    if (status == "running" || status == "processing" || status == "in_progress") return "视频正在生成…";
    return "视频任务状态：" + status;
}

Dict poll_video_task(const std::string& base_url, const std::string& api_key, const VideoGenerationRequest& request,
                     const std::string& task_id, const std::string& style, const PollOptions& options) {
    const MediaClock& clock = options.clock;
    // Measured on the monotonic clock, so a change of the system time does not move it. It is
    // tested only between rounds: a query begun in time is finished and its answer used.
    const double deadline = clock.monotonic() + options.limit_seconds;
    const std::vector<std::string> urls = video_poll_urls(base_url, style, task_id);
    std::string last_status;
    while (clock.monotonic() < deadline) {
        // Stops the waiting only; no request to cancel the task is sent to the gateway.
        if (options.cancelled && options.cancelled()) throw MediaCancelled("已停止等待视频生成。");
        // The wait comes before the query, so the first query is made one interval after the call.
        clock.sleep(options.interval_seconds);
        std::optional<Dict> answer;
        std::vector<std::string> failures;
        for (const std::string& url : urls) {
            try {
                answer =
                    technical_retry([&] { return request_json("GET", url, api_key, std::nullopt, 45); },
                                    request.technical_retry_policy, options.on_event, "video.poll", task_id, clock);
                break;
            } catch (const HTTPFailure& failure) {
                // Only a missing route lets the next address be tried. video_poll_urls gives one
                // address per style, so such an answer leads to the throw below.
                if (failure.status == 404 || failure.status == 405) {
                    failures.push_back(masked(failure.what(), api_key));
                    continue;
                }
                // The original failure stays attached as the nested exception, while the visible
                // message carries its masked text.
                std::throw_with_nested(MediaGenerationError("查询视频任务失败：" + masked(failure.what(), api_key)));
            } catch (const MediaGenerationError& failure) {
                // The poll's own failure keeps its kind: an unreachable service is still one.
                std::throw_with_nested(
                    MediaGenerationError("查询视频任务失败：" + masked(failure.what(), api_key), failure.kind()));
            }
        }
        if (!answer) {
            std::string joined;
            for (const std::string& f : failures) joined += (joined.empty() ? "" : "；") + f;
            throw MediaGenerationError("查询视频任务失败：" + joined);
        }
        const std::string status = task_status(*answer);
        // Reports changes only: running, running, succeeded gives two reports. An answer without a
        // status is not reported and leads to another round.
        if (!status.empty() && status != last_status) {
            last_status = status;
            if (options.on_event)
                options.on_event(
                    "video.task.status",
                    Dict{{"task_id", task_id}, {"style", style}, {"model", request.model_id}, {"status", status}});
            if (options.on_status) options.on_status(video_status_text(status));
        }
        // Reported first, so callers also see the final state. A word in neither list, even an
        // unknown one, keeps the polling going until the deadline.
        if (among(status, {"success", "succeeded", "completed", "done"})) return *answer;
        if (among(status, {"cancelled", "canceled", "failed", "failure", "expired", "error"})) {
            std::string why = task_error(*answer);
            throw MediaGenerationError("视频模型 " + request.model_id + " 生成失败：" + (why.empty() ? status : why));
        }
    }
    // Only the waiting ends here; the task id stays usable for a later call.
    throw MediaGenerationError("视频生成超过 20 分钟，已停止等待。");
}

} // namespace pavo_runtime::media::generation
