/*
 * Carries one generation from the configuration check to a registered audio artifact.
 * generate_music validates, takes the single request slot and calls post_request, whose answer
 * holds the audio address; download_result then fetches into a temporary file, checks it, renames
 * it and registers it. Usage and the masked headers are shared with other threads and are guarded
 * by usage_lock_. Progress goes out as events along the way, and a failure after admission leaves
 * through rethrow_music_failure.
 */
#include "pavo_runtime/media/music_fun/fun_music_provider.h"

#include <unistd.h>

#include <cerrno>

#include "pavo_base/text.h"
#include "pavo_base/url_text.h"
#include "pavo_runtime/media/audio_metadata.h"
#include "pavo_runtime/media/music_fun/fun_music_http.h"
#include "pavo_runtime/media/tencent_mps_gateway.h"
#include "pavo_runtime/media/music_events.h"
#include "pavo_security/redaction.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::music_fun {

// The Fun-Music provider is one of the music providers and speaks their words.
using namespace pavo_runtime::media::music;

using pavo_base::Dict;
using pavo_base::trimmed;
using pavo_base::Value;
namespace fs = std::filesystem;
using tencent_mps::safe_mapping;

namespace {

constexpr std::string_view kMask = "Bearer ***REDACTED***";

// The id becomes the start of the host name in endpoint, so a dot, slash or colon, which could
// change the host, is not allowed. "ws-01" passes, "ab" is too short. The cast matters because
// isalnum is undefined for negative char values.
bool valid_workspace(std::string_view id) {
    if (id.size() < 3 || id.size() > 160) return false;
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

// The first of the keys whose value is not empty, else null.
Value first_present(const Dict& map, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (Value v = map.get(key); pavo_base::truthy(v)) return v;
    return Value();
}

// Lets nested lookups run without a test at each level: a missing or mistyped "output" simply ends
// as a missing audio address.
Dict object_or_empty(const Value& value) {
    if (const Dict* d = value.if_dict()) return *d;
    return Dict();
}

} // namespace

// What the download needs from the POST answer. The request id is not part of it, since it must
// survive a failing post_request.
struct AlibabaFunMusicProvider::Accepted {
    std::string url;
    std::string expires_at;
    Dict usage;
    Dict extra_info;
};

// Each collaborator left empty gets its default here, so the other methods use them without a null
// test.
AlibabaFunMusicProvider::AlibabaFunMusicProvider(FunMusicConfig configuration, FunMusicCollaborators collaborators)
    : config(std::move(configuration)), c_(std::move(collaborators)) {
    if (!c_.secret_store) c_.secret_store = std::make_shared<pavo_security::SecretStore>();
    if (!c_.artifact_storage) c_.artifact_storage = std::make_shared<pavo_artifacts::ArtifactStorage>();
    if (!c_.artifact_registry) c_.artifact_registry = std::make_shared<pavo_artifacts::ArtifactRegistry>();
    if (!c_.requester) c_.requester = fun_music_json_request;
    if (!c_.downloader) c_.downloader = fun_music_download_audio;
}

std::string AlibabaFunMusicProvider::endpoint() const {
    // Trimmed in the same way as in validate_configuration, so the id that was checked is the id
    // that is used.
    return "https://" + trimmed(fun_music_text(config.workspace_id)) + fun_music_host_suffix() +
           "/api/v1/services/audio/music/generation";
}

// Collects every problem instead of stopping at the first, so one call can report, say, a bad
// workspace id and a bad format together.
ProviderConfigurationStatus AlibabaFunMusicProvider::validate_configuration() {
    std::vector<std::string> errors;
    if (!valid_workspace(trimmed(fun_music_text(config.workspace_id))))
        errors.emplace_back("缺少或无效的阿里云 Workspace ID");
    if (!config.model.is_string() || config.model.as_string() != FUN_MUSIC_MODEL)
        errors.emplace_back("当前仅支持 fun-music-v1");
    // A value that is not text becomes "" and falls into the format error. "WAV" passes, because
    // payload and download_result lower it too.
    const std::string format =
        config.output_format.is_string() ? pavo_base::lower(config.output_format.as_string()) : "";
    if (format != "mp3" && format != "wav") errors.emplace_back("输出格式必须为 wav 或 mp3");
    if (trimmed(fun_music_text(config.secret_reference_id)).empty()) {
        errors.emplace_back("缺少 Secret Store 引用");
    } else {
        try {
            // Asks for the same name that post_request later loads, and fetches no key.
            if (!c_.secret_store->has_secret(pavo_base::text_form(config.secret_reference_id)))
                errors.emplace_back("Secret Store 中尚未保存阿里云 API Key");
        } catch (...) {
            // The store's own words are not shown: the check says it could not ask.
            pavo_base::drop_error(std::current_exception(), "the check reports the store as unreachable instead");
            errors.emplace_back("无法检查 Secret Store");
        }
    }
    // A time-out that is no number at all fails the check itself.
    if (!(fun_music_seconds(config.request_timeout) > 0)) errors.emplace_back("请求超时必须大于 0");
    // Written as !(x > 0) rather than x <= 0 so that a NaN is refused as well.
    if (!(fun_music_seconds(config.download_timeout) > 0)) errors.emplace_back("下载超时必须大于 0");
    return {errors.empty(), errors};
}

std::vector<std::string> AlibabaFunMusicProvider::list_models() const {
    return {std::string(FUN_MUSIC_MODEL)};
}

void AlibabaFunMusicProvider::check_cancelled() const {
    if (stop_asked()) throw FunMusicCancelled();
}

// Returns a copy made under the lock, because a running request may replace the list meanwhile.
FunMusicHeaders AlibabaFunMusicProvider::last_headers() const {
    std::lock_guard lock(usage_lock_);
    return last_headers_;
}

Dict AlibabaFunMusicProvider::payload(const MusicGenerationRequest& request) const {
    // Stripped before the test, so a prompt of blanks only counts as empty.
    const std::string prompt(pavo_base::strip(request.prompt));
    if (prompt.empty()) throw pavo_base::ArgumentError("音乐提示词不能为空");
    // Model, format and watermark come from the constant and the configuration, not from the
    // request; an output format set in the request has no effect here.
    return Dict{{"model", std::string(FUN_MUSIC_MODEL)},
                {"input", Dict{{"prompt", prompt},
                               {"is_instrumental", request.is_instrumental},
                               {"format", pavo_base::lower(pavo_base::text_form(config.output_format))},
                               {"enable_aigc_watermark", config.aigc_watermark}}}};
}

// request_id is an output parameter so that generate_music can still name the request in its
// failure report when this method throws after the answer has arrived.
AlibabaFunMusicProvider::Accepted AlibabaFunMusicProvider::post_request(const MusicGenerationRequest& request,
                                                                        std::string& request_id) {
    check_cancelled();
    const Dict body = payload(request);
    const std::string url = endpoint();
    // The prompt and the address are both checked before the key is loaded, so a request that
    // cannot be sent never reads it.
    if (!url_may_carry_key(url)) throw FunMusicProviderError("Fun-Music 服务地址必须使用 HTTPS。");
    std::string key = c_.secret_store->load_secret(pavo_base::text_form(config.secret_reference_id));
    FunMusicHeaders headers = {
        {"Accept", "application/json"}, {"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
    // Overwritten first, because clear only resets the length and leaves the characters in the
    // buffer.
    std::fill(key.begin(), key.end(), '\0');
    key.clear();
    // Must run whether the call returns or throws. It overwrites and masks the Authorization value
    // before publishing the list, so last_headers hands out the mask and not the key.
    auto forget_key = [&] {
        for (auto& [name, value] : headers) {
            if (name != "Authorization") continue;
            std::fill(value.begin(), value.end(), '\0');
            value = kMask;
        }
        std::lock_guard lock(usage_lock_);
        last_headers_ = headers;
    };
    FunMusicAnswer answer;
    try {
        answer = c_.requester(url, body, headers, fun_music_seconds(config.request_timeout));
    } catch (...) {
        forget_key();
        throw;
    }
    forget_key();
    // A stop that arrived during the POST takes effect here, and the answer is discarded.
    check_cancelled();
    const Dict* object = answer.body.if_dict();
    // Comes before the status test, so an answer whose body is no object gets this message
    // whatever its status.
    if (!object) throw FunMusicProviderError("Fun-Music 返回了无效响应。");
    request_id = pavo_base::text_form(first_present(*object, {"request_id", "requestId"}));
    if (answer.status < 200 || answer.status >= 300) {
        // The message wins over the code, and the bare status is the last resort: an object with
        // neither gives "HTTP 503". Text from the service is redacted because it ends up in an
        // exception message.
        Value detail = first_present(*object, {"message", "code"});
        const std::string text = pavo_base::truthy(detail) ? pavo_security::redact_sensitive_text(detail)
                                                           : "HTTP " + std::to_string(answer.status);
        throw FunMusicProviderError("Fun-Music 请求失败：" + pavo_security::redact_sensitive_text(text));
    }
    const Dict output = object_or_empty(object->get("output"));
    const Dict audio = object_or_empty(output.get("audio"));
    Accepted accepted;
    accepted.url = trimmed(pavo_base::text_form(audio.get("url")));
    if (accepted.url.empty()) throw FunMusicProviderError("Fun-Music 响应缺少 output.audio.url。");
    accepted.expires_at = pavo_base::text_form(audio.get("expires_at"));
    accepted.usage = object_or_empty(object->get("usage"));
    accepted.extra_info = object_or_empty(output.get("extra_info"));
    // Published now because the completed event and the final result read it through get_usage.
    // The raw map stays in `accepted`, where download_result looks up the duration.
    set_usage(safe_mapping(accepted.usage).as_dict());
    return accepted;
}

MusicGenerationResult AlibabaFunMusicProvider::generate_music(const MusicGenerationRequest& request) {
    require<FunMusicProviderError>(validate_configuration());
    // Has to be a named local, so that it lasts through both the POST and the download.
    const RequestSlot slot = admit<FunMusicProviderError>("已有 Fun-Music 请求正在执行。");
    // Only after admission: a refused second call must not wipe the usage of the running one.
    set_usage(Dict());
    std::string request_id;
    emit("music.request.started",
         Dict{{"provider", std::string(FUN_MUSIC_PROVIDER_ID)}, {"model", std::string(FUN_MUSIC_MODEL)}});
    try {
        Accepted accepted = post_request(request, request_id);
        emit("music.request.processing", Dict{{"request_id", request_id}});
        // Marks the end of the POST only; the download follows, so a failure can still come after
        // this event.
        emit("music.request.completed", Dict{{"request_id", request_id}, {"usage", get_usage()}});
        pavo_artifacts::Artifact artifact = download_result(DownloadRequest{
            accepted.url, accepted.expires_at, accepted.usage, request_id, request.title, accepted.extra_info, {}});
        Dict usage = get_usage();
        return MusicGenerationResult{artifact, request_id, usage, safe_mapping(accepted.extra_info).as_dict()};
    } catch (...) {
        // Has to leave by throwing, as no return follows. request_id is still empty here if the
        // failure came before an answer was read.
        rethrow_music_failure<FunMusicCancelled, FunMusicProviderError>(
            [this](const std::string& event, const Dict& payload) { emit(event, payload); }, request_id,
            "Fun-Music 执行失败：");
    }
}

pavo_artifacts::Artifact AlibabaFunMusicProvider::download_result(DownloadRequest request) {
    check_cancelled();
    const std::string suffix = "." + pavo_base::lower(pavo_base::text_form(config.output_format));
    const fs::path destination = c_.artifact_storage->allocate("audio", suffix);
    const TemporaryDownload temporary(destination, suffix);
    // The event and the stored metadata get this form; the full address goes only to the
    // downloader, which needs it.
    const std::string safe_url = pavo_security::redact_sensitive_text(request.url);
    emit("music.download.started", Dict{{"request_id", request.request_id}, {"url", safe_url}});
    // The downloader can be replaced by the caller, so the checks of the default one are repeated
    // below on what it reports.
    const auto [status, content_type, written] =
        c_.downloader(request.url, temporary.path, fun_music_seconds(config.download_timeout));
    if (status < 200 || status >= 300)
        throw FunMusicProviderError("音频下载失败，HTTP " + std::to_string(status) + "。");
    const std::string type = pavo_base::lower(content_type);
    if (!type.empty() && !type.starts_with("audio/") && type.find("octet-stream") == std::string::npos)
        throw FunMusicProviderError("下载结果的 Content-Type 不是音频。");
    // The size on disk is measured besides the reported count: both must be positive, and the cap
    // applies to the measured one.
    const auto size = static_cast<std::int64_t>(fs::file_size(temporary.path));
    if (written <= 0 || size <= 0) throw FunMusicProviderError("下载的音频文件为空。");
    if (size > FUN_MUSIC_MAX_AUDIO_BYTES) throw FunMusicProviderError("音频超过 200 MB 安全上限。");
    // Read before the rename, so a file whose metadata cannot be read does not get its final name.
    const pavo_runtime::media::local::AudioMetadata audio =
        pavo_runtime::media::local::read_audio_metadata(temporary.path, request.usage.get("duration"));
    // The last point where a stop is noticed; once the file is renamed, the method runs to its
    // end.
    check_cancelled();
    fs::rename(temporary.path, destination);
    emit("music.download.completed", Dict{{"request_id", request.request_id},
                                          {"filename", destination.filename().string()},
                                          {"size_bytes", audio.size_bytes}});
    // canonical needs an existing path, so this can only follow the rename.
    const fs::path absolute = fs::canonical(destination);
    pavo_artifacts::Artifact artifact("audio", audio.mime_type, pavo_base::file_uri(absolute), absolute.string(),
                                      destination.filename().string(),
                                      request.title.empty() ? std::string("Fun-Music 生成音频") : request.title);
    artifact.duration_ms = audio.duration_ms;
    artifact.provider = std::string(FUN_MUSIC_PROVIDER_ID);
    artifact.model = std::string(FUN_MUSIC_MODEL);
    artifact.usage = safe_mapping(request.usage);
    artifact.metadata = Dict{{"request_id", request.request_id},
                             {"expires_at", request.expires_at},
                             {"source_url", safe_url},
                             {"duration_source", audio.duration_source},
                             {"extra_info", safe_mapping(request.extra_info)}};
    // Registered once every field is filled and before the event, so a subscriber that gets the
    // artifact id can already look it up.
    c_.artifact_registry->register_artifact(artifact);
    emit("music.artifact.created", Dict{{"request_id", request.request_id},
                                        {"artifact_id", artifact.artifact_id},
                                        {"filename", artifact.filename}});
    return artifact;
}

} // namespace pavo_runtime::media::music_fun
