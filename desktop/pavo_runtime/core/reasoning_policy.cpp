/*
 * Turns a requested reasoning level into the native options for one model on one channel. A table
 * of capability records is built on first use from fixed rows plus the model catalog. Resolving
 * looks up a record there, checks that the agent may forward its options and copies out those of
 * the chosen level. A refusal leaves the options empty and carries a note that says why.
 */
#include "pavo_runtime/core/reasoning_policy.h"

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"

namespace pavo_runtime::core {

namespace {

constexpr std::string_view kQwenNote = "Qwen thinking enabled; Codex uses Responses reasoning.effort.";
constexpr std::string_view kEffortNote =
    "Native reasoning is always enabled; Pavo maps low/medium/high to low/high/max.";
constexpr std::string_view kMimoNote =
    "MiMo Responses accepts native reasoning.effort. The current service treats all enabled effort levels "
    "equivalently, but Pavo preserves the selected value.";
constexpr std::string_view kKimiNote = "Kimi thinking stays enabled and Pavo forwards the selected native effort.";
constexpr std::string_view kDoubaoNote =
    "The current route publishes thinking mode but no verified three-level strength control.";
constexpr std::string_view kCatalogNote = "No verified manual reasoning control is registered yet.";
constexpr std::string_view kUnknownNote = "No verified reasoning capability is registered for this model/channel.";

// The integers pass through unchanged: budget(4096, 16384, 32768) gives 中 the options
// enable_thinking true and thinking_budget 16384.
LevelMap budget(std::int64_t low, std::int64_t medium, std::int64_t high) {
    auto level = [](std::int64_t b) { return OptionMap{{"enable_thinking", true}, {"thinking_budget", b}}; };
    return {{"低", level(low)}, {"中", level(medium)}, {"高", level(high)}};
}

LevelMap effort(std::string_view low, std::string_view medium, std::string_view high) {
    auto level = [](std::string_view e) { return OptionMap{{"enable_thinking", true}, {"reasoning_effort", e}}; };
    return {{"低", level(low)}, {"中", level(medium)}, {"高", level(high)}};
}

// Shifts the preference up the native scale: 中 is sent as "high" and 高 as "max", so "medium" is
// never sent for the models that use this map.
LevelMap shifted_effort() {
    return effort("low", "high", "max");
}
LevelMap mimo_effort() {
    return effort("low", "medium", "high");
}

ReasoningCapability unsupported(std::string model_id, std::string_view note) {
    ReasoningCapability c;
    c.model_id = std::move(model_id);
    c.channel = std::string(DEFAULT_CHANNEL);
    c.control_type = "unsupported";
    // A new record starts with the struct's three default agents, so an unsupported one has to
    // drop them. Its levels and level map are already empty.
    c.supported_agents.clear();
    c.note = std::string(note);
    return c;
}

// Agents and fixed level keep the struct's defaults, so a record made here accepts codex, opencode
// and hermes and follows the requested level.
ReasoningCapability controlled(std::string_view model_id, std::string_view control_type, LevelMap levels,
                               std::string_view note) {
    ReasoningCapability c;
    c.model_id = std::string(model_id);
    c.channel = std::string(DEFAULT_CHANNEL);
    c.control_type = std::string(control_type);
    c.supported_levels.assign(LEVELS.begin(), LEVELS.end());
    c.level_map = std::move(levels);
    c.note = std::string(note);
    return c;
}

// Insertion-ordered table keyed by (model, channel); setting an existing key
// keeps its place.
void put(std::vector<ReasoningCapability>& table, ReasoningCapability c) {
    for (auto& existing : table)
        if (existing.model_id == c.model_id && existing.channel == c.channel) {
            existing = std::move(c);
            return;
        }
    table.push_back(std::move(c));
}

// The static is initialised once even when several threads make the first call, and the table is
// const afterwards, so lookups need no lock.
const std::vector<ReasoningCapability>& capabilities() {
    static const std::vector<ReasoningCapability> table = [] {
        // The catalog is read once, in its order, while the table is built.
        const std::vector<std::string> ids(pavo_model_catalog::MODEL_OPTIONS.begin(),
                                           pavo_model_catalog::MODEL_OPTIONS.end());
        return build_capability_table(ids);
    }();
    return table;
}

} // namespace

pavo_base::Dict to_dict(const OptionMap& options) {
    pavo_base::Dict d;
    for (const auto& [key, value] : options) d.set(key, value);
    return d;
}

// The pointer refers into this record's own level_map, so it must not outlive the record. An
// unsupported record has an empty map and gives nullptr.
const OptionMap* ReasoningCapability::options_for(std::string_view level) const {
    for (const auto& [name, options] : level_map)
        if (name == level) return &options;
    return nullptr;
}

// The fixed rows go in before the catalog is walked, so a catalog id that matches one of them
// keeps its fixed record and its note.
std::vector<ReasoningCapability> build_capability_table(std::span<const std::string> catalog_model_ids) {
    std::vector<ReasoningCapability> table;
    for (std::string_view id : {"qwen3.8-max", "qwen3.8-flash"})
        put(table, controlled(id, "thinking_switch_and_budget", budget(4096, 16384, 32768), kQwenNote));
    for (std::string_view id : {"deepseek-v4-pro", "deepseek-flash", "glm-5.3", "glm-5.3-flash"})
        put(table, controlled(id, "reasoning_effort", shifted_effort(), kEffortNote));
    for (std::string_view id : {"mimo-v2.6-flash", "mimo-v2.6-pro", "mimo-v2.6-pro-ultraspeed"})
        put(table, controlled(id, "reasoning_effort", mimo_effort(), kMimoNote));
    for (std::string_view id : {"kimi-k2.6", "kimi-k2.7-code", "kimi-k3"})
        put(table, controlled(id, "reasoning_effort", shifted_effort(), kKimiNote));
    for (std::string_view id : {"doubao-seed-2-1-pro-260628", "doubao-seed-2-1-turbo-260628"})
        put(table, unsupported(std::string(id), kDoubaoNote));
    // Every catalog model is known to the table: one without a verified control
    // is "unsupported" by construction.
    for (const std::string& id : catalog_model_ids) {
        // The scan also sees rows added by earlier turns of this loop, so an id that the catalog
        // lists twice still gets a single record.
        bool present = false;
        for (const auto& c : table) present = present || (c.model_id == id && c.channel == DEFAULT_CHANNEL);
        if (!present) table.push_back(unsupported(id, kCatalogNote));
    }
    return table;
}

// Returns a copy, so a caller can reorder or edit the result without touching the shared table.
std::vector<ReasoningCapability> registered_capabilities() {
    return capabilities();
}

// For a supported configuration without a fixed level, requested_level and effective_level hold
// the same text, so either would do here.
std::string EffectiveReasoningConfig::display_value() const {
    return (!supported || fixed) ? std::string("默认") : requested_level;
}

pavo_state::ReasoningDiagnostic EffectiveReasoningConfig::diagnostic() const {
    pavo_state::ReasoningDiagnostic d;
    d.requested_reasoning_level = requested_level;
    d.effective_reasoning_level = effective_level; // null when nothing is forwarded
    d.model_id = model_id;
    d.provider = channel;
    d.agent_provider = agent_provider;
    d.control_type = control_type;
    d.actual_parameters = to_dict(actual_parameters);
    d.supported = supported;
    d.fixed = fixed;
    d.note = note;
    return d;
}

// The match after trimming is exact: " 高 " gives 高, while "high" or an empty text gives 中.
std::string ReasoningPolicy::normalize_requested(std::string_view level) {
    const std::string_view trimmed = pavo_base::strip(level);
    for (auto known : LEVELS)
        if (trimmed == known) return std::string(known);
    return std::string(DEFAULT_LEVEL);
}

ReasoningCapability ReasoningPolicy::capability(std::string_view model_id, std::string_view channel) {
    const std::string_view model = pavo_base::strip(model_id);
    // An empty channel means the default route. The comparison below is case-sensitive for both
    // the model and the channel.
    const std::string_view route = pavo_base::strip(channel.empty() ? DEFAULT_CHANNEL : channel);
    for (const auto& c : capabilities())
        if (c.model_id == model && c.channel == route) return c;
    return unsupported(std::string(model), kUnknownNote);
}

// For example, kimi-k3 on the default channel with agent " Codex " and level 高 gives effective
// level 高 and the options enable_thinking true and reasoning_effort "max". The configuration keeps
// the model and channel as they were passed; trimming applies only to the lookup.
EffectiveReasoningConfig ReasoningPolicy::resolve(std::string_view model_id, std::string_view channel,
                                                  std::string_view agent_provider, std::string_view requested_level) {
    EffectiveReasoningConfig config;
    config.model_id = std::string(model_id);
    config.channel = std::string(channel);
    config.agent_provider = pavo_base::lower(pavo_base::strip(agent_provider));
    config.requested_level = normalize_requested(requested_level);
    const ReasoningCapability cap = capability(model_id, channel);
    bool agent_allowed = false;
    for (const auto& a : cap.supported_agents) agent_allowed = agent_allowed || a == config.agent_provider;
    // An unsupported record has no agents and would fail the agent test too. Checking its type
    // first lets the record's own note explain the refusal instead of the message about the agent.
    if (cap.control_type == "unsupported" || !agent_allowed) {
        config.note = cap.control_type == "unsupported"
                          ? cap.note
                          : config.agent_provider + " cannot safely forward " + cap.control_type + " on this channel.";
        // effective_level and actual_parameters stay empty and supported stays false, which
        // display_value shows as 默认.
        config.control_type = "unsupported";
        return config;
    }
    // An empty fixed_level counts as none. The records built above set no fixed level, so for them
    // the requested level is used.
    const bool has_fixed = cap.fixed_level && !cap.fixed_level->empty();
    const std::string selected = has_fixed ? *cap.fixed_level : config.requested_level;
    // The requested level is one of LEVELS by now and controlled records map all three, so the
    // lookup finds options for them.
    if (const OptionMap* options = cap.options_for(selected)) config.actual_parameters = *options;
    config.effective_level = selected;
    config.control_type = cap.control_type;
    config.supported = true;
    config.fixed = has_fixed;
    config.note = cap.note;
    return config;
}

} // namespace pavo_runtime::core
