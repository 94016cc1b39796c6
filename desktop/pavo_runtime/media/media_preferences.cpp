/*
 * Keeps the catalog of media models and their allowed parameter values, and holds a user's choices
 * in the account state to that catalog. The getters and setters pass through normalize_models_in
 * or normalize_parameters_in, which read the raw state, replace what the catalog doesn't allow and
 * write the result back, so even reading a choice can change the state. Models are settled before
 * parameters, because the model decides which values are allowed. Separate helpers read persisted
 * model choices from disk and turn a quality and an aspect ratio into pixel dimensions.
 */
#include "pavo_runtime/media/media_preferences.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"

namespace pavo_runtime::media::preferences {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::trimmed_text;
using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::StateRef;

const TextList IMAGE_ASPECT_RATIOS = {"1:1", "3:4", "4:3", "16:9", "9:16", "2:3", "3:2", "21:9"};
const TextList SEEDANCE_2_ASPECT_RATIOS = {"21:9", "16:9", "4:3", "1:1", "3:4", "9:16"};

// A model can be selected only if it is listed here. It also needs an entry in
// MEDIA_MODEL_PARAMETER_OPTIONS, or its parameter set stays empty and set_media_parameter refuses
// every value for it.
const std::vector<std::pair<std::string_view, TextList>> MEDIA_MODEL_OPTIONS = {
    {"video",
     {AGNES_VIDEO_MODEL, SEEDANCE_25_MODEL, SEEDANCE_2_MODEL, SEEDANCE_2_FAST_MODEL, KLING_V3_MODEL,
      KLING_V3_OMNI_MODEL}},
    {"music", {MUSIC_GL_CLIP_MODEL, MUSIC_GL_PRO_MODEL, MUSIC_MINIMAX_26_MODEL, MUSIC_MINIMAX_30_MODEL}},
    {"image", {AGNES_IMAGE_MODEL, IMAGE_MODEL, IMAGE_PRO_MODEL}},
};

const TextPairs MEDIA_MODEL_DISPLAY_NAMES = {
    {AGNES_VIDEO_MODEL, "Agnes Video 2.5 Flash"},
    {AGNES_IMAGE_MODEL, "Agnes Image 2.5 Flash"},
    {SEEDANCE_25_MODEL, "doubao-seedance-2-5"},
    {SEEDANCE_2_MODEL, "doubao-seedance-2-0"},
    {SEEDANCE_2_FAST_MODEL, "doubao-seedance-2-0-fast"},
    {KLING_V3_MODEL, "kling-v3"},
    {KLING_V3_OMNI_MODEL, "kling-v3-omni"},
    {MUSIC_GL_CLIP_MODEL, "GL Music 3.0 Clip"},
    {MUSIC_GL_PRO_MODEL, "GL Music 3.0 Pro"},
    {MUSIC_MINIMAX_26_MODEL, "MiniMax Music 2.6"},
    {MUSIC_MINIMAX_30_MODEL, "MiniMax Music 3.0"},
    {IMAGE_MODEL, "doubao-seedream-5-0"},
    {IMAGE_PRO_MODEL, "doubao-seedream-5-0-pro"},
};

// These keys define the known kinds: require_kind tests against them and normalize_models_in loops
// over them. A default is used without a catalog check, so each one must also appear in
// MEDIA_MODEL_OPTIONS.
const TextPairs DEFAULT_MEDIA_MODELS = {
    {"video", SEEDANCE_2_FAST_MODEL},
    {"music", MUSIC_GL_CLIP_MODEL},
    {"image", IMAGE_MODEL},
};

namespace {

// Must be defined before MEDIA_MODEL_PARAMETER_OPTIONS, which copies it during start-up; objects
// in one source file are initialised in order of definition.
const ParameterTable kling_parameters = {
    {"resolution", {"1080p"}}, {"aspect_ratio", {"16:9", "1:1", "9:16"}}, {"output_format", {"mp4"}}};
const TextList image_qualities_agnes = {"1K", "2K", "3K", "4K"};

} // namespace

// Order matters inside each value list: the first entry replaces a stored value the model doesn't
// allow. No list may be empty, since normalize_parameters_in calls front() on it.
const std::vector<std::pair<std::string_view, ModelParameters>> MEDIA_MODEL_PARAMETER_OPTIONS = {
    {"video",
     {
         {AGNES_VIDEO_MODEL,
          {{"resolution", {"720p"}}, {"aspect_ratio", SEEDANCE_2_ASPECT_RATIOS}, {"output_format", {"mp4"}}}},
         {SEEDANCE_25_MODEL,
          {{"resolution", {"480p", "720p"}},
           {"aspect_ratio", SEEDANCE_2_ASPECT_RATIOS},
           {"output_format", {"mp4", "mov"}}}},
         {SEEDANCE_2_MODEL,
          {{"resolution", {"480p", "720p", "1080p", "4k"}},
           {"aspect_ratio", SEEDANCE_2_ASPECT_RATIOS},
           {"output_format", {"mp4"}}}},
         {SEEDANCE_2_FAST_MODEL,
          {{"resolution", {"480p", "720p"}}, {"aspect_ratio", SEEDANCE_2_ASPECT_RATIOS}, {"output_format", {"mp4"}}}},
         {KLING_V3_MODEL, kling_parameters},
         {KLING_V3_OMNI_MODEL, kling_parameters},
     }},
    {"music",
     {
         {MUSIC_GL_CLIP_MODEL, {{"output_format", {"mp3"}}}},
         {MUSIC_GL_PRO_MODEL, {{"output_format", {"mp3"}}}},
         {MUSIC_MINIMAX_26_MODEL, {{"output_format", {"mp3"}}}},
         {MUSIC_MINIMAX_30_MODEL, {{"output_format", {"mp3", "wav"}}}},
     }},
    {"image",
     {
         {AGNES_IMAGE_MODEL, {{"quality", image_qualities_agnes}, {"aspect_ratio", IMAGE_ASPECT_RATIOS}}},
         {IMAGE_MODEL, {{"quality", {"2K", "4K"}}, {"aspect_ratio", IMAGE_ASPECT_RATIOS}}},
         {IMAGE_PRO_MODEL, {{"quality", {"1K", "1.5K", "2K"}}, {"aspect_ratio", IMAGE_ASPECT_RATIOS}}},
     }},
};

// Used when the user has stored nothing, and still checked against the model. The video default
// "720p" isn't offered by kling_parameters, so those models end up with "1080p".
const std::vector<std::pair<std::string_view, TextPairs>> DEFAULT_MEDIA_PARAMETERS = {
    {"video", {{"resolution", "720p"}, {"output_format", "mp4"}}},
    {"music", {{"output_format", "mp3"}}},
    {"image", {{"quality", "2K"}}},
};

// Parameters named here are still offered by media_parameter_options, but normalisation leaves
// them out of the stored choices, so selected_media_parameters doesn't return them.
const std::vector<std::pair<std::string_view, TextList>> TASK_SCOPED_MEDIA_PARAMETERS = {
    {"video", {"aspect_ratio"}},
    {"image", {"aspect_ratio"}},
};

const TextPairs MEDIA_PARAMETER_DISPLAY_NAMES = {
    {"mp3", "MP3"},   {"wav", "WAV"},   {"mp4", "MP4"},     {"mov", "MOV"},
    {"480p", "480P"}, {"720p", "720P"}, {"1080p", "1080P"}, {"4k", "4K"},
};

namespace {

// A linear search by exact, case-sensitive key. The returned pointer refers into the table, so the
// table must outlive it; null means the key is missing.
template <class Table>
auto lookup(const Table& table, std::string_view key) -> const typename Table::value_type::second_type* {
    for (const auto& [k, v] : table)
        if (k == key) return &v;
    return nullptr;
}

bool contains(const TextList& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The state itself when there is one, else a fresh one that nobody keeps.
StateRef work_state(StateRef app_state) {
    return app_state ? app_state : StateRef::make();
}

std::string normalized_kind(std::string_view kind) {
    return pavo_base::lower(pavo_base::strip(kind));
}

// Null for an unknown kind as well as for a model not listed under that kind.
const ParameterTable* model_parameters(std::string_view kind, std::string_view model) {
    const ModelParameters* models = lookup(MEDIA_MODEL_PARAMETER_OPTIONS, kind);
    return models ? lookup(*models, model) : nullptr;
}

void require_kind(const std::string& kind) {
    if (!lookup(DEFAULT_MEDIA_MODELS, kind)) throw pavo_base::ArgumentError("unknown media kind: " + kind);
}

// The result holds exactly the kinds of DEFAULT_MEDIA_MODELS: other stored keys are dropped, and a
// missing, unknown or wrong-kind model becomes the default. An image model stored under "video",
// for instance, turns into SEEDANCE_2_FAST_MODEL.
Dict normalize_models_in(StateRef state) {
    const Value stored = state.raw(&AccountState::media_models);
    // Points into `stored`, which therefore has to stay alive through the loop. It is null when
    // the state holds something other than a dictionary, and every kind then takes its default.
    const Dict* models = stored.if_dict();
    Dict result;
    for (const auto& [kind, fallback] : DEFAULT_MEDIA_MODELS) {
        std::string value = models ? trimmed_text(models->get(kind)) : std::string();
        // Both ids are rewritten before the catalog check, so a state that holds one keeps an
        // Agnes model and doesn't depend on the old id being listed.
        if (value == "agnes-image-2.1-flash") value = AGNES_IMAGE_MODEL;
        if (value == "agnes-video-v2.0") value = AGNES_VIDEO_MODEL;
        const TextList* options = lookup(MEDIA_MODEL_OPTIONS, kind);
        result.set(kind, options && contains(*options, value) ? value : std::string(fallback));
    }
    state.set(&AccountState::media_models, result);
    return result;
}

// Rebuilds the parameters for the model now selected. If "4k" was stored for SEEDANCE_2_MODEL and
// the model is now SEEDANCE_2_FAST_MODEL, "4k" isn't allowed and the first listed value, "480p",
// is taken; the default "720p" applies only when nothing was stored.
Dict normalize_parameters_in(StateRef state) {
    const Dict models = normalize_models_in(state);
    const Value stored = state.raw(&AccountState::media_parameters);
    const Dict* parameters = stored.if_dict();
    Dict result;
    for (auto [kind, model] : models) {
        const Value kind_stored = parameters ? parameters->get(kind) : Value();
        const Dict* values = kind_stored.if_dict();
        const TextList* scoped = lookup(TASK_SCOPED_MEDIA_PARAMETERS, kind);
        const TextPairs* defaults = lookup(DEFAULT_MEDIA_PARAMETERS, kind);
        Dict entry;
        if (const ParameterTable* table = model_parameters(kind, model.as_string())) {
            for (const auto& [name, allowed] : *table) {
                // Skipping here also removes a task-scoped value that was already in the state.
                if (scoped && contains(*scoped, name)) continue;
                std::string requested;
                const Value current = values ? values->get(name) : Value();
                if (pavo_base::truthy(current)) {
                    requested = pavo_base::text_form(current);
                } else if (defaults) {
                    if (const std::string_view* d = lookup(*defaults, name)) requested = *d;
                }
                // If there is neither a stored value nor a default, `requested` is empty, fails
                // the check and gives way to the first allowed value.
                entry.set(name, contains(allowed, requested) ? requested : std::string(allowed.front()));
            }
        }
        // Set even when the entry is empty, so later code can read each kind as a dictionary.
        result.set(kind, entry);
    }
    state.set(&AccountState::media_parameters, result);
    return result;
}

} // namespace

// An unknown model gives an empty view, which the caller can test before choosing another label.
std::string_view media_model_display_name(std::string_view model) {
    if (const std::string_view* label = lookup(MEDIA_MODEL_DISPLAY_NAMES, model)) return *label;
    return {};
}

const ParameterTable* media_parameter_table(std::string_view kind, std::string_view model) {
    return model_parameters(kind, model);
}

// Null covers an unknown kind, model or parameter name alike.
const TextList* media_parameter_values(std::string_view kind, std::string_view model, std::string_view name) {
    const ParameterTable* table = model_parameters(kind, model);
    return table ? lookup(*table, name) : nullptr;
}

// Builds a fresh dictionary for each call, so a caller may change it without touching the catalog.
// An unknown kind or model gives an empty one.
Dict media_parameter_options(std::string_view kind, std::string_view model) {
    Dict result;
    const ParameterTable* table = model_parameters(kind, model);
    if (!table) return result;
    for (const auto& [name, allowed] : *table) {
        List values;
        for (std::string_view v : allowed) values.push_back(v);
        result.set(name, values);
    }
    return result;
}

Dict normalize_media_models(StateRef app_state) {
    return normalize_models_in(work_state(app_state));
}

// Throws ArgumentError for an unknown kind before the state is touched. With a null state it works
// on a temporary one and so returns the default model.
std::string selected_media_model(StateRef app_state, std::string_view kind) {
    const std::string k = normalized_kind(kind);
    require_kind(k);
    return normalize_models_in(work_state(app_state)).get(k).as_string();
}

std::string set_media_model(StateRef app_state, std::string_view kind, std::string_view model_id) {
    const std::string k = normalized_kind(kind);
    const std::string model(pavo_base::strip(model_id));
    const TextList* options = lookup(MEDIA_MODEL_OPTIONS, k);
    // Checked before the state is read or written, so a refused model leaves the state as it was.
    // An unknown kind has no options and ends here too.
    if (!options || !contains(*options, model))
        throw pavo_base::ArgumentError("unsupported " + (k.empty() ? std::string("media") : k) + " model: " + model);
    StateRef state = work_state(app_state);
    Dict models = normalize_models_in(state);
    models.set(k, model);
    state.set(&AccountState::media_models, models);
    // The allowed values depend on the model, so the stored parameters are brought into line at
    // once; otherwise the state would hold values the new model doesn't offer.
    normalize_parameters_in(state);
    return model;
}

Dict normalize_media_parameters(StateRef app_state) {
    return normalize_parameters_in(work_state(app_state));
}

ParameterChoice selected_media_parameters(StateRef app_state, std::string_view kind) {
    const std::string k = normalized_kind(kind);
    // Has to precede the lookup: normalisation produces an entry for known kinds only, and
    // as_dict() needs one.
    require_kind(k);
    const Dict stored = normalize_parameters_in(work_state(app_state)).get(k).as_dict();
    ParameterChoice choice;
    // Normalised, every value is one of the catalog's texts.
    for (const auto [name, value] : stored) choice.emplace(name, value.as_string());
    return choice;
}

// The kind is matched without regard to case, but name and value are only trimmed: for
// SEEDANCE_2_MODEL the video resolution "4k" is accepted and "4K" is refused.
std::string set_media_parameter(StateRef app_state, std::string_view kind, std::string_view name,
                                std::string_view value) {
    // Resolved once so that all steps below share one state. With a null app_state, each further
    // work_state call would give another temporary.
    StateRef state = work_state(app_state);
    const std::string k = normalized_kind(kind);
    const std::string parameter(pavo_base::strip(name));
    // Throws for an unknown kind, so at(k) below finds its entry.
    const std::string model = selected_media_model(state, k);
    const std::string text(pavo_base::strip(value));
    bool allowed = false;
    if (const ParameterTable* table = model_parameters(k, model))
        if (const TextList* values = lookup(*table, parameter)) allowed = contains(*values, text);
    if (!allowed) throw pavo_base::ArgumentError("unsupported " + k + " " + parameter + ": " + text);
    Dict parameters = normalize_parameters_in(state);
    parameters.at(k).as_dict().set(parameter, text);
    state.set(&AccountState::media_parameters, parameters);
    return text;
}

// The order is the priority: load_persisted_media_models stops at the first usable file, so the
// settings folder wins over the program's folder.
std::vector<std::filesystem::path> state_candidates() {
    std::vector<std::filesystem::path> candidates;
    try {
        candidates.push_back(pavo_data::PavoDataPaths::defaults().settings / "pavo_shell_state.json");
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "without a data folder only the program folder's file is read");
    }
    std::error_code ec;
    // The link /proc/self/exe leads to the running program on Linux; the error_code form reports a
    // failure without throwing.
    std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", ec);
    candidates.push_back(program.parent_path() / "pavo_shell_state.json");
    return candidates;
}

// A file that can't be opened, isn't valid UTF-8 or isn't a JSON object is passed over for the
// next one. The first readable object wins even if it holds no media models, in which case
// normalisation fills in the defaults. The corrections stay in memory; the file isn't rewritten.
Dict load_persisted_media_models() {
    for (const auto& path : state_candidates()) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (!in.good() && !in.eof()) continue;
        const std::string bytes = text.str();
        if (!pavo_base::is_valid_utf8(bytes)) continue;
        auto parsed = pavo_base::parse_json(bytes);
        if (!parsed || !parsed->is_dict()) continue;
        return normalize_models_in(StateRef(parsed->as_dict()));
    }
    Dict defaults;
    for (const auto& [kind, model] : DEFAULT_MEDIA_MODELS) defaults.set(kind, model);
    return defaults;
}

namespace {

// Target areas in pixels, which image_size_for spreads over the two sides. At 16:9, "1K" gives
// sqrt(921600 * 16 / 9) = 1280 by 720.
constexpr std::pair<std::string_view, std::int64_t> quality_area[] = {
    {"1K", 921600}, {"1.5K", 2073600}, {"2K", 3686400}, {"3K", 5308416}, {"4K", 8294400},
};
constexpr double fallback_ratio = 16.0 / 9.0;

// A decimal integer: white space around it and a leading + or - allowed,
// nothing else.
std::optional<std::int64_t> read_int(std::string_view text) {
    text = pavo_base::strip(text);
    // std::from_chars accepts a minus sign but no plus sign, so the plus is removed by hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects overflow and trailing characters alike, so "9x" is not read as 9.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Rounds to a multiple of 8 and lifts anything smaller to 512: 1885.4 / 8 is about 235.7, which
// rounds to 236 and gives 1888.
std::int64_t snap(double side) {
    return std::max<std::int64_t>(512, 8 * pavo_base::round_half_even(side / 8.0));
}

} // namespace

std::string image_size_for(std::string_view quality, std::string_view aspect_ratio) {
    // Stays in force when the quality matches no entry, so an unknown quality is sized like "2K".
    std::int64_t area = 3686400;
    for (const auto& [name, a] : quality_area)
        if (name == quality) area = a;
    const std::string ratio_text(aspect_ratio.empty() ? std::string_view("16:9") : aspect_ratio);
    double ratio = fallback_ratio;
    // A text without ":" is not a ratio of two sides: it falls back like any
    // other unreadable ratio.
    if (const size_t colon = ratio_text.find(':'); colon != std::string::npos) {
        const auto w = read_int(std::string_view(ratio_text).substr(0, colon));
        const auto h = read_int(std::string_view(ratio_text).substr(colon + 1));
        // Sides below 1 are raised to 1, which rules out division by zero and a negative root:
        // "0:0" counts as 1:1.
        if (w && h) ratio = static_cast<double>(std::max<std::int64_t>(1, *w)) / std::max<std::int64_t>(1, *h);
    }
    // Solves width * height = area with width / height = ratio. For "2K" at 1:1 both sides are
    // 1920.
    const double width = std::sqrt(static_cast<double>(area) * ratio);
    const double height = static_cast<double>(area) / width;
    std::int64_t w = snap(width);
    std::int64_t h = snap(height);
    // Scales both sides so that the longer one becomes 4096. "4K" at 21:9 first gives 4400x1888,
    // then 4096x1760. The 512 minimum still applies afterwards, so extreme ratios aren't kept:
    // "2K" at 100:1 ends as 4096x512.
    if (const std::int64_t larger = std::max(w, h); larger > 4096) {
        const double scale = 4096.0 / static_cast<double>(larger);
        w = snap(static_cast<double>(w) * scale);
        h = snap(static_cast<double>(h) * scale);
    }
    return std::to_string(w) + "x" + std::to_string(h);
}

} // namespace pavo_runtime::media::preferences
