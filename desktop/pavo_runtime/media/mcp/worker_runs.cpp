// The worker's runs: the stored request read with the worker's defaults, the
// generation called, its progress written into the task.
#include <algorithm>
#include <cmath>
#include <optional>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/image_generation.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/mcp/worker.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/tencent_mps.h"
#include "pavo_runtime/media/video_generation.h"

namespace pavo_runtime::media::mcp {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::Value;
namespace gen = pavo_runtime::media::generation;
namespace music = pavo_runtime::media::music;

namespace {

// The stored request with the reading rules of the runs.
class StoredRequest {
public:
    // A request that is not a dict reads as an empty one, so every getter gives its fallback. The
    // model in the task's own column wins over the one inside the request.
    explicit StoredRequest(const Dict& task) : r_(dict_or_empty(task.get("request"))) {
        model_ = std::string(pavo_base::strip(text_form(first_set(task.get("model"), r_.get("model")))));
    }
    const std::string& model() const { return model_; }
    // A stored empty value counts as absent: size "" gives the fallback size, and a video duration
    // of 0 gives 5. text, integer, real and texts all inherit this rule.
    Value value(const char* key, Value fallback) const { return first_set(r_.get(key), fallback); }
    std::string text(const char* key, const char* fallback = "") const { return text_form(value(key, fallback)); }
    std::string stripped(const char* key) const { return std::string(pavo_base::strip(text(key))); }
    // Differs from value() on purpose of the rule: a key that is present decides even when it
    // holds false. With is_instrumental stored as false and a fallback of true, value() would give
    // true, while this gives false. A present null reads as false.
    bool flag(const char* key, bool fallback) const {
        return r_.contains(key) ? pavo_base::truthy(r_.get(key)) : fallback;
    }
    // 0 stands for both "not given" and a stored 0.
    std::int64_t integer(const char* key) const { return to_int(value(key, 0)); }
    // A number, or a text that is one whole (blanks around it allowed); any
    // other stored value fails the run before a generation call.
    double real(const char* key, double fallback) const {
        const Value v = value(key, fallback);
        if (v.is_number()) return v.as_double();
        // Only true can get here: false is empty, so value() has already put the numeric fallback
        // in its place.
        if (v.is_bool()) return 1.0;
        const std::string text = text_form(v);
        const std::string number(pavo_base::strip(text));
        char* end = nullptr;
        const double d = std::strtod(number.c_str(), &end);
        // strtod stops at the first character it cannot use, so the end pointer shows whether the
        // whole text was a number: "5" passes, "5s" throws. A text of blanks alone is not empty
        // for value() and is refused here by the first test.
        if (number.empty() || end != number.c_str() + number.size())
            throw pavo_base::ArgumentError("could not convert string to float: '" + text + "'");
        return d;
    }
    // Anything but a list gives no texts, and items whose text is empty are dropped, so the result
    // can be shorter than the stored list.
    std::vector<std::string> texts(const char* key) const {
        std::vector<std::string> out;
        const Value held = value(key, List());
        if (const List* l = held.if_list())
            for (const Value& v : *l)
                if (std::string t = text_form(v); !t.empty()) out.push_back(t);
        return out;
    }
    // Reads the key directly and not through value(), because 0 is a seed of its own and must not
    // be taken for "none". Only an absent or null seed leaves the choice open.
    std::optional<std::int64_t> seed() const {
        const Value v = r_.get("seed");
        if (v.is_null()) return std::nullopt;
        return to_int(v);
    }

private:
    static std::int64_t to_int(const Value& v) {
        if (v.is_int()) return v.as_int();
        // Cuts toward zero: 7.9 gives 7 and -7.9 gives -7.
        if (v.is_double()) return static_cast<std::int64_t>(std::trunc(v.as_double()));
        if (v.is_bool()) return v.as_bool() ? 1 : 0;
        const std::string t(pavo_base::strip(text_form(v)));
        std::size_t used = 0;
        // stoll throws by itself on a text without leading digits or out of range. It accepts a
        // numeric beginning, so the count of used characters catches the rest: "12abc" uses 2 of 5
        // and "5.0" uses 1 of 3, and both throw.
        const long long n = std::stoll(t, &used);
        if (used != t.size()) throw pavo_base::ArgumentError("invalid literal for int() with base 10: '" + t + "'");
        return n;
    }
    Dict r_;
    std::string model_;
};

// Every progress text also sets the status, so the first one moves the row from run_task's
// "running" to "processing".
void progress(MediaTaskStore& store, const Dict& task, const std::string& text) {
    store.update(text_form(task.get("task_id")), {{"status", "processing"}, {"progress_text", text}});
}

// "task.created" with the id "abc" becomes "task created (abc)"; without an id the brackets are
// left out.
std::string event_line(const std::string& event, const Dict& payload, const char* id_key) {
    std::string line = event;
    std::ranges::replace(line, '.', ' ');
    const std::string id = text_form(payload.get(id_key));
    return id.empty() ? line : line + " (" + id + ")";
}

// The common record of the image and video runs, which run_task passes on for registration. An
// unknown has_audio stays null, distinct from a known false.
Dict media_result_dict(const gen::MediaGenerationResult& r) {
    const std::string filename = last_component(r.local_path);
    std::string mime = r.local_path.empty() ? "" : mime_type_for("", r.local_path);
    // The generic type says nothing about the file, so it is stored as empty, just as for a result
    // without a local path.
    if (mime == "application/octet-stream") mime.clear();
    const double duration = r.duration_seconds.as_double();
    return Dict{{"kind", r.kind},
                {"model", r.model},
                {"local_path", r.local_path},
                {"filename", filename},
                {"mime_type", mime},
                {"source_url", r.source_url},
                {"task_id", r.task_id},
                {"poster_path", r.poster_path},
                {"duration_seconds", duration},
                {"has_audio", r.has_audio ? Value(*r.has_audio) : Value()},
                {"last_frame_url", r.last_frame_url},
                {"last_frame_path", r.last_frame_path}};
}

} // namespace

Dict run_image(MediaTaskStore& store, const Dict& task) {
    const StoredRequest r(task);
    gen::ImageGenerationRequest request;
    request.prompt = r.stripped("prompt");
    request.model_id = r.model();
    request.size = r.text("size", "2560x1440");
    request.watermark = r.flag("watermark", false);
    request.reference_images = r.texts("reference_images");
    progress(store, task, "Submitting image generation task.");
    return media_result_dict(gen::generate_image(request));
}

Dict run_video(MediaTaskStore& store, const Dict& task, const DatabaseCancelEvent& cancel) {
    const StoredRequest r(task);
    const std::string requested = r.text("resolution", "720p");
    // One requested resolution leads to two: the one to deliver, with a flag for upscaling, and
    // further down the one to generate at. Both calls must get the same model and text to fit
    // together.
    const auto [output, upscale] = gen::resolve_output_resolution(r.model(), requested);
    const gen::VideoModelCapability& capability = gen::video_model_capability(r.model());
    gen::VideoGenerationRequest request;
    request.prompt = r.stripped("prompt");
    request.model_id = r.model();
    request.duration_seconds = r.real("duration_seconds", 5);
    request.generation_resolution = gen::resolve_generation_resolution(r.model(), requested);
    request.aspect_ratio = r.text("aspect_ratio", "16:9");
    request.output_format = pavo_base::lower(r.text("output_format", "mp4"));
    request.output_resolution = output;
    request.upscale_required = upscale;
    request.watermark = r.flag("watermark", false);
    request.native_audio_required = r.flag("native_audio_required", false);
    request.native_audio_support = capability.supports_native_audio;
    request.reference_images = r.texts("reference_images");
    request.reference_videos = r.texts("reference_videos");
    request.first_frame = r.text("first_frame");
    request.last_frame = r.text("last_frame");
    request.return_last_frame = r.flag("return_last_frame", false);
    request.mode = r.text("mode");
    request.width = r.integer("width");
    request.height = r.integer("height");
    request.num_frames = r.integer("num_frames");
    request.frame_rate = r.real("frame_rate", 0);
    request.num_inference_steps = r.integer("num_inference_steps");
    request.seed = r.seed();
    request.negative_prompt = r.text("negative_prompt");
    gen::VideoCallbacks callbacks;
    // The callbacks hold references to this function's arguments, so they are valid only until
    // run_video returns.
    callbacks.cancelled = [&cancel] { return cancel.is_set(); };
    callbacks.wait_cancelled = [&cancel](double seconds) { return cancel.wait(seconds); };
    callbacks.on_status = [&](const std::string& text) {
        // Throwing before progress() keeps a cancelled task from getting another "processing"
        // update; run_task stores this exception type as "cancelled".
        if (cancel.is_set()) throw gen::MediaCancelled("Media task was cancelled.");
        progress(store, task, text.empty() ? "Video generation in progress." : text);
    };
    callbacks.on_event = [&](const std::string& event, const Dict& payload) {
        progress(store, task, event_line(event, payload, "task_id"));
    };
    return media_result_dict(gen::generate_video(request, callbacks));
}

Dict run_audio(MediaTaskStore& store, const Dict& task, const DatabaseCancelEvent& cancel) {
    const StoredRequest r(task);
    music::TencentMPSMusicConfig config;
    config.model = r.model();
    music::TencentMPSMusicProvider provider(config);
    // The callback refers to the local provider and to the arguments, so it has to be unsubscribed
    // on every way out, by return or by exception.
    const music::Unsubscribe unsubscribe =
        provider.subscribe_events([&](const std::string& event, const Dict& payload) {
            // Cancellation during the generation is noticed when an event arrives; the event's
            // progress line is still written after the request to cancel.
            if (cancel.is_set()) provider.cancel_request();
            progress(store, task, event_line(event, payload, "request_id"));
        });
    // Declared outside the try block so the result outlives it and the record is built after the
    // unsubscribe.
    std::optional<music::MusicGenerationResult> result;
    try {
        // Catches a cancel made since run_task's own look, before anything is submitted.
        if (cancel.is_set()) throw music::TencentMPSMusicCancelled("Media task was cancelled.");
        progress(store, task, "Submitting music generation task.");
        music::MusicGenerationRequest request;
        request.prompt = r.stripped("prompt");
        request.is_instrumental = r.flag("is_instrumental", true);
        request.title = r.text("title", "AI generated music");
        request.model = r.model();
        request.duration_seconds = r.integer("duration_seconds");
        request.style = r.text("style");
        request.lyrics = r.text("lyrics");
        request.output_format = pavo_base::lower(r.text("output_format", "mp3"));
        result.emplace(provider.generate_music(request));
    } catch (...) {
        // The rethrow keeps the exception's type, by which run_task tells a cancel from a failure.
        unsubscribe();
        throw;
    }
    unsubscribe();
    // Starts from the artifact's own fields; the sets below add to them or replace those of the
    // same name.
    Dict record = result->artifact.as_dict();
    const Dict metadata = dict_or_empty(record.get("metadata"));
    record.set("kind", "audio");
    // The metadata's address comes first, then the artifact's uri, then an empty text.
    record.set("source_url", text_form(first_set(metadata.get("source_url"), first_set(record.get("uri"), ""))));
    // This is the request id of the music result, not the id of the task's row.
    record.set("task_id", result->request_id);
    const Value ms = first_set(record.get("duration_ms"), 0);
    // 12500 ms becomes 12.5 seconds; a missing or non-numeric duration becomes 0.
    record.set("duration_seconds", (ms.is_number() ? ms.as_double() : 0.0) / 1000.0);
    return record;
}

} // namespace pavo_runtime::media::mcp
