// Runtime diagnostics kept in the account's state.
#include <gtest/gtest.h>

#include "pavo_runtime/core/runtime_log.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::StateRef;

TEST(RuntimeLog, KeepsTheLastEntriesAndReplacesAStoredValueOfTheWrongShape) {
    struct Case {
        Value stored;
        int appended;
        std::size_t kept;
        std::string first;
    };
    const Case cases[] = {
        {Value(), 1, 1, "line 0"},
        {Value("not a list"), 2, 2, "line 0"},
        {Value(List{Dict{{"ts", 1.0}, {"text", "older"}}}), 1, 2, "older"},
        {Value(), 301, 300, "line 1"},
        {Value(), 305, 300, "line 5"},
    };
    for (const Case& c : cases) {
        Dict seed;
        if (!c.stored.is_null()) seed.set("runtime_logs", c.stored);
        const StateRef state = StateRef::adopt(std::move(seed));
        for (int i = 0; i < c.appended; ++i)
            pavo_runtime::append_runtime_log(state, "line " + std::to_string(i), 100.0 + i);
        const List logs = state.tree().at("runtime_logs").as_list();
        ASSERT_EQ(logs.size(), c.kept);
        EXPECT_EQ(logs[0].as_dict().get("text"), Value(c.first));
        const Dict& last = logs[logs.size() - 1].as_dict();
        EXPECT_EQ(last.get("text"), Value("line " + std::to_string(c.appended - 1)));
        EXPECT_DOUBLE_EQ(last.get("ts").as_double(), 100.0 + c.appended - 1);
    }
}

TEST(RuntimeLog, ALineGoesToTheInstalledStateAndIsSavedAndAFailingSaveIsSwallowed) {
    const StateRef state = StateRef::make();
    int saves = 0;
    pavo_runtime::set_runtime_log_target({.state = [&] { return state; }, .save = [&] { ++saves; }});
    pavo_runtime::runtime_log("Codex route prepared once: reason=test, model=m");
    ASSERT_TRUE(state.tree().at("runtime_logs").is_list());
    EXPECT_EQ(state.rows(&AccountState::runtime_logs).at(0).tree().get("text"),
              Value("Codex route prepared once: reason=test, model=m"));
    EXPECT_EQ(saves, 1);

    pavo_runtime::set_runtime_log_target(
        {.state = [&] { return state; }, .save = [] { throw std::runtime_error("disk full"); }});
    EXPECT_NO_THROW(pavo_runtime::runtime_log("second"));
    EXPECT_EQ(state.rows(&AccountState::runtime_logs).size(), 2u);

    pavo_runtime::set_runtime_log_target({});
    EXPECT_NO_THROW(pavo_runtime::runtime_log("no window"));
    EXPECT_EQ(state.rows(&AccountState::runtime_logs).size(), 2u);
}
