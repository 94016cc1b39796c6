// The user's chat model choice in the state: settled once where a document is
// taken, written by one edit, so every reader reads a catalogue id.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pavo_state/refs.h"

namespace pavo_state {

// The catalogue's id that a user's choice names (trimmed, an alias or older
// label mapped), the default model for an empty one; none for a name the
// catalogue does not hold, as no agent runs it.
std::optional<std::string> chosen_model(std::string_view value);

// Settles the stored model choice: what a file stored (an alias, an older
// label, an empty or unknown name, a value of another kind) becomes the
// catalogue's id it stands for, else the default model.
void settle_model_choice(StateRef state);

// Writes the user's model choice, settled; a name no agent runs is refused
// (false) and the state is left as it is.
bool choose_model(StateRef state, std::string_view value);

// Agent id -> display name, in menu order. The state keeps the display name;
// the runtime works with the id.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> AGENT_DISPLAY{{
    {"codex", "Codex"},
    {"opencode", "OpenCode"},
    {"hermes", "Hermes"},
}};

// An agent id from an id or a display name in any case; "codex" otherwise.
std::string normalize_agent(std::string_view name);
// The display name of an agent id; "Codex" for an unknown id.
std::string agent_display_name(std::string_view agent_id);

// Writes the user's agent choice: the display name of the agent an id or a
// display name (in any case) names, "Codex" for any other. The one writer of
// the stored agent.
void choose_agent(StateRef state, std::string_view agent);
// Settles the stored agent choice where a document is taken: what a file
// stored becomes the display name of the agent it names.
void settle_agent_choice(StateRef state);

// The reasoning level the user asked for: the stored level, else its older
// twin, "" when neither is set.
std::string chosen_reasoning_level(const StateRef& state);
// Writes the reasoning level the user asked for under both its keys, which
// hold one fact.
void choose_reasoning_level(StateRef state, std::string_view level);

// The reasoning levels a user chooses from, in menu order, and the one taken
// for anything else.
inline constexpr std::array<std::string_view, 3> REASONING_LEVELS{"低", "中", "高"};
inline constexpr std::string_view DEFAULT_REASONING_LEVEL = "中";

// The agent and reasoning level the composer shows, as settled in the state.
struct ComposerChoices {
    std::string agent;           // a display name of AGENT_DISPLAY
    std::string reasoning_level; // one of REASONING_LEVELS
};
// Settles the agent and reasoning level where the composer is built, each
// written at most once: a stored agent becomes the display name of the agent
// it names in any case (Codex for any other; an unset one stays unset and
// shows as Codex), and the level one of REASONING_LEVELS (the default for
// any other), stored under both its keys.
ComposerChoices settle_composer_choices(StateRef state);

} // namespace pavo_state
