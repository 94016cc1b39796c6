// The portable reasoning preference ("低" / "中" / "高") and what it becomes for
// each chat model on the account's model-gateway route.
//
// The capability table lists only verified controls; every other catalog model
// is "unsupported" and nothing is forwarded for it. Resolution fails closed: an
// unknown model or channel, an unsupported model or an agent that may not
// forward the options all give a configuration without options and a reason.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/records.h"

namespace pavo_runtime::core {

inline constexpr std::array<std::string_view, 3> LEVELS = {"低", "中", "高"};
inline constexpr std::string_view DEFAULT_LEVEL = "中";
inline constexpr std::string_view DEFAULT_CHANNEL = "pavo-sub2api";

// Native options in insertion order ("enable_thinking" first); values are
// scalars (bool, integer, text), so copying an OptionMap copies it whole.
using OptionMap = std::vector<std::pair<std::string, pavo_base::Value>>;
// Level -> options, levels in the order 低, 中, 高.
using LevelMap = std::vector<std::pair<std::string, OptionMap>>;

// A new Dict with the options in order.
pavo_base::Dict to_dict(const OptionMap& options);

struct ReasoningCapability {
    std::string model_id;
    std::string channel;
    std::string control_type; // "thinking_switch_and_budget", "reasoning_effort" or "unsupported"
    std::vector<std::string> supported_levels;
    LevelMap level_map;
    std::optional<std::string> fixed_level;
    bool allow_disable_thinking = false;
    std::string default_level = std::string(DEFAULT_LEVEL);
    std::vector<std::string> supported_agents = {"codex", "opencode", "hermes"};
    std::string note;

    // The options of one level, or nullptr.
    const OptionMap* options_for(std::string_view level) const;
};

// Every table record in insertion order (15 with the model catalog).
std::vector<ReasoningCapability> registered_capabilities();

// Builds a table for a given catalog (the program's table uses the model
// catalog); exposed so the construction rule can be checked for any catalog.
std::vector<ReasoningCapability> build_capability_table(std::span<const std::string> catalog_model_ids);

struct EffectiveReasoningConfig {
    std::string model_id;
    std::string channel;
    std::string agent_provider;
    std::string requested_level;
    std::optional<std::string> effective_level;
    std::string control_type;
    OptionMap actual_parameters;
    bool supported = false;
    bool fixed = false;
    std::string note;

    // "默认" when nothing is forwarded or the level is fixed, else the requested level.
    std::string display_value() const;
    // The message's record of it: the ten diagnostic fields (the forwarded
    // parameters a new map of their own).
    pavo_state::ReasoningDiagnostic diagnostic() const;
};

struct ReasoningPolicy {
    // A preference's text (trimmed) as one of LEVELS; anything else gives DEFAULT_LEVEL.
    static std::string normalize_requested(std::string_view level);
    // The table record for (trimmed model, trimmed channel or DEFAULT_CHANNEL);
    // an "unsupported" record when the pair is unknown.
    static ReasoningCapability capability(std::string_view model_id, std::string_view channel = DEFAULT_CHANNEL);
    static EffectiveReasoningConfig resolve(std::string_view model_id, std::string_view channel,
                                            std::string_view agent_provider, std::string_view requested_level);
};

} // namespace pavo_runtime::core
