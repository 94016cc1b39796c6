// The request records, capability tables and request rules of media generation.
#include "pavo_runtime/media/media_generation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"

namespace pavo_runtime::media::generation {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Binary megabytes: 10 * 1024 * 1024 = 10485760. The checks refuse a size strictly above the
// limit, so a file of exactly this size passes.
constexpr std::uintmax_t kImageFileLimit = 10485760;
constexpr std::uintmax_t kVideoFileLimit = 52428800;
// 45 * 1024 * 1024 bytes, applied to the sum of a request's local reference videos, while
// kVideoFileLimit (50 * 1024 * 1024) is applied to one file at a time.
constexpr std::uintmax_t kVideoTotalLimit = 47185920;
constexpr std::int64_t kHdSide = 3840;
// 3840 * 2160 pixels. An image counts as HD when it reaches this area or when either side reaches
// kHdSide.
constexpr std::int64_t kHdArea = 8294400;

// The spellings are part of the rules: validate compares a request's aspect ratio with these
// strings exactly, so "16 : 9" would not match.
const std::vector<std::string> kSixRatios = {"21:9", "16:9", "4:3", "1:1", "3:4", "9:16"};
const std::vector<std::string> kKlingRatios = {"16:9", "9:16", "1:1"};

bool starts_with_any(std::string_view lowered, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return lowered.starts_with(p); });
}

bool remote_image(std::string_view value) {
    return starts_with_any(pavo_base::lower(value), {"http://", "https://", "asset://", "data:image/"});
}

bool remote_video(std::string_view value) {
    // Unlike images, a video may not be given inline: a "data:" value is not matched here, goes on
    // to the local file checks and is refused there.
    return starts_with_any(pavo_base::lower(value), {"http://", "https://", "asset://"});
}

std::string suffix_lower(std::string_view path) {
    // The suffix keeps its dot and is lowered, so "clip.MP4" gives ".mp4" and a name without an
    // extension gives an empty string.
    return pavo_base::lower(fs::path(std::string(path)).extension().string());
}

bool image_suffix(std::string_view path) {
    std::string s = suffix_lower(path);
    return s == ".jpg" || s == ".jpeg" || s == ".png" || s == ".webp";
}

bool is_regular(std::string_view path) {
    // With an error code the test reports a failure as false instead of throwing, so a path that
    // cannot be examined is refused as missing, as is a directory.
    std::error_code ec;
    return fs::is_regular_file(fs::path(std::string(path)), ec);
}

// The size read fails with the platform's file error, as the rules say.
std::uintmax_t size_of(std::string_view path) {
    return fs::file_size(fs::path(std::string(path)));
}

// What a refused reference image is told with, in the language of its request.
struct ReferenceImageTexts {
    // Both callers fill this record by position with four plain strings, so reordering the fields
    // would still compile and would swap the messages.
    const char* empty;
    const char* missing; // the path follows
    const char* kind;
    const char* too_large;
};

// Each reference image is an address (http, https, asset or a data: image) or
// a JPG, PNG or WebP file of at most 10 MB.
void check_reference_images(const std::vector<std::string>& images, const ReferenceImageTexts& texts) {
    for (const std::string& entry : images) {
        // The trimmed copy is what gets checked; the request keeps its entry as it was given,
        // spaces included.
        std::string value(pavo_base::strip(entry));
        if (value.empty()) throw InvalidRequest(texts.empty);
        // An address is accepted on its prefix alone. Nothing is fetched, so its type and size are
        // not checked here.
        if (remote_image(value)) continue;
        // Existence comes before suffix and size because size_of throws a file system error on a
        // missing path, which would reach the caller in place of the invalid-request text.
        if (!is_regular(value)) throw InvalidRequest(texts.missing + value);
        if (!image_suffix(value)) throw InvalidRequest(texts.kind);
        if (size_of(value) > kImageFileLimit) throw InvalidRequest(texts.too_large);
    }
}

std::string label(std::string_view id) {
    std::string_view name = prefs::media_model_display_name(id);
    // A model without a display name stops the building of its table, so each id used in a row
    // must also be known to the preferences.
    if (name.empty()) throw pavo_base::NotFoundError(std::string(id));
    return std::string(name);
}

std::vector<std::pair<std::string, ImageModelCapability>> build_image_table() {
    std::vector<std::pair<std::string, ImageModelCapability>> table;
    // The order of this list is the order of the table.
    for (std::string_view id : {prefs::AGNES_IMAGE_MODEL, prefs::IMAGE_MODEL, prefs::IMAGE_PRO_MODEL}) {
        ImageModelCapability row{.model_id = std::string(id), .display_name = label(id)};
        const prefs::TextList* qualities = prefs::media_parameter_values("image", id, "quality");
        const prefs::TextList* ratios = prefs::media_parameter_values("image", id, "aspect_ratio");
        // Both lists are dereferenced below, so a model lacking either one is refused here rather
        // than read through a null pointer.
        if (!qualities || !ratios) throw pavo_base::NotFoundError(std::string(id));
        for (std::string_view quality : *qualities)
            for (std::string_view ratio : *ratios) {
                std::string size = prefs::image_size_for(quality, ratio);
                // Two quality and ratio pairs may give the same size. Each size is kept once, at
                // the place where it first appeared.
                if (std::find(row.supported_sizes.begin(), row.supported_sizes.end(), size) ==
                    row.supported_sizes.end())
                    row.supported_sizes.push_back(size);
            }
        row.supports_reference_images = true;
        row.supports_image_edit = true;
        table.emplace_back(std::string(id), std::move(row));
    }
    return table;
}

// What the Seedance rows share: 4 to 15 seconds, up to 9 reference images and 3 reference videos,
// and both end frames. The resolutions, the 4K upscale and the contract name differ by model.
VideoModelCapability seedance(std::string_view id, std::vector<std::string> resolutions, bool upscale,
                              std::string contract) {
    // Designated initializers must follow the order in which the struct declares its fields, and a
    // field left out keeps the default given there. The family name is more than a label: validate
    // compares it to require whole seconds.
    return VideoModelCapability{.model_id = std::string(id),
                                .resolutions = std::move(resolutions),
                                .aspect_ratios = kSixRatios,
                                .maximum_duration_seconds = 15.0,
                                .minimum_duration_seconds = 4.0,
                                .display_name = label(id),
                                .supports_watermark = true,
                                .supports_upscale_4k = upscale,
                                .supports_native_audio = true,
                                .supports_dialogue = true,
                                .supports_lip_sync = true,
                                .provider_family = "volcengine_seedance",
                                .contract_source = std::move(contract),
                                .reference_image_limit = 9,
                                .reference_video_limit = 3,
                                .supports_first_frame = true,
                                .supports_last_frame = true,
                                .supports_return_last_frame = true};
}

// The image limit and the frame flags are left at their defaults of 0 and false, so validate
// refuses reference images, a first frame and a last frame for these models. Watermarks stay
// allowed, since that flag defaults to true.
VideoModelCapability kling(std::string_view id, std::int64_t video_limit, std::string contract) {
    return VideoModelCapability{.model_id = std::string(id),
                                .resolutions = {"1080p"},
                                .aspect_ratios = kKlingRatios,
                                .maximum_duration_seconds = 15.0,
                                .minimum_duration_seconds = 1.0,
                                .display_name = label(id),
                                .supports_native_audio = true,
                                .provider_family = "alibaba_kling",
                                .contract_source = std::move(contract),
                                .reference_video_limit = video_limit,
                                .requires_audio_output = true};
}

std::vector<std::pair<std::string, VideoModelCapability>> build_video_table() {
    std::vector<VideoModelCapability> rows;
    // The watermark flag has to be switched off explicitly because its default is true. The video
    // limit stays 0, so reference videos are refused, and the family name "agnes_video" is what
    // selects the Agnes rules in validate.
    rows.push_back(VideoModelCapability{.model_id = std::string(prefs::AGNES_VIDEO_MODEL),
                                        .resolutions = {"720p"},
                                        .aspect_ratios = kSixRatios,
                                        .maximum_duration_seconds = 12.0,
                                        .minimum_duration_seconds = 4.0,
                                        .display_name = label(prefs::AGNES_VIDEO_MODEL),
                                        .supports_watermark = false,
                                        .provider_family = "agnes_video",
                                        .contract_source = "agnes-china:video-2.5-flash",
                                        .reference_image_limit = 5,
                                        .supports_first_frame = true,
                                        .supports_last_frame = true});
    rows.push_back(seedance(prefs::SEEDANCE_25_MODEL, {"480p", "720p"}, false, "pavo:seedance-2.5-mcp-contract"));
    rows.push_back(
        seedance(prefs::SEEDANCE_2_MODEL, {"480p", "720p", "1080p"}, true, "volcengine:seedance-2.0-model-contract"));
    rows.push_back(
        seedance(prefs::SEEDANCE_2_FAST_MODEL, {"480p", "720p"}, false, "volcengine:seedance-2.0-model-contract"));
    // The number is the reference video limit: none for this model, one for the omni model below.
    rows.push_back(kling(prefs::KLING_V3_MODEL, 0, "alibaba:model-studio-kling-v3-contract"));
    rows.push_back(kling(prefs::KLING_V3_OMNI_MODEL, 1, "alibaba:model-studio-kling-v3-omni-contract"));
    std::vector<std::pair<std::string, VideoModelCapability>> table;
    // The move is a mere cast until the pair is built, and a pair builds its first member before
    // its second, so the id is copied out before the row that holds it is emptied.
    for (auto& row : rows) table.emplace_back(row.model_id, std::move(row));
    return table;
}

bool has_fraction(double d) {
    // 5.0 equals its floor and has no fraction; 5.5 has the floor 5.0 and does. Validation has
    // already refused NaN and out-of-range durations before it asks.
    return d != std::floor(d);
}

bool all_ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool image_size_form(std::string_view size) {
    // Splits at the first lower-case "x" and wants 2 to 5 digits on each side. "2560x1440" passes;
    // "2560X1440" has no separator, "8x1024" has too short a width, and "10x20x30" leaves "20x30"
    // as a height that is not all digits.
    auto x = size.find('x');
    if (x == std::string_view::npos) return false;
    std::string_view w = size.substr(0, x), h = size.substr(x + 1);
    return all_ascii_digits(w) && all_ascii_digits(h) && w.size() >= 2 && w.size() <= 5 && h.size() >= 2 &&
           h.size() <= 5;
}

void check_frame(std::string_view word, const std::string& value) {
    // Empty means that no frame was asked for, not an error. The caller passes the value already
    // trimmed; a blank string would otherwise be looked up as a path.
    if (value.empty() || remote_image(value)) return;
    if (!is_regular(value)) throw InvalidRequest(fmt::format("视频{}图片不存在：{}", word, value));
    if (!image_suffix(value)) throw InvalidRequest(fmt::format("视频{}必须是 JPG、PNG 或 WebP", word));
    if (size_of(value) > kImageFileLimit) throw InvalidRequest(fmt::format("视频{}图片不能超过 10 MB", word));
}

} // namespace

const fs::path& artifact_root() {
    static const fs::path root = pavo_data::local_appdata() / "Pavo" / "artifacts";
    return root;
}

// Members are initialized in the order of their declaration, and text_ is declared last. It is
// formatted from the member detail, because the parameter detail_text has been moved from by then.
// Status 404 with "not found" gives "HTTP 404：not found".
HTTPFailure::HTTPFailure(long status_code, std::string detail_text, std::string request_url)
    : status(status_code), detail(std::move(detail_text)), url(std::move(request_url)),
      text_(fmt::format("HTTP {}：{}", status_code, detail)) {}

const std::vector<std::pair<std::string, ImageModelCapability>>& IMAGE_MODEL_CAPABILITIES() {
    // Built on the first call and kept until the process ends, so pointers to its rows stay valid.
    // If building throws, the static remains uninitialized and the next call tries again.
    static const auto table = build_image_table();
    return table;
}

const std::vector<std::pair<std::string, VideoModelCapability>>& VIDEO_MODEL_CAPABILITIES() {
    // The same first-call construction as the image table; references handed out by
    // video_model_capability rely on this table never being rebuilt or changed.
    static const auto table = build_video_table();
    return table;
}

const ImageModelCapability* find_image_capability(std::string_view model_id) {
    // The id is compared exactly, with neither trimming nor lowering, so callers strip it first.
    // The pointer returned refers to the row inside the table.
    for (const auto& [key, row] : IMAGE_MODEL_CAPABILITIES())
        if (key == model_id) return &row;
    return nullptr;
}

const VideoModelCapability* find_video_capability(std::string_view model_id) {
    for (const auto& [key, row] : VIDEO_MODEL_CAPABILITIES())
        if (key == model_id) return &row;
    return nullptr;
}

ImageModelCapability image_model_capability(std::string_view model_id) {
    std::string value(pavo_base::strip(model_id));
    if (value.empty()) value = DEFAULT_CHAT_IMAGE_MODEL;
    if (const ImageModelCapability* row = find_image_capability(value)) return *row;
    // Returned by value, since this record belongs to no table. Its empty size list lets any
    // well-formed size through ImageGenerationRequest::validate, while its reference flag, false
    // by default, makes that method refuse reference images.
    return ImageModelCapability{.model_id = value, .display_name = value};
}

const VideoModelCapability& video_model_capability(std::string_view model_id) {
    std::string value(pavo_base::strip(model_id));
    if (const VideoModelCapability* row = find_video_capability(value)) return *row;
    // An empty id has no default here, unlike the image lookup; it is reported as "空模型" so that
    // the message does not end in nothing.
    throw MediaGenerationError("未注册视频模型能力：" + (value.empty() ? std::string("空模型") : value));
}

std::vector<std::string> video_resolution_options(std::string_view model_id) {
    const VideoModelCapability& row = video_model_capability(model_id);
    // Works on a copy, so adding the upscale choice does not alter the table row. For the model of
    // SEEDANCE_2_MODEL the result is 480p, 720p, 1080p and then the 4K choice.
    std::vector<std::string> out = row.resolutions;
    if (row.supports_upscale_4k) out.emplace_back(UPSCALE_4K_OPTION);
    return out;
}

std::string resolve_generation_resolution(std::string_view model_id, std::string_view requested) {
    const VideoModelCapability& row = video_model_capability(model_id);
    std::string wanted = pavo_base::lower(pavo_base::strip(requested));
    // The prefix test accepts both "4k" and the full text of UPSCALE_4K_OPTION. The fixed "1080p"
    // must be among the resolutions of each row that allows upscaling, or validate would refuse
    // the request built from it.
    if (wanted.starts_with("4k") && row.supports_upscale_4k) return "1080p";
    for (const std::string& r : row.resolutions)
        if (pavo_base::lower(r) == wanted) return r;
    // Anything unmatched falls back to the first listed resolution, so "4k" on a row of 480p and
    // 720p without upscaling becomes "480p". The list must not be empty; each row of the table has
    // at least one entry.
    return row.resolutions.front();
}

std::pair<std::string, bool> resolve_output_resolution(std::string_view model_id, std::string_view requested) {
    std::string wanted(pavo_base::strip(requested));
    const VideoModelCapability& row = video_model_capability(model_id);
    // Uses the same test as resolve_generation_resolution, and the two must stay in step: for a 4K
    // wish that one answers "1080p", the size to generate, and this one answers "4k" with true,
    // the size to deliver.
    if (pavo_base::lower(wanted).starts_with("4k") && row.supports_upscale_4k) return {"4k", true};
    return {resolve_generation_resolution(model_id, wanted), false};
}

void VideoChannelCapabilityEvidence::require_native_audio() const {
    if (!available) throw MediaGenerationError("当前 NewAPI 渠道没有启用视频模型：" + model_id + "。");
    // An optional without a value is not equal to false, so this catches a confirmed refusal
    // alone. The unconfirmed case falls to the next test, and a value of true passes both.
    if (supports_native_audio == false)
        throw MediaGenerationError("当前配置的视频模型不支持原生音频，已在提交付费视频任务前阻止。");
    if (!supports_native_audio)
        throw MediaGenerationError(
            "当前配置的视频模型尚未经过当前渠道真实确认支持原生音频，已在提交付费视频任务前阻止；不会回退到独立 TTS。");
}

// Compares field by field, so a field added to the struct must be added here too or two requests
// differing in it would count as equal. The mappings are wrapped in Value and compared through its
// equality. A NaN duration makes a request unequal even to itself.
bool operator==(const VideoGenerationRequest& a, const VideoGenerationRequest& b) {
    auto dicts = [](const std::vector<Dict>& v) {
        List out;
        for (const Dict& d : v) out.push_back(d);
        return Value(out);
    };
    return a.prompt == b.prompt && a.model_id == b.model_id && a.duration_seconds == b.duration_seconds &&
           a.generation_resolution == b.generation_resolution && a.aspect_ratio == b.aspect_ratio &&
           a.output_format == b.output_format && a.output_resolution == b.output_resolution &&
           a.upscale_required == b.upscale_required && a.watermark == b.watermark &&
           a.is_regeneration == b.is_regeneration && a.native_audio_required == b.native_audio_required &&
           a.native_audio_support == b.native_audio_support &&
           dicts(a.dialogue_directions) == dicts(b.dialogue_directions) &&
           Value(a.audio_direction) == Value(b.audio_direction) && a.reference_images == b.reference_images &&
           a.reference_videos == b.reference_videos && a.first_frame == b.first_frame && a.last_frame == b.last_frame &&
           a.return_last_frame == b.return_last_frame && a.mode == b.mode && a.width == b.width &&
           a.height == b.height && a.num_frames == b.num_frames && a.frame_rate == b.frame_rate &&
           a.num_inference_steps == b.num_inference_steps && a.seed == b.seed &&
           a.negative_prompt == b.negative_prompt && a.technical_retry_policy == b.technical_retry_policy;
}

// Rules run in sequence and the first broken one throws. Those needing only memory come before
// those that read local files, so a request refused for its model, duration or counts never
// touches the disk. Nothing in the request is changed.
void VideoGenerationRequest::validate() const {
    if (pavo_base::strip(prompt).empty()) throw InvalidRequest("video prompt is required");
    // An unregistered model leaves from here as a MediaGenerationError, not as InvalidRequest, so
    // a caller that catches one kind alone will miss the other.
    const VideoModelCapability& row = video_model_capability(model_id);
    auto among = [](const std::vector<std::string>& list, const std::string& v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    // The match is exact, so the field must hold the row's own spelling, as
    // resolve_generation_resolution returns it. "4k" is not in any row and is refused here; it
    // belongs in output_resolution.
    if (!among(row.resolutions, generation_resolution))
        throw InvalidRequest("video resolution is not supported by the model");
    if (!among(row.aspect_ratios, aspect_ratio))
        throw InvalidRequest("video aspect ratio is not supported by the model");
    // The containers are looked up under the id exactly as given.
    std::vector<std::string> formats;
    if (const prefs::TextList* listed = prefs::media_parameter_values("video", model_id, "output_format"))
        formats.assign(listed->begin(), listed->end());
    // A model with no listed containers, or an empty list, accepts mp4 alone.
    if (formats.empty()) formats = {"mp4"};
    if (!among(formats, output_format)) {
        std::string joined;
        for (const std::string& f : formats) joined += (joined.empty() ? "" : ", ") + f;
        throw InvalidRequest("video output format is not supported by " + model_id + "; choose one of: " + joined);
    }
    const double duration = duration_seconds;
    // A duration that is no number ("nan" from a tool call) passes every
    // comparison below: it is refused with the zero one.
    if (!(duration > 0)) throw InvalidRequest("video duration must be positive");
    // Both bounds are inclusive: for a row of 4 to 15 seconds, 4.0 and 15.0 pass while 3.9 and
    // 15.1 are refused.
    if (duration < row.minimum_duration_seconds)
        throw InvalidRequest(fmt::format("video duration must be at least {:g} seconds", row.minimum_duration_seconds));
    if (duration > row.maximum_duration_seconds) throw InvalidRequest("video duration exceeds model capability");
    const bool agnes = row.provider_family == "agnes_video";
    if (row.provider_family == "volcengine_seedance" && has_fraction(duration))
        throw InvalidRequest("Seedance video duration must be an integer number of seconds");
    // Zero and the empty string stand for "not given", so an explicit width of 0 goes unnoticed.
    const bool legacy = width != 0 || height != 0 || num_frames != 0 || frame_rate != 0 || num_inference_steps != 0 ||
                        !negative_prompt.empty();
    // The seed is optional rather than zero by default, so a seed of 0 counts as given. For Agnes
    // a mode or a seed is acceptable while the legacy fields are not, which is why the two groups
    // are kept apart.
    const bool advanced = !mode.empty() || legacy || seed.has_value();
    if (advanced && !agnes)
        throw InvalidRequest("advanced video parameters are currently supported only by Agnes Video 2.5 Flash");
    if (agnes) {
        if (has_fraction(duration)) throw InvalidRequest("Agnes video duration must be whole seconds");
        if (!mode.empty() && mode != "text" && mode != "keyframe" && mode != "reference")
            throw InvalidRequest("Agnes video mode must be text, keyframe or reference");
        if (legacy)
            throw InvalidRequest("Agnes Video 2.5 Flash uses seconds, size and aspect_ratio; legacy frame "
                                 "parameters are unsupported");
    }
    if (watermark && !row.supports_watermark) throw InvalidRequest("video model does not support watermark");
    // The test against true covers both a refusal and an unset value. It reads the support
    // recorded in the request, not the flag of the model row, so a row that claims native audio
    // does not satisfy it.
    if (native_audio_required && native_audio_support != true) {
        if (native_audio_support == false)
            throw MediaGenerationError("当前配置的视频模型不支持原生音频，已在提交付费视频任务前阻止。");
        throw MediaGenerationError(
            "当前配置的视频模型尚未经过当前渠道真实确认支持原生音频，已在提交付费视频任务前阻止；不会回退到独立 TTS。");
    }
    const std::string& name = row.display_name;
    // The count is cast to the signed type of the limit so that the comparison is signed on both
    // sides. With a limit of 0 one entry is already over.
    auto over = [](std::size_t count, std::int64_t limit) { return static_cast<std::int64_t>(count) > limit; };
    if (over(reference_images.size(), row.reference_image_limit)) {
        if (row.reference_image_limit <= 0) throw InvalidRequest(name + " 不支持参考图片");
        throw InvalidRequest(fmt::format("{} 参考图片不能超过 {} 张", name, row.reference_image_limit));
    }
    if (over(reference_videos.size(), row.reference_video_limit)) {
        // A limit of 0 is worded as "not supported" instead of "at most 0". With a limit of 1, two
        // videos give the second message.
        if (row.reference_video_limit <= 0) throw InvalidRequest(name + " 不支持参考视频");
        throw InvalidRequest(fmt::format("{} 参考视频不能超过 {} 个", name, row.reference_video_limit));
    }
    // Trimmed once here, so a frame made of spaces counts as absent in all the rules below.
    const std::string first(pavo_base::strip(first_frame));
    const std::string last(pavo_base::strip(last_frame));
    if (!first.empty() && !row.supports_first_frame) throw InvalidRequest(name + " 不支持指定首帧");
    if (!last.empty() && !row.supports_last_frame) throw InvalidRequest(name + " 不支持指定尾帧");
    // Agnes alone may be given a last frame without a first one.
    if (!last.empty() && first.empty() && !agnes) throw InvalidRequest("指定尾帧时必须同时指定首帧");
    // End frames and references exclude each other even when the model supports both and each
    // count is within its limit.
    if ((!first.empty() || !last.empty()) && (!reference_images.empty() || !reference_videos.empty()))
        throw InvalidRequest("首尾帧模式不能与多模态参考图片或视频混用");
    if (return_last_frame && !row.supports_return_last_frame) throw InvalidRequest(name + " 不支持返回生成视频尾帧");
    check_frame("首帧", first);
    check_frame("尾帧", last);
    check_reference_images(reference_images, {"参考图片不能为空", "参考图片不存在：", "参考图片必须是 JPG、PNG 或 WebP",
                                              "单张参考图片不能超过 10 MB"});
    std::uintmax_t local_total = 0;
    for (const std::string& entry : reference_videos) {
        std::string value(pavo_base::strip(entry));
        if (value.empty()) throw InvalidRequest("参考视频不能为空");
        // An address adds nothing to local_total, because its size is unknown here; the count
        // limit above still applies to it.
        if (remote_video(value)) continue;
        if (!is_regular(value)) throw InvalidRequest("参考视频不存在：" + value);
        std::string suffix = suffix_lower(value);
        if (suffix != ".mp4" && suffix != ".mov") throw InvalidRequest("参考视频必须是 MP4 或 MOV");
        std::uintmax_t size = size_of(value);
        if (size > kVideoFileLimit) throw InvalidRequest("单个参考视频不能超过 50 MB");
        // Files that pass one by one can fail together: two of 24 MB are each under 50 MB but
        // reach 48 MB, over the 45 MB total, while two of 20 MB pass. The count limit has already
        // bounded the number of entries, so the sum cannot overflow.
        local_total += size;
    }
    if (local_total > kVideoTotalLimit) throw InvalidRequest("本地参考视频合计不能超过 45 MB");
    technical_retry_policy.validate();
}

ImageGenerationRequest ImageGenerationRequest::for_chat(std::string_view prompt, std::string_view model_id,
                                                        std::string_view size) {
    std::string selected(pavo_base::strip(model_id));
    // An unlisted model is replaced here, whereas image_model_capability would accept it with a
    // permissive record. The lookup is exact, so a listed id in another letter case is replaced as
    // well.
    if (selected.empty() || !find_image_capability(selected)) selected = DEFAULT_CHAT_IMAGE_MODEL;
    const std::string chosen_size(size.empty() ? DEFAULT_IMAGE_SIZE : size);
    return ImageGenerationRequest{
        .prompt = std::string(pavo_base::strip(prompt)), .model_id = selected, .size = chosen_size};
}

void ImageGenerationRequest::validate() const {
    if (pavo_base::strip(prompt).empty()) throw InvalidRequest("image prompt is required");
    std::string model(pavo_base::strip(model_id));
    if (model.empty()) throw InvalidRequest("image model is required");
    std::string wanted(pavo_base::strip(size));
    // An empty size passes this test but not necessarily the next: a model with listed sizes
    // refuses it, since the list holds no empty entry, and an unlisted model lets it through.
    if (!wanted.empty() && !image_size_form(wanted)) throw InvalidRequest("image size must be WIDTHxHEIGHT");
    // The id is known to be non-empty by now, so the default model that this lookup substitutes
    // for an empty one does not come into play.
    ImageModelCapability row = image_model_capability(model);
    if (!row.supported_sizes.empty() &&
        std::find(row.supported_sizes.begin(), row.supported_sizes.end(), wanted) == row.supported_sizes.end())
        throw InvalidRequest("image size is not supported by the model");
    if (!reference_images.empty() && !row.supports_reference_images)
        throw InvalidRequest((row.display_name.empty() ? row.model_id : row.display_name) +
                             " does not support reference images");
    check_reference_images(reference_images,
                           {"reference image cannot be empty", "reference image does not exist: ",
                            "reference image must be JPG, PNG, or WebP", "each reference image must not exceed 10 MB"});
}

bool is_image_generation_model(std::string_view model_id) {
    std::string value = pavo_base::lower(pavo_base::strip(model_id));
    if (value.empty()) return false;
    // The excluding words are tried first and win over the ones below: "kolors-video" is refused
    // although it contains "kolors". Words match anywhere in the id, even inside a longer word.
    for (std::string_view word : {"seedance", "video", "music", "audio", "speech", "tts", "asr"})
        if (value.find(word) != std::string::npos) return false;
    for (std::string_view word :
         {"seedream", "image", "dall-e", "gpt-image", "flux", "stable-diffusion", "sdxl", "imagen", "kolors", "wanx"})
        if (value.find(word) != std::string::npos) return true;
    return false;
}

std::string image_route_model_id(std::string_view logical_model_id, std::string_view size) {
    std::string logical(pavo_base::strip(logical_model_id));
    // Every other model goes by its own trimmed id, whatever the size.
    if (logical != prefs::IMAGE_PRO_MODEL) return logical;
    std::vector<std::int64_t> numbers;
    const std::string_view text = size;
    // The header has no increment because both branches advance the index: a non-digit by one, a
    // run of digits to its end. "2560x1440" yields 2560 and 1440, whatever separates them.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::int64_t n = 0;
        // A run too long for a pixel count saturates; it is HD either way.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            n = std::min<std::int64_t>(n * 10 + (text[i] - '0'), kHdArea * 10);
        numbers.push_back(n);
    }
    // "2560x1440" has 3686400 pixels and no side of 3840, so it is standard; "3840x1080" is HD by
    // its side, and "2880x2880" by its area of exactly 8294400. Saturated numbers are at most
    // 82944000, so the product fits in 64 bits. With fewer than two numbers, as in "4K" or an
    // empty size, the standard alias is used.
    if (numbers.size() >= 2 && (std::max(numbers[0], numbers[1]) >= kHdSide || numbers[0] * numbers[1] >= kHdArea))
        return std::string(prefs::IMAGE_PRO_HD_ROUTE_MODEL);
    return std::string(prefs::IMAGE_PRO_STANDARD_ROUTE_MODEL);
}

} // namespace pavo_runtime::media::generation
