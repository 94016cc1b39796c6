// The video request of a chat prompt: parameters typed in the prompt, then the
// composer's saved choices, then the chat defaults.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "pavo_base/text.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_security/pattern.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::generation {

namespace {

using pavo_security::detail::Pattern;

// Builds a video request from a chat prompt by searching the text for typed parameters. for_chat
// settles the model first, because the allowed formats, the resolutions and the audio support all
// depend on it. For each parameter it then starts from the saved choice or the chat default and
// lets the first match in the prompt override it. The patterns are shared by all calls and are
// only read.
struct PromptPatterns {
    // The lookbehind keeps a match from starting inside a number: "1.5秒" gives 1.5, not 5. The
    // bare "s" needs a word boundary, so "5 shots" is not taken for five seconds.
    Pattern duration{R"((?i)(?<![\d.])(\d+(?:\.\d+)?)\s*(?:秒|seconds?|secs?|s\b))"};
    Pattern resolution{R"((?i)(?<!\w)(4k|1080p|720p|480p)(?!\w))"};
    // Digits on either side rule a match out: neither "116:9" nor "1:10" is read as a ratio.
    Pattern aspect_ratio{R"((?<!\d)(21:9|16:9|9:16|4:3|3:4|1:1)(?!\d))"};
    Pattern output_format{R"((?i)(?<!\w)(mp4|mov)(?!\w))"};
    // The name alone is not enough, a word for "on" must follow: "native audio: on" matches,
    // "native audio: off" does not. There is no group 1, so the caller tests for a match only.
    Pattern native_audio{R"((?i)(?:原生音频|native\s+audio)\s*[:：]?\s*(?:开启|打开|启用|是|true|on))"};
};

const PromptPatterns& patterns() {
    // Built on the first call and kept, so the expressions are not compiled again for each prompt.
    static const PromptPatterns p;
    return p;
}

// Group 1 of the first match, or nothing (also when the engine gives up).
std::optional<std::string> first_group(const Pattern& pattern, std::string_view text) {
    try {
        auto match = pattern.search(text);
        if (!match || !match->group(1).matched()) return std::nullopt;
        return std::string(text.substr(match->group(1).begin, match->group(1).size()));
    } catch (const std::runtime_error& caught) {
        pavo_base::drop_error(caught, "a search the engine gave up on matches nothing");
        return std::nullopt;
    }
}

std::vector<std::string> allowed_formats(const std::string& model) {
    const prefs::TextList* listed = prefs::media_parameter_values("video", model, "output_format");
    // Only a missing list falls back to mp4. A list that exists but is empty comes back empty,
    // which for_chat handles.
    if (!listed) return {"mp4"};
    return {listed->begin(), listed->end()};
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string or_default(std::string_view value, std::string_view fallback) {
    return std::string(value.empty() ? fallback : value);
}

// The number of a duration match. Unicode digits of the common scripts (full
// width, Arabic-Indic, Devanagari ...) count as their ASCII values, as the
// pattern's \d admits them.
double seconds_of(std::string_view digits) {
    static constexpr std::array<char32_t, 14> zeros = {0x30,  0x660, 0x6F0, 0x7C0, 0x966,  0x9E6,  0xA66,
                                                       0xAE6, 0xB66, 0xBE6, 0xE50, 0x1040, 0x17E0, 0xFF10};
    std::string ascii;
    for (char32_t cp : pavo_base::to_code_points(digits)) {
        if (cp == '.') {
            ascii += '.';
            continue;
        }
        auto zero = std::find_if(zeros.begin(), zeros.end(), [cp](char32_t z) { return cp >= z && cp < z + 10; });
        // One digit outside these ranges drops the whole number for the default duration, so a
        // half-read value is not returned.
        if (zero == zeros.end()) return DEFAULT_CHAT_VIDEO_DURATION_SECONDS;
        // The distance from the script's zero is the digit's value: code point 0xFF15 less 0xFF10
        // is 5, which appends '5'.
        ascii += static_cast<char>('0' + (cp - *zero));
    }
    return std::strtod(ascii.c_str(), nullptr);
}

} // namespace

VideoGenerationRequest VideoGenerationRequest::for_chat(std::string_view prompt, std::string_view model_id,
                                                        const std::vector<std::string>& reference_videos,
                                                        std::string_view default_resolution,
                                                        std::string_view default_aspect_ratio,
                                                        std::string_view default_output_format) {
    std::string model(pavo_base::strip(model_id));
    // An empty or unknown model becomes the chat default here, before the lookups below use the
    // name.
    if (model.empty() || !find_video_capability(model)) model = DEFAULT_CHAT_VIDEO_MODEL;
    const std::string text(pavo_base::strip(prompt));
    const VideoModelCapability& capability = video_model_capability(model);
    const PromptPatterns& p = patterns();

    double duration = DEFAULT_CHAT_VIDEO_DURATION_SECONDS;
    // The first duration in the prompt wins: "5秒" followed later by "10秒" gives 5.
    if (auto found = first_group(p.duration, text)) duration = seconds_of(*found);
    std::string requested = or_default(default_resolution, DEFAULT_CHAT_VIDEO_RESOLUTION);
    if (auto found = first_group(p.resolution, text)) requested = pavo_base::lower(*found);
    // Output and generation resolution are both worked out from the same `requested` value, so the
    // typed override has to be applied before this line.
    auto [output_resolution, upscale] = resolve_output_resolution(model, requested);
    std::string ratio = or_default(default_aspect_ratio, DEFAULT_CHAT_VIDEO_ASPECT_RATIO);
    if (auto found = first_group(p.aspect_ratio, text)) ratio = *found;

    const std::vector<std::string> formats = allowed_formats(model);
    const std::string first_format = formats.empty() ? std::string("mp4") : formats.front();
    // The saved choice is trimmed and lowercased before the comparison, so " MOV " counts as
    // "mov"; an empty one becomes the model's first format.
    std::string format = pavo_base::lower(pavo_base::strip(or_default(default_output_format, first_format)));
    if (!contains(formats, format)) format = first_format;
    // A typed format counts only if the model lists it. With {"mp4"} allowed, "mov" in the prompt
    // changes nothing and the format stays "mp4".
    if (auto found = first_group(p.output_format, text); found && contains(formats, pavo_base::lower(*found)))
        format = pavo_base::lower(*found);

    // The prompt keeps the typed parameters; they are read from the text, not cut out of it.
    VideoGenerationRequest request{.prompt = text,
                                   .model_id = model,
                                   .duration_seconds = duration,
                                   .generation_resolution = resolve_generation_resolution(model, requested),
                                   .aspect_ratio = ratio,
                                   .output_format = format,
                                   .output_resolution = output_resolution,
                                   .upscale_required = upscale,
                                   .watermark = false};
    try {
        request.native_audio_required = p.native_audio.search(text).has_value();
    } catch (const std::runtime_error& caught) {
        pavo_base::drop_error(caught, "a search the engine gave up on matches nothing");
        request.native_audio_required = false;
    }
    // What the prompt asks for and what the model supports travel side by side; nothing here
    // compares the two.
    request.native_audio_support = capability.supports_native_audio;
    request.reference_videos = reference_videos;
    return request;
}

} // namespace pavo_runtime::media::generation
