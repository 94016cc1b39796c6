// The control row's selectors: the reasoning level, the model and the agent,
// shown as the state holds them, and the reasoning menu kept to what the
// chosen model and agent allow.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_app/composer/composer.h"
#include "pavo_app/composer/composer_look.h"
#include "pavo_app/look/internal.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_state/choices.h"
#include "pavo_state/refs.h"
#include "pavo_ui/palette.h"

using pavo_state::AccountState;
using pavo_state::StateRef;

namespace palette = pavo_ui::palette;

namespace pavo_app::composer {
using pavo_app::look::S;

namespace {

// The agent menu offers the agents' display names, in their order.
constexpr std::array<std::string_view, 3> AGENT_OPTIONS{
    pavo_state::AGENT_DISPLAY[0].second, pavo_state::AGENT_DISPLAY[1].second, pavo_state::AGENT_DISPLAY[2].second};
// A reference, not a copy, so the menu offers the same levels in the same order as the state's own
// list. The type fixes their number at three; a change there stops this from compiling.
constexpr const std::array<std::string_view, 3>& THINKING_OPTIONS = pavo_state::REASONING_LEVELS;

// Copies the fixed views into the owned strings that the menus' "values" option takes.
template <std::size_t N>
std::vector<std::string> to_vector(const std::array<std::string_view, N>& a) {
    return {a.begin(), a.end()};
}

} // namespace

// The reasoning, model and agent selectors, showing the choices as settled:
// the agent and level where the composer is built, the model where the
// document was taken. The drawing writes nothing.
void Composer::build_selectors(ctk::CTkFrame& card, const pavo_state::ComposerChoices& choices) {
    // These refer into choices and are used only during this call; the menu commands capture only
    // this, so choices need not outlive the build.
    const std::string& agent = choices.agent;
    const std::string& level = choices.reasoning_level;
    // The stored model is normalised with the settled agent in view, and the result is only shown,
    // not stored.
    const std::string model = normalize_model(services_.state().text(&AccountState::active_model), agent);
    // Returns the shared options, so the three menus differ only in values, width and command.
    auto menu_options = [](std::vector<std::string> values, int width, ctk::ValueCommand command) {
        return ctk::Options{{"values", std::move(values)},
                            {"width", width},
                            {"height", 30},
                            {"fg_color", S(look::CARD3)},
                            {"button_color", S(look::CARD3)},
                            {"button_hover_color", S(look::CARD4)},
                            {"dropdown_fg_color", S(look::CARD2)},
                            {"text_color", S(look::TEXT2)},
                            {"font", palette::font(13)},
                            {"dropdown_font", palette::font(13)},
                            {"command", std::move(command)}};
    };
    thinking_menu_ = ctk::CTkOptionMenu::create(
        card, menu_options(to_vector(THINKING_OPTIONS), 78,
                           ctk::ValueCommand([this](const std::string& v) { thinking_changed(v); })));
    // All levels are listed at this point. refresh_reasoning_selector is what narrows the menu to
    // a single disabled entry when the model and agent leave no choice.
    thinking_menu_->set(level);
    thinking_menu_->grid({{"row", 2}, {"column", 3}, {"padx", 4}, {"pady", ctk::Pad{0, 10}}, {"sticky", "e"}});
    std::vector<std::string> models(pavo_model_catalog::MODEL_OPTIONS.begin(), pavo_model_catalog::MODEL_OPTIONS.end());
    model_menu_ =
        ctk::CTkOptionMenu::create(card, menu_options(models, 178, ctk::ValueCommand([this](const std::string& v) {
                                                          // The action goes first because the refresh below
                                                          // reads the model from the state, not from v; in the
                                                          // other order it would judge the levels by the
                                                          // previous model.
                                                          if (actions_.model_changed) actions_.model_changed(v);
                                                          refresh_reasoning_selector();
                                                      })));
    model_menu_->set(model);
    model_menu_->grid({{"row", 2}, {"column", 4}, {"padx", 4}, {"pady", ctk::Pad{0, 10}}, {"sticky", "e"}});
    agent_menu_ = ctk::CTkOptionMenu::create(
        card, menu_options(to_vector(AGENT_OPTIONS), 126,
                           ctk::ValueCommand([this](const std::string& v) { agent_changed(v); })));
    agent_menu_->set(agent);
    agent_menu_->grid({{"row", 2}, {"column", 5}, {"padx", 4}, {"pady", ctk::Pad{0, 10}}, {"sticky", "e"}});
}

// Passes the picked display name on and redraws nothing itself; refresh_agent_controls is what
// sets the menus to a given agent and model.
void Composer::agent_changed(const std::string& value) {
    if (actions_.agent_changed) actions_.agent_changed(value);
}

// Shows the given agent and model without calling the change actions. Each menu is checked for
// null and for a widget already destroyed, so a call without a standing composer is harmless. The
// reasoning menu is then worked out from the state, so the state must already hold the new choice.
void Composer::refresh_agent_controls(const std::string& display_name, const std::string& model_id) {
    if (agent_menu_ && agent_menu_->exists()) agent_menu_->set(display_name);
    if (model_menu_ && model_menu_->exists()) model_menu_->set(model_id);
    refresh_reasoning_selector();
}

// ---- reasoning ----

void Composer::thinking_changed(const std::string& value) {
    // Normalised before it is stored, so the state gets a level the policy knows and not the raw
    // menu text.
    const std::string level = pavo_runtime::core::ReasoningPolicy::normalize_requested(value);
    { pavo_state::choose_reasoning_level(services_.state(), level); }
    // A failed save doesn't undo the choice: the error is dropped and the menu is still refreshed
    // from the state.
    try {
        services_.save();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the level holds in the state and the next save writes it");
    }
    refresh_reasoning_selector();
}

// Reads the choices from the state, asks the policy what they allow, and sets the menu to match.
// It writes nothing to the state. The plain build creates no reasoning menu, which the null check
// allows for.
void Composer::refresh_reasoning_selector() {
    if (!thinking_menu_) return;
    std::string model, agent;
    std::string requested;
    {
        // The values are copied inside this block, so the StateRef is gone before the policy and
        // the widget are used.
        const StateRef state = services_.state();
        model = normalize_model(state.text(&AccountState::active_model));
        agent = state.text(&AccountState::active_agent);
        requested = pavo_state::chosen_reasoning_level(state);
    }
    // The policy is asked with a trimmed, lower-case agent name: an empty agent becomes "codex",
    // and "OpenCode" becomes "opencode".
    if (agent.empty()) agent = "Codex";
    agent = pavo_base::lower(pavo_base::strip(agent));
    const std::string level = pavo_runtime::core::ReasoningPolicy::normalize_requested(requested);
    const auto config =
        pavo_runtime::core::ReasoningPolicy::resolve(model, pavo_runtime::core::DEFAULT_CHANNEL, agent, level);
    try {
        if (!thinking_menu_->exists()) return;
        // The full list is offered only when reasoning is supported and its level is not fixed.
        // Either condition failing leads to the disabled menu below.
        if (config.supported && !config.fixed) {
            // Values, state and width are all set again, since an earlier refresh may have left
            // the menu disabled with a single entry.
            thinking_menu_->configure({{"values", to_vector(THINKING_OPTIONS)}, {"state", "normal"}, {"width", 78}});
            thinking_menu_->set(level);
        } else {
            // The requested level is left alone in the state, so it shows again once a model and
            // agent that allow a choice are picked.
            const std::string shown = config.display_value();
            thinking_menu_->configure(
                {{"values", std::vector<std::string>{shown}}, {"state", "disabled"}, {"width", 78}});
            // Set separately from the values, so that the text of the previous choice doesn't stay
            // on the disabled menu.
            thinking_menu_->set(shown);
        }
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a menu that went with its composer has nothing to show");
    }
}

} // namespace pavo_app::composer
