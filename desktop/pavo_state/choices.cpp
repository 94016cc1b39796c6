#include "pavo_state/choices.h"

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"

namespace pavo_state {

std::optional<std::string> chosen_model(std::string_view value) {
    const std::string_view raw = pavo_base::strip(value);
    const bool known = pavo_model_catalog::is_supported_model(raw) ||
                       pavo_model_catalog::lookup(pavo_model_catalog::MODEL_ALIASES, raw).has_value();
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

} // namespace pavo_state
