// The media model catalog and the user's media choice kept in the application
// state.
//
// The catalog is constant: three kinds ("video", "music", "image", always walked
// in this order), the selectable models of each, their labels, the parameters
// each model accepts with their allowed values (the first is the fallback), and
// the defaults. The selection lives under "media_models" and
// "media_parameters" of the application state and is repaired on every access:
// the reading operations rewrite both keys too, so they run where the state is
// written: on the window thread (a worker is handed the choice it needs).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::media::preferences {

inline constexpr std::array<std::string_view, 3> MEDIA_KINDS = {"video", "music", "image"};

inline constexpr std::string_view AGNES_VIDEO_MODEL = "agnes-video-2.5-flash";
inline constexpr std::string_view SEEDANCE_25_MODEL = "doubao-seedance-2-5-260628";
inline constexpr std::string_view SEEDANCE_2_MODEL = "doubao-seedance-2-0-260128";
inline constexpr std::string_view SEEDANCE_2_FAST_MODEL = "doubao-seedance-2-0-fast-260128";
inline constexpr std::string_view KLING_V3_MODEL = "kling/kling-v3-video-generation";
inline constexpr std::string_view KLING_V3_OMNI_MODEL = "kling/kling-v3-omni-video-generation";
inline constexpr std::string_view MUSIC_GL_CLIP_MODEL = "tencent-gl-music-3.0-clip";
inline constexpr std::string_view MUSIC_GL_PRO_MODEL = "tencent-gl-music-3.0-pro";
inline constexpr std::string_view MUSIC_MINIMAX_26_MODEL = "tencent-minimax-music-2.6";
inline constexpr std::string_view MUSIC_MINIMAX_30_MODEL = "tencent-minimax-music-3.0";
inline constexpr std::string_view AGNES_IMAGE_MODEL = "agnes-image-2.5-flash";
inline constexpr std::string_view IMAGE_MODEL = "doubao-seedream-5-0-260128";
inline constexpr std::string_view IMAGE_PRO_MODEL = "doubao-seedream-5-0-pro-260628";
// Routes of the image generation; never selectable.
inline constexpr std::string_view IMAGE_PRO_STANDARD_ROUTE_MODEL = "pavo-seedream-5-pro-standard";
inline constexpr std::string_view IMAGE_PRO_HD_ROUTE_MODEL = "pavo-seedream-5-pro-hd";

using TextList = std::vector<std::string_view>;
using TextPairs = std::vector<std::pair<std::string_view, std::string_view>>;
// Parameter name -> allowed values, in catalog order.
using ParameterTable = std::vector<std::pair<std::string_view, TextList>>;
// Model -> its parameters.
using ModelParameters = std::vector<std::pair<std::string_view, ParameterTable>>;

extern const TextList IMAGE_ASPECT_RATIOS;
extern const TextList SEEDANCE_2_ASPECT_RATIOS;
// Kind -> selectable models, in menu order.
extern const std::vector<std::pair<std::string_view, TextList>> MEDIA_MODEL_OPTIONS;
// Model -> label (13 entries).
extern const TextPairs MEDIA_MODEL_DISPLAY_NAMES;
// Kind -> default model; its keys are the valid kinds.
extern const TextPairs DEFAULT_MEDIA_MODELS;
// Kind -> model -> parameter -> allowed values.
extern const std::vector<std::pair<std::string_view, ModelParameters>> MEDIA_MODEL_PARAMETER_OPTIONS;
// Kind -> parameter -> default value.
extern const std::vector<std::pair<std::string_view, TextPairs>> DEFAULT_MEDIA_PARAMETERS;
// Kind -> parameters chosen per task, never stored.
extern const std::vector<std::pair<std::string_view, TextList>> TASK_SCOPED_MEDIA_PARAMETERS;
// Parameter value -> label.
extern const TextPairs MEDIA_PARAMETER_DISPLAY_NAMES;

// The label of a model or parameter value; empty when it has none.
std::string_view media_model_display_name(std::string_view model);
// The parameters of the kind's model with their allowed values, in catalog
// order; nullptr for a kind or model the catalog lacks (no trimming, no case
// folding).
const ParameterTable* media_parameter_table(std::string_view kind, std::string_view model);
// The allowed values of one parameter of the kind's model; nullptr when the
// catalog lacks the kind, the model or the parameter.
const TextList* media_parameter_values(std::string_view kind, std::string_view model, std::string_view name);
// The same table as a new mapping parameter -> List of allowed values (the
// form the menus and the media tools' answers show); empty where
// media_parameter_table has none.
pavo_base::Dict media_parameter_options(std::string_view kind, std::string_view model);

// Parameter name -> chosen value of one kind.
using ParameterChoice = std::map<std::string, std::string, std::less<>>;

// The selection operations. `app_state` may be an empty handle: it counts as
// a fresh empty state that is dropped. A kind is trimmed and case-folded, a
// model, name and value trimmed. Refused arguments throw
// pavo_base::ArgumentError. The normalize_* forms return the stored maps
// (kind -> model, kind -> parameter -> value) as they are now stored.
pavo_base::Dict normalize_media_models(pavo_state::StateRef app_state);
std::string selected_media_model(pavo_state::StateRef app_state, std::string_view kind);
std::string set_media_model(pavo_state::StateRef app_state, std::string_view kind, std::string_view model_id);
pavo_base::Dict normalize_media_parameters(pavo_state::StateRef app_state);
ParameterChoice selected_media_parameters(pavo_state::StateRef app_state, std::string_view kind);
std::string set_media_parameter(pavo_state::StateRef app_state, std::string_view kind, std::string_view name,
                                std::string_view value);

// The model selection of the first saved state file that holds a JSON object
// (see state_candidates), normalised; the defaults when none does. Writes nothing.
pavo_base::Dict load_persisted_media_models();
// "pavo_shell_state.json" in the data folder's settings folder, then in the
// program folder.
std::vector<std::filesystem::path> state_candidates();

// "WIDTHxHEIGHT" for a quality ("1K" .. "4K", else "2K") and a "W:H" ratio
// (empty: 16:9; unreadable, or without ":", falls back to 16:9); sides snap
// to 8 pixels (halves to even) within 512..4096.
std::string image_size_for(std::string_view quality, std::string_view aspect_ratio);

} // namespace pavo_runtime::media::preferences
