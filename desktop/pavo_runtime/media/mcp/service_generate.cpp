// The generate tools: each checks its arguments against the turn's selected
// model, builds one request and submits it as a task.
#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_security/pattern.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::trimmed_text;
using pavo_base::Value;
namespace gen = pavo_runtime::media::generation;
namespace prefs = pavo_runtime::media::preferences;

namespace {

// Turns the arguments of the image, video and music tools into one request each and hands it to
// submit, which stores it as a task and returns the public record. The tools share one order:
// prompt, turn context, model and saved parameters, option and reference checks, then the request.
// A failed check throws before submit is reached, so it leaves no task behind. One copy of the
// context serves both the checks and submit, so the model checked here is the one recorded.
[[noreturn]] void refuse(const std::string& message) {
    throw pavo_base::ArgumentError(message);
}

// The argument, else the saved parameter, else the built-in default.
std::string chosen(const Dict& args, const char* key, const Dict& saved, const char* fallback) {
    // The result is not checked here. The video and music tools pass it to check_option, so a
    // saved value the selected model does not offer is refused just like a bad argument.
    return text_form(first_set(args.get(key), first_set(saved.get(key), fallback)));
}

// A flag whose absent key takes the default and whose null is false.
bool flag(const Dict& args, const char* key, bool fallback) {
    return args.contains(key) ? pavo_base::truthy(args.get(key)) : fallback;
}

// Converts width, height, counts and the like: an empty value gives 0, 7.9 gives 7 and the text
// "24" gives 24. Any bool that gets past the first test returns 1, so this relies on is_empty to
// have taken false. Text that is no whole integer is refused under the argument's own name.
std::int64_t integer(const Value& v, const char* name) {
    if (is_empty(v)) return 0;
    if (v.is_int()) return v.as_int();
    if (v.is_double()) return static_cast<std::int64_t>(std::trunc(v.as_double()));
    if (v.is_bool()) return 1;
    const std::string text = trimmed_text(v);
    if (const auto n = pavo_base::whole_integer(text)) return *n;
    refuse(fmt::format("{} must be an integer.", name));
}

// Returns no value instead of throwing, so each caller words its own message. Callers deal with a
// missing argument first, since a null here would only be tried as text.
std::optional<double> real(const Value& v) {
    if (v.is_number()) return v.as_double();
    if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
    const std::string text = trimmed_text(v);
    return pavo_base::whole_double(text);
}

// A missing or non-list option gives an empty vector, and check_option then refuses every value.
// The local held must outlive the loop because l points into it.
std::vector<std::string> allowed(const Dict& options, const char* name) {
    std::vector<std::string> out;
    const Value held = options.get(name);
    if (const List* l = held.if_list())
        for (const Value& v : *l) out.push_back(text_form(v));
    return out;
}

// The comparison is exact, letter case included, so callers lower-case output formats first: "MP4"
// arrives as "mp4". Resolutions and ratios are compared as given.
void check_option(const std::string& what, const std::string& model, const char* label, const std::string& value,
                  const std::vector<std::string>& values) {
    if (std::ranges::find(values, value) != values.end()) return;
    refuse(fmt::format("Selected {} model {} does not support {} {}. Choose one of: {}.", what, model, label, value,
                       fmt::join(values, ", ")));
}

MediaTurnContext context_or_active(const MediaTurnContext* context) {
    return context ? *context : active_context();
}

// "%g" with six significant digits: 4.0 -> 4, 2.5 -> 2.5.
std::string short_number(double d) {
    return fmt::format("{:g}", d);
}

// Anything but a list gives an empty list, so generate_video can join its three id arguments
// without testing each one.
List id_list(const Value& v) {
    const List* l = v.if_list();
    return l ? *l : List();
}

} // namespace

// The model comes from the turn, not from the arguments. The size argument may hold a ratio, a
// quality step or a finished size, and is settled to one size text before the request is built.
Dict generate_image(const Dict& args, const ToolCallContext&, const MediaTurnContext* context) {
    const std::string prompt = trimmed_text(args.get("prompt"));
    if (prompt.empty()) refuse("Image prompt is required.");
    const MediaTurnContext ctx = context_or_active(context);
    const std::string model = selected_model(ctx, "image");
    const Dict defaults = selected_parameters(ctx, "image");
    const gen::ImageModelCapability capability = gen::image_model_capability(model);
    // With no ids given, the turn's attached images are used unless use_attached_references is
    // present and false.
    const std::vector<Dict> references =
        select_references(ctx, {"image"}, args.get("reference_ids"), flag(args, "use_attached_references", true));
    // Tested on the selected records rather than on the ids, so an image that is merely attached
    // to the turn also counts.
    if (!references.empty() && !capability.supports_reference_images)
        refuse("Selected image model " + model + " does not support reference images.");
    std::string size = trimmed_text(args.get("size"));
    std::string quality = text_form(first_set(defaults.get("quality"), "2K"));
    std::string ratio = text_form(first_set(defaults.get("aspect_ratio"), "16:9"));
    // Digits of any script with an optional fraction, a colon, the same.
    static const pavo_security::detail::Pattern ratio_pattern(R"(\d+(?:\.\d+)?:\d+(?:\.\d+)?)",
                                                              pavo_security::detail::Pattern::Anchor::Whole);
    // The pattern must cover the whole text: "16:9" and "2.35:1" are ratios, "1024x1024" is not.
    auto is_ratio = [](const std::string& s) { return ratio_pattern.matches(s); };
    const std::string upper = pavo_base::upper(size);
    // A ratio given as size replaces the saved ratio and keeps the quality; "9:16" with quality
    // "2K" ends as image_size_for("2K", "9:16"). Clearing size is what makes the later step work
    // it out.
    if (!size.empty() && is_ratio(size)) {
        ratio = size;
        size.clear();
    } else if (upper == "1K" || upper == "1.5K" || upper == "2K" || upper == "4K") {
        // A quality step keeps the ratio instead. It is compared in upper case, so "2k" is taken
        // as "2K".
        quality = upper;
        size.clear();
    }
    // Any other size text, such as "1024x1024", is still set here and goes into the request
    // unchanged; quality and ratio then play no part.
    if (size.empty()) size = prefs::image_size_for(quality, ratio);
    // Filled in one loop, so the same position in both lists belongs to the same reference.
    List paths, ids;
    for (const Dict& r : references) {
        paths.push_back(text_form(r.get("path")));
        ids.push_back(text_form(r.get("id")));
    }
    // submit hashes this whole Dict to recognise a repeated request, so adding a key or changing a
    // default here also changes which requests count as the same.
    Dict request{{"prompt", prompt},
                 {"size", size},
                 {"watermark", pavo_base::truthy(args.get("watermark"))},
                 {"reference_images", paths},
                 {"reference_ids", ids}};
    return submit("image", request, &ctx);
}

std::int64_t validated_video_duration(const Value& value, double minimum, double maximum) {
    // A null means 5 seconds, which must still lie within the model's range.
    const std::optional<double> seconds = value.is_null() ? std::optional<double>(5.0) : real(value);
    if (!seconds) refuse("Video duration must be a number of seconds.");
    // The range comes before the whole-number test: with limits 4 and 15, 2.5 gets the range
    // message and 4.5 the integer one.
    if (*seconds < minimum || *seconds > maximum)
        refuse(fmt::format("Selected video model accepts durations from {} to {} seconds.", short_number(minimum),
                           short_number(maximum)));
    // This also stops NaN, which slips through the range test because both comparisons are false
    // for it. After it the cast below loses nothing.
    if (std::trunc(*seconds) != *seconds) refuse("Video duration must be an integer number of seconds.");
    return static_cast<std::int64_t>(*seconds);
}

// Checks run from cheap to specific: options against the model, references against its limits,
// frames, then duration. Numeric arguments are converted last, while the request is built, still
// ahead of submit.
Dict generate_video(const Dict& args, const ToolCallContext&, const MediaTurnContext* context) {
    const std::string prompt = trimmed_text(args.get("prompt"));
    if (prompt.empty()) refuse("Video prompt is required.");
    const MediaTurnContext ctx = context_or_active(context);
    const std::string model = selected_model(ctx, "video");
    const Dict saved = selected_parameters(ctx, "video");
    const gen::VideoModelCapability& capability = gen::video_model_capability(model);
    const Dict options = prefs::media_parameter_options("video", model);
    const std::string resolution = chosen(args, "resolution", saved, "720p");
    const std::string ratio = chosen(args, "aspect_ratio", saved, "16:9");
    const std::string format = pavo_base::lower(chosen(args, "output_format", saved, "mp4"));
    check_option("video", model, "resolution", resolution, allowed(options, "resolution"));
    check_option("video", model, "aspect ratio", ratio, allowed(options, "aspect_ratio"));
    check_option("video", model, "output format", format, allowed(options, "output_format"));
    // The three id arguments are joined so that one select_references call resolves them, and an
    // unknown id under any of them fails the call.
    List requested;
    for (const char* key : {"reference_ids", "reference_image_ids", "reference_video_ids"})
        for (const Value& v : id_list(args.get(key))) requested.push_back(v);
    const std::vector<Dict> selected =
        select_references(ctx, {"image", "video"}, Value(requested), flag(args, "use_attached_references", true));
    std::vector<Dict> images, videos;
    // Sorted by the record's kind, not by the argument that named it: an image id passed in
    // reference_video_ids counts towards the images.
    for (const Dict& r : selected) (text_form(r.get("kind")) == "image" ? images : videos).push_back(r);
    const auto limit_check = [&](const std::vector<Dict>& list, std::int64_t limit, const std::string& none,
                                 const char* what) {
        // The count is tested first, so a model with limit 0 still accepts a request without
        // references. With limit 0 one item gets the "does not support" message; with limit 4,
        // five items get "at most 4".
        if (static_cast<std::int64_t>(list.size()) <= limit) return;
        if (limit <= 0) refuse(none);
        refuse(fmt::format("Selected video model accepts at most {} reference {}.", limit, what));
    };
    limit_check(images, capability.reference_image_limit,
                "Selected video model " + model + " does not support reference images.", "images");
    limit_check(videos, capability.reference_video_limit,
                "Selected video model " + model +
                    " does not support reference videos. Choose a compatible model in Pavo.",
                "videos");
    // Maps each alias to its image record, drawn from all of the turn's images, so a frame need
    // not be listed among the reference ids. If two records share an alias, the later one wins,
    // and recent media come after attachments.
    std::map<std::string, Dict> frames;
    for (const Dict& r : all_references(ctx, {"image"}))
        for (const std::string& alias : reference_aliases({r})) frames[alias] = r;
    auto frame_path = [&](const char* key, const char* message) {
        const std::string id = text_form(args.get(key));
        // No id means no frame. An id that is unknown and one whose record has no path both end in
        // the caller's message below.
        if (id.empty()) return std::string();
        auto it = frames.find(id);
        const std::string path =
            it == frames.end() ? "" : text_form(first_set(it->second.get("path"), it->second.get("local_path")));
        if (path.empty()) refuse(message);
        return path;
    };
    const std::string first =
        frame_path("first_frame_id", "first_frame_id is not a known reference image in this conversation.");
    const std::string last =
        frame_path("last_frame_id", "last_frame_id is not a known reference image in this conversation.");
    // A first or last frame replaces the references: both lists are emptied and the request
    // carries none. The limits were tested before this, so too many references are refused even
    // when a frame is given.
    if (!first.empty() || !last.empty()) images.clear(), videos.clear();
    // A capability maximum of 0 or less is not applied as a limit, as it would refuse every
    // positive duration; 15 takes its place.
    const std::int64_t duration =
        validated_video_duration(args.contains("duration_seconds") ? args.get("duration_seconds") : Value(5),
                                 capability.minimum_duration_seconds,
                                 capability.maximum_duration_seconds > 0 ? capability.maximum_duration_seconds : 15.0);
    List image_paths, video_paths, ids;
    // Image ids come before video ids in the one list: with two images and one video, the video's
    // id is third.
    for (const Dict& r : images) image_paths.push_back(text_form(r.get("path"))), ids.push_back(text_form(r.get("id")));
    for (const Dict& r : videos) video_paths.push_back(text_form(r.get("path"))), ids.push_back(text_form(r.get("id")));
    // An empty frame rate becomes 0.0, while text that is no number leaves the optional empty and
    // is refused next.
    const std::optional<double> frame_rate = is_empty(args.get("frame_rate")) ? 0.0 : real(args.get("frame_rate"));
    if (!frame_rate) refuse("frame_rate must be a number.");
    Dict request{{"prompt", prompt},
                 {"duration_seconds", duration},
                 {"resolution", resolution},
                 {"aspect_ratio", ratio},
                 {"output_format", format},
                 {"watermark", flag(args, "watermark", false)},
                 {"native_audio_required", flag(args, "native_audio_required", false)},
                 {"return_last_frame", flag(args, "return_last_frame", false)},
                 {"reference_images", image_paths},
                 {"reference_videos", video_paths},
                 {"reference_ids", ids},
                 {"first_frame", first},
                 {"last_frame", last},
                 {"mode", text_form(args.get("mode"))},
                 {"width", integer(args.get("width"), "width")},
                 {"height", integer(args.get("height"), "height")},
                 {"num_frames", integer(args.get("num_frames"), "num_frames")},
                 {"frame_rate", *frame_rate},
                 {"num_inference_steps", integer(args.get("num_inference_steps"), "num_inference_steps")},
                 {"seed", args.get("seed")},
                 {"negative_prompt", text_form(args.get("negative_prompt"))}};
    return submit("video", request, &ctx);
}

// The task kind is "audio" for selection and submit, which look up the preferences as "music"
// themselves. media_parameter_options is called directly and so needs "music" spelled out.
Dict generate_music(const Dict& args, const ToolCallContext&, const MediaTurnContext* context) {
    const std::string prompt = trimmed_text(args.get("prompt"));
    if (prompt.empty()) refuse("Music prompt is required.");
    const MediaTurnContext ctx = context_or_active(context);
    const std::string model = selected_model(ctx, "audio");
    const Dict saved = selected_parameters(ctx, "audio");
    const Dict options = prefs::media_parameter_options("music", model);
    const std::string format = pavo_base::lower(chosen(args, "output_format", saved, "mp3"));
    check_option("music", model, "output format", format, allowed(options, "output_format"));
    // Unless the caller says otherwise the piece is instrumental. A missing duration is stored as
    // 0, and 45.9 as 45.
    Dict request{{"prompt", prompt},
                 {"title", text_form(first_set(args.get("title"), "AI generated music"))},
                 {"is_instrumental", flag(args, "is_instrumental", true)},
                 {"duration_seconds", integer(args.get("duration_seconds"), "duration_seconds")},
                 {"style", text_form(args.get("style"))},
                 {"lyrics", text_form(args.get("lyrics"))},
                 {"output_format", format}};
    return submit("audio", request, &ctx);
}

} // namespace pavo_runtime::media::mcp
