// The user's chat model choice in the state: settled once where a document is
// taken, written by one edit, so every reader reads a catalogue id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

} // namespace pavo_state
