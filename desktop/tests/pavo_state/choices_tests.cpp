// The model choice as the window holds it: a document's stored choice settled
// to the catalogue's id as it is taken, and the one edit that writes a choice,
// refusing a name no agent runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_state/choices.h"

using pavo_base::Dict;
using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::StateRef;

namespace {

const std::string kDefault(pavo_model_catalog::DEFAULT_MODEL);

// The state's keys in their stored order.
std::vector<std::string> keys_of(const StateRef& state) {
    return state.tree().keys();
}

} // namespace

TEST(StateModelChoice, ALoadedChoiceIsSettledToTheCatalogueIdInItsPlace) {
    struct Case {
        std::optional<Value> stored; // none: the file has no choice
        std::string settled;
    };
    const std::vector<Case> cases{
        {std::nullopt, kDefault},
        {Value(), kDefault},
        {"", kDefault},
        {"   ", kDefault},
        {"gpt-9", kDefault},
        {"kimi", kDefault},
        {7, kDefault},
        {"DeepSeek", kDefault},
        {"GLM-5.2", "glm-5.3"},
        {"Kimi", "kimi-k2.6"},
        {" kimi-k3 ", "kimi-k3"},
        {"kimi-k3", "kimi-k3"},
        {"doubao-seed-2-1-turbo", "doubao-seed-2-1-turbo-260628"},
    };
    for (const Case& c : cases) {
        Dict stored{{"workspace_name", "Pavo"}};
        if (c.stored) stored.set("active_model", *c.stored);
        stored.set("active_agent", "Hermes");
        StateRef state(stored);
        pavo_state::settle_model_choice(state);
        const std::string shown = c.stored ? pavo_base::to_repr(*c.stored) : "no choice";
        EXPECT_EQ(state.text(&AccountState::active_model), c.settled) << shown;
        const std::vector<std::string> order =
            !c.stored ? std::vector<std::string>{"workspace_name", "active_agent", "active_model"}
                      : std::vector<std::string>{"workspace_name", "active_model", "active_agent"};
        EXPECT_EQ(keys_of(state), order) << "a stored choice keeps its place: " << shown;
    }
}

TEST(StateModelChoice, AChoiceIsWrittenAsTheCatalogueIdAndANameNoAgentRunsIsRefused) {
    struct Case {
        std::string chosen;
        bool taken;
        std::string held; // the state's choice after the edit
    };
    const std::vector<Case> cases{
        {"glm-5.3", true, "glm-5.3"}, {" Kimi ", true, "kimi-k2.6"},
        {"GLM-5.2", true, "glm-5.3"}, {"", true, kDefault},
        {"  ", true, kDefault},       {"gpt-9", false, "kimi-k3"},
        {"kimi", false, "kimi-k3"},   {"kimi-k3 beta", false, "kimi-k3"},
    };
    for (const Case& c : cases) {
        StateRef state(Dict{{"active_model", "kimi-k3"}, {"active_mode", "agent"}});
        EXPECT_EQ(pavo_state::choose_model(state, c.chosen), c.taken) << c.chosen;
        EXPECT_EQ(state.text(&AccountState::active_model), c.held) << c.chosen;
        EXPECT_EQ(pavo_state::chosen_model(c.chosen), c.taken ? std::optional<std::string>(c.held) : std::nullopt)
            << c.chosen;
    }
}

// The stored agent is settled to the display name of the agent an id or a
// display name names, in any case; anything else is Codex. A choice is
// written the same way.
TEST(StateAgentChoice, AStoredOrChosenAgentIsWrittenAsItsDisplayName) {
    struct Case {
        std::optional<Value> stored; // none: the file has no choice
        std::string settled;
    };
    const std::vector<Case> cases{
        {std::nullopt, "Codex"},    {"", "Codex"},
        {"Hermes", "Hermes"},       {"hermes", "Hermes"},
        {" OPENCODE ", "OpenCode"}, {"opencode", "OpenCode"},
        {"Claude", "Codex"},        {7, "Codex"},
    };
    for (const Case& c : cases) {
        Dict stored{{"workspace_name", "Pavo"}};
        if (c.stored) stored.set("active_agent", *c.stored);
        StateRef state(stored);
        pavo_state::settle_agent_choice(state);
        const std::string shown = c.stored ? pavo_base::to_repr(*c.stored) : "no choice";
        EXPECT_EQ(state.text(&AccountState::active_agent), c.settled) << shown;
        Dict fresh{{"workspace_name", "Pavo"}};
        StateRef chosen(fresh);
        pavo_state::choose_agent(chosen, c.stored ? state.text(&AccountState::active_agent) : "");
        EXPECT_EQ(chosen.text(&AccountState::active_agent), c.settled) << shown;
    }
}

// The reasoning level is one fact under two keys: a choice writes both, and a
// reader takes the first, else the older one.
TEST(StateReasoningChoice, AChosenLevelIsWrittenUnderBothKeys) {
    Dict stored{{"workspace_name", "Pavo"}, {"thinking_depth", "高"}};
    StateRef state(stored);
    EXPECT_EQ(pavo_state::chosen_reasoning_level(state), "高");
    pavo_state::choose_reasoning_level(state, "低");
    EXPECT_EQ(state.text(&AccountState::requested_reasoning_level), "低");
    EXPECT_EQ(state.text(&AccountState::thinking_depth), "低");
    EXPECT_EQ(pavo_state::chosen_reasoning_level(state), "低");
    Dict empty{{"workspace_name", "Pavo"}};
    EXPECT_EQ(pavo_state::chosen_reasoning_level(StateRef(empty)), "");
}

// Where the composer is built, the stored agent and level are settled to what
// its menus offer and written back once; an unset agent stays unset.
TEST(StateComposerChoices, TheAgentAndLevelAreSettledToWhatTheMenusOffer) {
    struct Case {
        std::optional<Value> agent, requested, older; // none: the key is unset
        std::string shown_agent;
        std::optional<std::string> stored_agent;
        std::string level;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt, "Codex", std::nullopt, "中"},
        {"", "", "", "Codex", "", "中"},
        {"hermes", "", "高", "Hermes", "Hermes", "高"},
        {" OPENCODE ", "max", "低", "OpenCode", "OpenCode", "中"},
        {"CODEX", "低", std::nullopt, "Codex", "Codex", "低"},
        {"Claude", std::nullopt, "medium", "Codex", "Codex", "中"},
        {7, " 高 ", std::nullopt, "Codex", "Codex", "中"},
        {"OpenCode", "中", "高", "OpenCode", "OpenCode", "中"},
    };
    for (const Case& c : cases) {
        Dict stored{{"workspace_name", "Pavo"}};
        if (c.agent) stored.set("active_agent", *c.agent);
        if (c.requested) stored.set("requested_reasoning_level", *c.requested);
        if (c.older) stored.set("thinking_depth", *c.older);
        const std::string shown = pavo_base::to_repr(Value(stored));
        StateRef state(stored);
        const pavo_state::ComposerChoices settled = pavo_state::settle_composer_choices(state);
        EXPECT_EQ(settled.agent, c.shown_agent) << shown;
        EXPECT_EQ(settled.reasoning_level, c.level) << shown;
        EXPECT_EQ(state.get(&AccountState::active_agent), c.stored_agent) << shown;
        EXPECT_EQ(state.text(&AccountState::requested_reasoning_level), c.level) << shown;
        EXPECT_EQ(state.text(&AccountState::thinking_depth), c.level) << shown;
    }
}
