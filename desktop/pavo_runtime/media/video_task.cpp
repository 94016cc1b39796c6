// Video task bodies, creation with endpoint fallback, and polling.
#include "pavo_runtime/media/video_task.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/video_body.h"

namespace pavo_runtime::media_generation {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_of;
using pavo_base::Value;

std::string base64_of_file(const std::string& path, std::string_view prefix) {
    // The system's own error when the file cannot be opened or read, as it
    // gave it (a folder, no permission, an I/O error).
    auto failed = [&](const char* what) {
        return fs::filesystem_error(what, fs::path(path), std::error_code(errno, std::generic_category()));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw failed("cannot open");
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } const closing{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw failed("cannot read");
    const auto size = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
    // Read and encoded piece by piece straight into the result: no whole copy
    // of the file is held beside its text.
    std::string out(prefix);
    out.reserve(prefix.size() + 4 * ((size + 2) / 3));
    std::string piece(3 << 20, '\0');
    for (;;) {
        // A whole piece first (a read may return less), so that only the last
        // piece of the file ends short and needs padding.
        std::size_t got = 0;
        while (got < piece.size()) {
            const ssize_t n = ::read(fd, piece.data() + got, piece.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw failed("cannot read");
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 0) break;
        const std::size_t at = out.size();
        // Written in place: the new room is not zero-filled first.
        out.resize_and_overwrite(at + 4 * ((got + 2) / 3), [&](char* data, std::size_t) {
            const int written =
                EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data + at),
                                reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(got));
            return at + static_cast<std::size_t>(written);
        });
        if (got < piece.size()) break;
    }
    return out;
}

namespace {

// The media types of the files a request may name; Linux has no system table
// the program can rely on.
std::string image_media_type(const std::string& path) {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".png", "image/png"},
        {".webp", "image/webp"}, {".gif", "image/gif"},   {".bmp", "image/bmp"},
    };
    std::string suffix = pavo_base::lower(fs::path(path).extension().string());
    for (const auto& [ext, type] : table)
        if (ext == suffix) return std::string(type);
    return "image/jpeg";
}

bool remote(std::string_view value, bool data_images) {
    std::string lowered = pavo_base::lower(value.substr(0, 16));
    return lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("asset://") ||
           (data_images && lowered.starts_with("data:image/"));
}

// Takes the address by value: an encoded file is moved in, not copied.
Dict image_item(std::string url, std::string_view role) {
    return Dict{{"type", "image_url"}, {"image_url", Dict{{"url", std::move(url)}}}, {"role", role}};
}

std::string masked(std::string text, const std::string& key) {
    // A short key would mask ordinary words; real keys are long.
    if (key.size() < 8) return text;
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

List VideoContent::provider_content() const {
    // The items are shared, not copied: nothing changes them once made, and a
    // copy would repeat each encoded file (tens of megabytes) in every body.
    List out;
    for (const Value& v : frames) out.push_back(v);
    if (!frames.empty()) return out;
    for (const Value& v : reference_images) out.push_back(v);
    for (const Value& v : reference_videos) out.push_back(v);
    return out;
}

std::string image_content_value(const std::string& value) {
    std::string trimmed(pavo_base::strip(value));
    if (remote(trimmed, true)) return trimmed;
    return base64_of_file(trimmed, "data:" + image_media_type(trimmed) + ";base64,");
}

VideoContent video_content(const VideoGenerationRequest& request) {
    VideoContent content;
    for (const auto& [frame, role] :
         {std::pair{&request.first_frame, "first_frame"}, {&request.last_frame, "last_frame"}}) {
        std::string value(pavo_base::strip(*frame));
        if (!value.empty()) content.frames.push_back(image_item(image_content_value(value), role));
    }
    for (const std::string& entry : request.reference_images) {
        std::string value(pavo_base::strip(entry));
        if (!value.empty())
            content.reference_images.push_back(image_item(image_content_value(value), "reference_image"));
    }
    for (const std::string& entry : request.reference_videos) {
        std::string value(pavo_base::strip(entry));
        std::string url = value;
        if (!remote(value, false)) {
            std::string type =
                pavo_base::lower(fs::path(value).extension().string()) == ".mov" ? "video/quicktime" : "video/mp4";
            url = base64_of_file(value, "data:" + type + ";base64,");
        }
        content.reference_videos.push_back(
            Dict{{"type", "video_url"}, {"video_url", Dict{{"url", std::move(url)}}}, {"role", "reference_video"}});
    }
    return content;
}

Dict native_payload(const VideoGenerationRequest& request) {
    request.validate();
    return native_payload(request, video_content(request));
}

Dict native_payload(const VideoGenerationRequest& request, const VideoContent& content) {
    request.validate();
    const VideoModelCapability& row = video_model_capability(request.model_id);
    List items{Dict{{"type", "text"}, {"text", request.prompt}}};
    for (const Value& v : content.provider_content()) items.push_back(v);
    Dict body{{"model", request.model_id},
              {"content", items},
              {"ratio", request.aspect_ratio},
              {"resolution", request.generation_resolution},
              {"output_format", request.output_format},
              {"watermark", request.watermark}};
    if (row.supports_duration_parameter) body.set("duration", pavo_base::round_half_even(request.duration_seconds));
    if (request.native_audio_required) body.set("generate_audio", true);
    if (request.return_last_frame) body.set("return_last_frame", true);
    return body;
}

Dict openai_payload(const VideoGenerationRequest& request) {
    request.validate();
    return openai_payload(request, video_content(request));
}

Dict openai_payload(const VideoGenerationRequest& request, const VideoContent& content) {
    request.validate();
    const VideoModelCapability& row = video_model_capability(request.model_id);
    const std::int64_t seconds = pavo_base::round_half_even(request.duration_seconds);
    Dict metadata{{"content", content.provider_content()},
                  {"ratio", request.aspect_ratio},
                  {"resolution", request.generation_resolution},
                  {"output_format", request.output_format},
                  {"watermark", request.watermark},
                  {"return_last_frame", request.return_last_frame}};
    if (row.supports_duration_parameter) metadata.set("duration", seconds);
    Dict body{{"model", request.model_id},
              {"prompt", request.prompt},
              {"aspect_ratio", request.aspect_ratio},
              {"resolution", request.generation_resolution},
              {"response_format", request.output_format},
              {"watermark", request.watermark},
              {"metadata", metadata}};
    if (row.supports_duration_parameter) {
        body.set("duration", seconds);
        body.set("seconds", std::to_string(seconds));
    }
    if (request.return_last_frame) body.set("return_last_frame", true);
    if (row.provider_family == "alibaba_kling") {
        const std::string mode = request.generation_resolution == "1080p" ? "pro" : "std";
        const bool audio = request.native_audio_required || row.requires_audio_output;
        Dict input{{"prompt", request.prompt}};
        List media;
        for (const Value& item : content.reference_videos) {
            std::string url(pavo_base::strip(text_of(item.get("video_url").get("url"))));
            if (!url.empty()) media.push_back(Dict{{"type", "feature"}, {"url", url}});
        }
        if (!media.empty()) input.set("media", media);
        Dict parameters{{"mode", mode},
                        {"aspect_ratio", request.aspect_ratio},
                        {"duration", seconds},
                        {"audio", audio},
                        {"watermark", request.watermark}};
        body.set("mode", mode);
        body.set("audio", audio);
        body.set("input", input);
        body.set("parameters", parameters);
        body.set("metadata", Dict{{"provider", "alibaba_model_studio"}, {"input", input}, {"parameters", parameters}});
    } else if (request.native_audio_required) {
        body.set("generate_audio", true);
    }
    return body;
}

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
    std::optional<std::pair<const Endpoint*, Dict>> answered;
    for (const Endpoint& endpoint : endpoints) {
        const std::string url = join(base, endpoint.path);
        // Each endpoint's body is built anew from the request (local references
        // read and encoded again); a repeat of the same endpoint sends the same
        // bytes. A failing build ends the submission as it is.
        VideoTaskBodies bodies(request, kling);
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
                    if (duration_incompatible) continue;
                    break;
                }
            }
            // Kling's channel read the body and refused it: another route
            // would only repeat the paid request.
            if (kling && refused) break;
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
        if (task_id.empty() && find_url(answer, {"video_url", "download_url", "output_url", "url"}).empty())
            throw MediaGenerationError("视频创建接口成功，但响应中没有任务 ID 或视频 URL。");
        return SubmittedTask{task_id, answered->first->style, answer};
    }
    std::string joined;
    for (const std::string& f : failures) joined += (joined.empty() ? "" : "\n") + f;
    if (joined.empty()) joined = "未知错误";
    if (duration_incompatible)
        throw MediaGenerationError(
            "视频请求参数不兼容：Seedance 支持 4～15 秒整数 duration，但当前 NewAPI/渠道适配器没有正确转发"
            "该参数。请更新对应视频渠道适配器；本次未创建付费任务。\n" +
            joined);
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
    const double deadline = clock.monotonic() + options.limit_seconds;
    const std::vector<std::string> urls = video_poll_urls(base_url, style, task_id);
    std::string last_status;
    while (clock.monotonic() < deadline) {
        if (options.cancelled && options.cancelled()) throw MediaCancelled("已停止等待视频生成。");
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
                if (failure.status == 404 || failure.status == 405) {
                    failures.push_back(masked(failure.what(), api_key));
                    continue;
                }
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
        if (!status.empty() && status != last_status) {
            last_status = status;
            if (options.on_event)
                options.on_event(
                    "video.task.status",
                    Dict{{"task_id", task_id}, {"style", style}, {"model", request.model_id}, {"status", status}});
            if (options.on_status) options.on_status(video_status_text(status));
        }
        if (among(status, {"success", "succeeded", "completed", "done"})) return *answer;
        if (among(status, {"cancelled", "canceled", "failed", "failure", "expired", "error"})) {
            std::string why = task_error(*answer);
            throw MediaGenerationError("视频模型 " + request.model_id + " 生成失败：" + (why.empty() ? status : why));
        }
    }
    throw MediaGenerationError("视频生成超过 20 分钟，已停止等待。");
}

} // namespace pavo_runtime::media_generation
