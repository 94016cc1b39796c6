/*
 * Makes one piece of music through the media gateway and turns the answer into a registered audio
 * artifact. generate_music() checks the configuration, takes the request slot, posts the prompt
 * and looks for audio in the answer; if there is only a task id, poll_audio_task() asks for the
 * result until it appears, fails or times out. download_result() then puts the audio into a
 * temporary file, checks it, renames it and registers the artifact. The base class holds the slot,
 * the stop flag, the usage and the event channel used along this path. A stop is noticed only at
 * the check_cancelled() calls, between blocking steps.
 */
#include "pavo_runtime/media/tencent_mps.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "billing_client/credentials.h"
#include "pavo_artifacts/random_id.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/url_text.h"
#include "pavo_runtime/media/audio_metadata.h"
#include "pavo_runtime/media/tencent_mps_gateway.h"
#include "pavo_runtime/media/music_events.h"
#include "pavo_security/redaction.h"

namespace pavo_runtime::media::music {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
namespace fs = std::filesystem;
using tencent_mps::safe_mapping;

// An unknown model gives an empty name, whereas base_price() throws for one.
std::string_view tencent_music_display_name(std::string_view model) {
    for (const auto& [id, name] : TENCENT_MUSIC_DISPLAY_NAMES)
        if (id == model) return name;
    return {};
}

namespace {

double base_price(std::string_view model) {
    for (const auto& [id, price] : TENCENT_MUSIC_BASE_PRICE_CNY)
        if (id == model) return price;
    throw pavo_base::NotFoundError(std::string(model));
}

std::string text_member(const Dict& map, std::string_view key) {
    // Stripping makes a value of blanks only count as missing in the emptiness tests of
    // validate_configuration().
    return std::string(pavo_base::strip(pavo_base::text_form(map.get(key))));
}

std::string redact(const Value& value) {
    if (value.is_string()) return pavo_security::redact_sensitive_text(value.as_string());
    // Containers are serialised first, so the masking sees their nested members as one text.
    if (value.is_dict() || value.is_list()) return pavo_security::redact_sensitive_text(pavo_base::to_json(value));
    return pavo_security::redact_sensitive_text(value);
}

// Strict standard Base64: the 64 characters and correct padding only.
std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
        // '=' is accepted only as the last character or as the first of a final "==", so "A==="
        // and "AB=C" are refused.
        const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alphabet && !padding) return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    // EVP_DecodeBlock would skip surrounding white space by itself; the character test above has
    // already refused such input.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The decoder counts padding as zero bytes, so its length is a multiple of three. "TQ=="
    // yields n = 3 and pad = 2, leaving the single byte "M".
    std::size_t pad = 0;
    if (text.ends_with("==")) pad = 2;
    else if (text.ends_with("=")) pad = 1;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

void write_all(const fs::path& path, std::string_view bytes) {
    // There is no O_CREAT: the file must exist already, as the one made by TemporaryDownload does.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            // Saved first, because close() may change errno.
            const int e = errno;
            ::close(fd);
            throw fs::filesystem_error("write", path, std::error_code(e, std::generic_category()));
        }
        done += static_cast<std::size_t>(w);
    }
    // Flushes the audio to disk before download_result() gives the file its final name.
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0) throw fs::filesystem_error("fsync", path, std::error_code(errno, std::generic_category()));
}

// These two lists end the polling. They are matched exactly and in lower case; a status in neither
// means the task is still running.
constexpr std::string_view failed_statuses[] = {"cancelled", "fail", "failed", "expired", "canceled", "error"};
constexpr std::string_view finished_statuses[] = {"done", "succeeded", "completed", "success"};

template <class List>
bool among(const List& list, std::string_view value) {
    for (std::string_view v : list)
        if (v == value) return true;
    return false;
}

} // namespace

// What polling brings back. poll_audio_task() returns one only when `url` or `base64` is filled;
// every other ending is an exception.
struct TencentMPSMusicProvider::Found {
    std::string url;
    std::string base64;
    Dict metadata;
};

TencentMPSMusicProvider::TencentMPSMusicProvider(TencentMPSMusicConfig configuration,
                                                 TencentMPSCollaborators collaborators)
    : config(std::move(configuration)), c_(std::move(collaborators)) {
    // Each collaborator left empty gets its working default, so the other methods call them
    // without testing. The credentials are resolved anew for each validation and each generation,
    // not kept in the provider.
    if (!c_.credentials_resolver) c_.credentials_resolver = [] { return billing_client::get_media_credentials(); };
    if (!c_.artifact_storage) c_.artifact_storage = std::make_shared<pavo_artifacts::ArtifactStorage>();
    if (!c_.artifact_registry) c_.artifact_registry = std::make_shared<pavo_artifacts::ArtifactRegistry>();
    if (!c_.requester) c_.requester = tencent_mps::json_request;
    if (!c_.getter) c_.getter = tencent_mps::json_get;
    if (!c_.downloader) c_.downloader = tencent_mps::download_audio;
}

// Collects every problem instead of stopping at the first, so the user sees them together. A
// failing credentials lookup becomes one more error with masked text rather than an exception.
ProviderConfigurationStatus TencentMPSMusicProvider::validate_configuration() {
    std::vector<std::string> errors;
    if (!among(TENCENT_MUSIC_MODELS, config.model)) errors.emplace_back("不支持的腾讯音乐模型");
    try {
        const Dict credentials = c_.credentials_resolver();
        if (text_member(credentials, "api_key").empty()) errors.emplace_back("当前账号没有可用的 NewAPI 媒体密钥");
        if (text_member(credentials, "base_url").empty()) errors.emplace_back("当前账号没有可用的 NewAPI 媒体地址");
    } catch (const std::exception& e) {
        errors.push_back("无法读取 Pavo 图片视频/音乐余额凭据：" + pavo_security::redact_sensitive_text(e));
    }
    return {errors.empty(), errors};
}

std::vector<std::string> TencentMPSMusicProvider::list_models() const {
    return {TENCENT_MUSIC_MODELS.begin(), TENCENT_MUSIC_MODELS.end()};
}

void TencentMPSMusicProvider::check_cancelled() const {
    if (stop_asked()) throw TencentMPSMusicCancelled();
}

// Builds the request body and refuses an empty prompt or an unknown format with ArgumentError. It
// is evaluated as an argument of the requester, so a refusal comes before anything is sent.
Dict TencentMPSMusicProvider::payload(const MusicGenerationRequest& request) const {
    const std::string prompt(pavo_base::strip(request.prompt));
    if (prompt.empty()) throw pavo_base::ArgumentError("音乐提示词不能为空");
    const Dict instructions{{"prompt", prompt},
                            {"instrumental", request.is_instrumental},
                            {"duration_seconds", request.duration_seconds},
                            {"style", std::string(pavo_base::strip(request.style))},
                            {"lyrics", std::string(pavo_base::strip(request.lyrics))},
                            {"title", std::string(pavo_base::strip(request.title))}};
    // Case and surrounding blanks do not matter: " WAV " becomes "wav", and an empty format means
    // "mp3".
    std::string format =
        pavo_base::lower(pavo_base::strip(request.output_format.empty() ? "mp3" : request.output_format));
    if (format != "mp3" && format != "wav") throw pavo_base::ArgumentError("music output format must be mp3 or wav");
    // `instructions` is a string holding JSON text, not a nested object; the prompt travels both
    // there and in `input`.
    return Dict{{"model", config.model},
                {"input", prompt},
                {"voice", "music"},
                {"response_format", format},
                {"instructions", pavo_base::to_json(instructions)}};
}

TencentMPSMusicProvider::Found TencentMPSMusicProvider::poll_audio_task(const std::string& base_url,
                                                                        const std::string& api_key,
                                                                        const std::string& task_id) {
    // Encoded because the id becomes part of the URL path.
    const std::string id = pavo_base::percent_encode(task_id);
    const std::string links[] = {tencent_mps::join(base_url, "videos/" + id),
                                 tencent_mps::join(base_url, "contents/generations/tasks/" + id)};
    const tencent_mps::Headers headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + api_key}};
    Value last = Dict();
    // The steady clock keeps the limit independent of changes to the system time. The limit is
    // tested only before a round, so the requests and the pause of the last round may run past it.
    const auto deadline = std::chrono::steady_clock::now() + c_.poll_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        check_cancelled();
        bool supported_route = false;
        // Both routes are asked in each round, and the first answer with audio wins.
        for (const std::string& link : links) {
            const GatewayAnswer answer = c_.getter(link, headers, 45.0);
            // Kept even for a route that is not offered, so the timeout message can show the last
            // answer.
            last = answer.payload;
            // These statuses mean that the gateway does not offer this route. Any other status
            // outside 200 to 299 ends the polling as a failure.
            if (answer.status == 400 || answer.status == 404 || answer.status == 405) continue;
            supported_route = true;
            if (answer.status < 200 || answer.status >= 300)
                throw TencentMPSMusicError("查询音乐任务失败（HTTP " + std::to_string(answer.status) + "）：" +
                                           redact(answer.payload));
            // Audio is looked for before the status is read, so an answer that carries audio is
            // accepted whatever its status says.
            AudioResult found = extract_audio_result(answer.payload);
            if (!found.url.empty() || !found.base64.empty()) return {found.url, found.base64, found.metadata};
            const std::string status = tencent_mps::audio_task_status(answer.payload);
            if (among(failed_statuses, status))
                throw TencentMPSMusicError("音乐生成任务失败：" + redact(answer.payload));
            // A finished task will not gain audio later, so waiting on would only use up the time
            // limit.
            if (among(finished_statuses, status))
                throw TencentMPSMusicError("音乐任务已完成，但腾讯云查询结果中没有 AudioInfos/AudioUrl：" +
                                           redact(answer.payload));
        }
        // With both routes refused, further rounds would have nothing to ask.
        if (!supported_route) throw TencentMPSMusicError("音乐任务已创建，但当前媒体网关没有暴露可用的任务查询路由。");
        emit("music.request.processing", Dict{{"request_id", task_id}});
        // A stop asked during the pause is noticed when the next round begins.
        std::this_thread::sleep_for(c_.poll_interval);
    }
    throw TencentMPSMusicError("音乐生成超过 20 分钟，已停止等待。最后状态：" + redact(last));
}

MusicGenerationResult TencentMPSMusicProvider::generate_music(const MusicGenerationRequest& request) {
    // Comes before the slot is taken and the first event is sent, so a configuration error
    // disturbs no running request and produces no events.
    require<TencentMPSMusicError>(validate_configuration());
    // Must stay a named local: its destructor frees the slot on every way out, exceptions
    // included.
    const RequestSlot slot = admit<TencentMPSMusicError>("已有音乐请求正在执行。");
    // Forgets the previous request's usage, so a failure from here on does not leave old figures
    // in get_usage().
    set_usage(Dict());
    // Declared outside the try block so the failure handler can pass it on; it stays empty until
    // an id has been chosen.
    std::string request_id;
    emit("music.request.started", Dict{{"provider", "tencent_mps_music"}, {"model", config.model}});
    try {
        const Dict credentials = c_.credentials_resolver();
        const std::string api_key = text_member(credentials, "api_key");
        const std::string base_url = text_member(credentials, "base_url");
        const std::string endpoint = tencent_mps::join(base_url, "audio/speech");
        tencent_mps::Headers headers = {{"Accept", "audio/*,application/json,application/octet-stream"},
                                        {"Content-Type", "application/json"},
                                        {"Authorization", "Bearer " + api_key}};
        GatewayAnswer answer;
        try {
            answer = c_.requester(endpoint, payload(request), headers, config.request_timeout);
        } catch (...) {
            // Index 2 is the Authorization entry, so the order of the list above matters. The key
            // is overwritten whether the request succeeds or throws.
            headers[2].second = "Bearer ***REDACTED***";
            throw;
        }
        headers[2].second = "Bearer ***REDACTED***";
        // A stop asked while the request was blocking takes effect here, and the answer is
        // dropped.
        check_cancelled();
        if (answer.status < 200 || answer.status >= 300) {
            // Picks the most telling part of the error: its message, else its code, else the whole
            // value. {"error": {"code": "quota"}} gives "quota", while a missing error leaves the
            // detail empty.
            Value detail = answer.payload.is_dict() ? answer.payload.get("error") : answer.payload;
            if (const Dict* d = detail.if_dict()) {
                const Value message = d->get("message");
                const Value code = d->get("code");
                detail = pavo_base::truthy(message) ? message : pavo_base::truthy(code) ? code : detail;
            }
            throw TencentMPSMusicError("音乐生成请求失败（HTTP " + std::to_string(answer.status) + "）：" +
                                       (detail.is_null() ? std::string() : redact(detail)));
        }
        // An answer that is not an object, raw audio for instance, is treated as having no
        // members, so the lookups below need no further tests.
        Dict answer_map = answer.payload.is_dict() ? answer.payload.as_dict() : Dict();
        const std::string audio_bytes = answer.audio_bytes.value_or("");
        const std::string answer_content_type = answer.audio_bytes ? answer.audio_content_type : std::string();
        AudioResult found = extract_audio_result(answer_map);
        Dict metadata = found.metadata;
        const std::string task_id(pavo_base::strip(pavo_base::text_form(metadata.get("task_id"))));
        // Polling is needed only when the answer carries no audio in any of the three forms but
        // names a task.
        if (found.url.empty() && found.base64.empty() && audio_bytes.empty() && !task_id.empty()) {
            emit("music.request.processing", Dict{{"request_id", task_id}});
            // The key of the credentials already read: the gateway has taken
            // (and bills) the task, so no further account request may fail it.
            Found polled = poll_audio_task(base_url, api_key, task_id);
            found.url = polled.url;
            found.base64 = polled.base64;
            metadata.update(polled.metadata);
        }
        if (found.url.empty() && found.base64.empty() && audio_bytes.empty())
            throw TencentMPSMusicError("音乐接口已响应，但没有找到音频 URL 或 Base64 音频。");
        // The first usable id wins: the answer's request_id, then its id, then the task id. A
        // random one is made when all are missing, so later events and the artifact always carry
        // an id.
        for (const Value& candidate : {answer_map.get("request_id"), answer_map.get("id"), Value(task_id)}) {
            if (pavo_base::truthy(candidate)) {
                request_id = pavo_base::text_form(candidate);
                break;
            }
        }
        if (request_id.empty()) request_id = pavo_artifacts::random_uuid_hex();
        const Value gateway_usage = answer_map.get("usage");
        Dict usage = gateway_usage.is_dict() ? gateway_usage.as_dict() : Dict();
        const double price = base_price(config.model);
        // Only missing entries are filled in, so figures reported by the gateway win over the
        // local estimates.
        if (!usage.contains("billing_unit")) usage.set("billing_unit", "generation");
        if (!usage.contains("base_price_cny")) usage.set("base_price_cny", price);
        // Base price times the multiplier, to four decimals: a price of 1.0 with a multiplier of
        // 0.12346 would give 0.1235.
        if (!usage.contains("estimated_group_price_cny"))
            usage.set("estimated_group_price_cny", pavo_base::round_half_even(price * config.group_multiplier_hint, 4));
        if (!usage.contains("group_multiplier_hint")) usage.set("group_multiplier_hint", config.group_multiplier_hint);
        set_usage(safe_mapping(usage).as_dict());
        emit("music.request.processing", Dict{{"request_id", request_id}});
        const std::string title =
            request.title.empty() ? std::string(tencent_music_display_name(config.model)) : request.title;
        const std::string requested = pavo_base::lower(request.output_format);
        // The audio and its format hints travel in `extra_info` beside the descriptive members;
        // download_result() takes them out again.
        pavo_artifacts::Artifact artifact = download_result(DownloadRequest{
            .url = found.url,
            .expires_at = "",
            .usage = usage,
            .request_id = request_id,
            .title = title,
            .extra_info = Dict{{"response_metadata", metadata},
                               {"response", safe_mapping(answer_map)},
                               {"audio_base64", found.base64},
                               {"content_type", answer_content_type},
                               {"requested_format", requested.empty() ? std::string("mp3") : requested}},
            .audio_bytes = audio_bytes,
        });
        emit("music.request.completed", Dict{{"request_id", request_id}, {"usage", get_usage()}});
        return MusicGenerationResult{artifact, request_id, get_usage(), safe_mapping(metadata).as_dict()};
    } catch (...) {
        // Cancellations and failures alike end here, with the id known so far. The helper has to
        // throw, since no result is returned after it.
        rethrow_music_failure<TencentMPSMusicCancelled, TencentMPSMusicError>(
            [this](const std::string& event, const Dict& payload) { emit(event, payload); }, request_id,
            "腾讯音乐生成失败：");
    }
}

pavo_artifacts::Artifact TencentMPSMusicProvider::download_result(DownloadRequest request) {
    check_cancelled();
    Dict& extra = request.extra_info;
    // pop() removes the three transport members, so the encoded audio does not end up in the
    // artifact's metadata with the rest of `extra`.
    const std::string base64 = pavo_base::text_form(extra.pop("audio_base64").value_or(Value()));
    std::string content_type = pavo_base::text_form(extra.pop("content_type").value_or(Value()));
    std::string requested = pavo_base::lower(pavo_base::text_form(extra.pop("requested_format").value_or(Value())));
    if (requested.empty()) requested = "mp3";
    // The requested format stands in only when the answer named no content type; the result helps
    // to choose the file suffix.
    if (content_type.empty() && requested == "mp3") content_type = "audio/mpeg";
    if (content_type.empty() && requested == "wav") content_type = "audio/wav";
    const std::string suffix = tencent_mps::suffix_from_url(request.url, content_type);
    const fs::path destination = c_.artifact_storage->allocate("audio", suffix);
    // Lives until the method returns, so a failure before the rename leaves no partial file
    // behind.
    const TemporaryDownload temporary(destination, suffix);
    emit("music.download.started",
         Dict{{"request_id", request.request_id}, {"url", pavo_security::redact_sensitive_text(request.url)}});
    std::string fetched_type;
    // Raw bytes come first, then Base64, and the URL is fetched only when neither is present.
    if (!request.audio_bytes.empty()) {
        write_all(temporary.path, request.audio_bytes);
        fetched_type = content_type;
    } else if (!base64.empty()) {
        try {
            auto decoded = decode_base64_strict(base64);
            if (!decoded) throw pavo_base::ArgumentError("Incorrect padding or characters");
            write_all(temporary.path, *decoded);
        } catch (...) {
            // The original exception stays nested inside this one, so the cause is not lost.
            std::throw_with_nested(TencentMPSMusicError("音乐接口返回的 Base64 音频无效。"));
        }
    } else {
        fetched_type = std::get<1>(c_.downloader(request.url, temporary.path, config.download_timeout));
    }
    // The size is measured on the file, so the same limits hold for all three sources. A file of
    // exactly MAX_AUDIO_BYTES still passes.
    const auto size = static_cast<std::int64_t>(fs::file_size(temporary.path));
    if (size == 0) throw TencentMPSMusicError("生成音频文件为空。");
    if (size > MAX_AUDIO_BYTES) throw TencentMPSMusicError("生成音频超过 200 MB 安全上限。");
    // The gateway's figure, `duration` before `duration_seconds`, is handed to the metadata reader
    // along with the file.
    Value duration = request.usage.get("duration");
    if (!pavo_base::truthy(duration)) duration = request.usage.get("duration_seconds");
    const pavo_runtime::media::local::AudioMetadata audio =
        pavo_runtime::media::local::read_audio_metadata(temporary.path, duration);
    // The last checkpoint: a stop asked after this no longer prevents the artifact.
    check_cancelled();
    // Both names are in the same folder, so the complete file appears under its final name in one
    // step.
    fs::rename(temporary.path, destination);
    std::string mime = audio.mime_type;
    // The served type is used only when the file itself gave no specific one. Parameters are cut
    // off: "audio/mpeg; charset=x" becomes "audio/mpeg".
    if (mime == "application/octet-stream" && fetched_type.starts_with("audio/"))
        mime = fetched_type.substr(0, fetched_type.find(';'));
    // canonical() needs an existing file, so it has to follow the rename.
    const fs::path absolute = fs::canonical(destination);
    pavo_artifacts::Artifact artifact(
        "audio", mime, pavo_base::file_uri(absolute), absolute.string(), destination.filename().string(),
        request.title.empty() ? std::string(tencent_music_display_name(config.model)) : request.title);
    artifact.duration_ms = audio.duration_ms;
    artifact.provider = "tencent_mps_music";
    artifact.model = config.model;
    artifact.usage = safe_mapping(request.usage);
    artifact.metadata = Dict{{"request_id", request.request_id},
                             {"source_url", pavo_security::redact_sensitive_text(request.url)},
                             {"duration_source", audio.duration_source},
                             {"base_price_cny", base_price(config.model)},
                             {"display_name", std::string(tencent_music_display_name(config.model))},
                             {"extra_info", safe_mapping(extra)}};
    // Registered only once all fields are set, and before the events, so a listener that hears of
    // the artifact can already rely on its registration.
    c_.artifact_registry->register_artifact(artifact);
    emit("music.download.completed", Dict{{"request_id", request.request_id},
                                          {"filename", destination.filename().string()},
                                          {"size_bytes", static_cast<std::int64_t>(fs::file_size(destination))}});
    emit("music.artifact.created", Dict{{"request_id", request.request_id},
                                        {"artifact_id", artifact.artifact_id},
                                        {"filename", artifact.filename}});
    return artifact;
}

} // namespace pavo_runtime::media::music
