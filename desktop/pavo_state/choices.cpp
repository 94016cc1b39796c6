/*
 * Brings the stored model, agent and reasoning level to values the program knows. The choose
 * functions write a new choice, while the settle functions read what is stored and write back its
 * settled form. Agents pass through two steps, any spelling to an id and the id to its display
 * name, and the display name is what gets stored.
 */
#include "pavo_state/choices.h"

#include <algorithm>

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"

namespace pavo_state {

std::optional<std::string> chosen_model(std::string_view value) {
    const std::string_view raw = pavo_base::strip(value);
    const bool known = pavo_model_catalog::is_supported_model(raw) ||
                       pavo_model_catalog::lookup(pavo_model_catalog::MODEL_ALIASES, raw).has_value();
    // Refused here because normalize_model, as settle_model_choice uses it, yields a model even
    // for an unknown name.
    if (!raw.empty() && !known) return std::nullopt;
    return pavo_model_catalog::normalize_model(raw);
}

void settle_model_choice(StateRef state) {
    state.set(&AccountState::active_model,
              pavo_model_catalog::normalize_model(state.text(&AccountState::active_model)));
}

bool choose_model(StateRef state, std::string_view value) {
    std::optional<std::string> model = chosen_model(value);
    if (!model) return false;
    state.set(&AccountState::active_model, std::move(*model));
    return true;
}

std::string normalize_agent(std::string_view name) {
    const std::string text = pavo_base::lower(pavo_base::strip(name));
    for (const auto& [id, display] : AGENT_DISPLAY)
        if (text == id) return std::string(id);
    // Runs after all ids have been tried, so an id wins over another row's display name.
    for (const auto& [id, display] : AGENT_DISPLAY)
        if (text == pavo_base::lower(display)) return std::string(id);
    return "codex";
}

// Matches the id exactly: "HERMES" gives "Codex", so outside text must go through normalize_agent
// first.
std::string agent_display_name(std::string_view agent_id) {
    for (const auto& [id, display] : AGENT_DISPLAY)
        if (id == agent_id) return std::string(display);
    return "Codex";
}

void choose_agent(StateRef state, std::string_view agent) {
    state.set(&AccountState::active_agent, agent_display_name(normalize_agent(agent)));
}

void settle_agent_choice(StateRef state) {
    const std::string stored = state.text(&AccountState::active_agent);
    choose_agent(state, stored);
}

std::string chosen_reasoning_level(const StateRef& state) {
    std::string level = state.text(&AccountState::requested_reasoning_level);
    if (level.empty()) level = state.text(&AccountState::thinking_depth);
    return level;
}

// Both keys change together; clearing only the first would let chosen_reasoning_level fall back to
// the old thinking_depth.
void choose_reasoning_level(StateRef state, std::string_view level) {
    state.set(&AccountState::requested_reasoning_level, std::string(level));
    state.set(&AccountState::thinking_depth, std::string(level));
}

ComposerChoices settle_composer_choices(StateRef state) {
    ComposerChoices settled;
    const std::string stored_agent = state.text(&AccountState::active_agent);
    settled.agent = agent_display_name(normalize_agent(stored_agent));
    // A stored "hermes" is rewritten as "Hermes", a stored "Hermes" needs no write, and an empty
    // one stays empty though "Codex" is returned.
    if (!stored_agent.empty() && stored_agent != settled.agent) choose_agent(state, settled.agent);
    const std::string level = chosen_reasoning_level(state);
    const bool offered = std::find(REASONING_LEVELS.begin(), REASONING_LEVELS.end(), level) != REASONING_LEVELS.end();
    settled.reasoning_level = offered ? level : std::string(DEFAULT_REASONING_LEVEL);
    // Written even when the level was already valid, as it may have come from thinking_depth
    // alone.
    choose_reasoning_level(state, settled.reasoning_level);
    return settled;
}

} // namespace pavo_state
