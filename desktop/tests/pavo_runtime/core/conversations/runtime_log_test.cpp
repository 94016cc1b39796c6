// Runtime diagnostics kept in the account's state.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_runtime/core/window_edit.h"
#include "testing/temp_env.h"
#include "tests/support/quiet_conversation_app.h"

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
        // A null case leaves the key out altogether, which tests a state that has never logged.
        if (!c.stored.is_null()) seed.set("runtime_logs", c.stored);
        const StateRef state = StateRef::adopt(std::move(seed));
        for (int i = 0; i < c.appended; ++i)
            pavo_runtime::core::append_runtime_log(state, "line " + std::to_string(i), 100.0 + i);
        const List logs = state.tree().at("runtime_logs").as_list();
        ASSERT_EQ(logs.size(), c.kept);
        EXPECT_EQ(logs[0].as_dict().get("text"), Value(c.first));
        const Dict& last = logs[logs.size() - 1].as_dict();
        EXPECT_EQ(last.get("text"), Value("line " + std::to_string(c.appended - 1)));
        EXPECT_DOUBLE_EQ(last.get("ts").as_double(), 100.0 + c.appended - 1);
    }
}

// The log writes to whatever target is installed: it asks for the state, appends the entry, then
// calls save. The three parts below cover a working save, a throwing save and no target.
TEST(RuntimeLog, ALineGoesToTheInstalledStateAndIsSavedAndAFailingSaveIsSwallowed) {
    const StateRef state = StateRef::make();
    int saves = 0;
    // The callbacks refer to this test's local variables and the target outlives the call, so it
    // has to be cleared before the test ends.
    pavo_runtime::core::set_runtime_log_target({.state = [&] { return state; }, .save = [&] { ++saves; }});
    pavo_runtime::core::runtime_log("Codex route prepared once: reason=test, model=m");
    ASSERT_TRUE(state.tree().at("runtime_logs").is_list());
    EXPECT_EQ(state.rows(&AccountState::runtime_logs).at(0).tree().get("text"),
              Value("Codex route prepared once: reason=test, model=m"));
    EXPECT_EQ(saves, 1);

    pavo_runtime::core::set_runtime_log_target(
        {.state = [&] { return state; }, .save = [] { throw std::runtime_error("disk full"); }});
    EXPECT_NO_THROW(pavo_runtime::core::runtime_log("second"));
    // The second entry is there although its save threw, so a failing disk costs the saved copy
    // but not the entry in memory.
    EXPECT_EQ(state.rows(&AccountState::runtime_logs).size(), 2u);

    // With an empty target the call is harmless and the earlier state is left alone, which is why
    // the count stays at two.
    pavo_runtime::core::set_runtime_log_target({});
    EXPECT_NO_THROW(pavo_runtime::core::runtime_log("no window"));
    EXPECT_EQ(state.rows(&AccountState::runtime_logs).size(), 2u);
}

namespace {

// A window whose saves go where the case says.
struct SavingWindow : test_support::QuietConversationApp {
    // Must be set before anything saves: calling an empty std::function throws, and a case would
    // then test that exception and not its own.
    std::function<void()> save;
    void save_state() override { save(); }
};

} // namespace

// The state file cannot be written (its folder is a file), or a save fails in
// a way of its own: the entry stays in the state, the caller goes on, and
// nothing but the line on standard output is said.
TEST(RuntimeLog, AnEntryThatCannotBeSavedIsKeptInTheStateWithoutAWord) {
    testing_support::TempDir dir;
    // The temporary stream closes at the end of this statement, so "account" exists as a plain
    // file and no folder of that name can be made.
    std::ofstream(dir / "account") << "a file where the state's folder should be";
    struct Case {
        const char* name;
        bool through_the_window; // the window's own edit, else the installed target
        std::function<void(const StateRef&)> save;
    };
    // Each kind of failure is tried on both routes. The thrown 42 does not derive from
    // std::exception, so a handler for that type alone would let it escape to the caller.
    const Case cases[] = {
        {"target, unwritable file", false,
         [&](const StateRef& s) {
             pavo_base::atomic_write_file(dir / "account" / "state.json", pavo_base::to_json(Value(s.tree())));
         }},
        {"target, a failure of another kind", false, [](const StateRef&) { throw 42; }},
        {"window, unwritable file", true,
         [&](const StateRef& s) {
             pavo_base::atomic_write_file(dir / "account" / "state.json", pavo_base::to_json(Value(s.tree())));
         }},
        {"window, a failure of another kind", true, [](const StateRef&) { throw 42; }},
    };
    for (const Case& c : cases) {
        SavingWindow window;
        window.save = [&] { c.save(window.state); };
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The window route applies the log line as an edit with its own time of 5.0, while the
        // other route goes through the globally installed target.
        if (c.through_the_window) {
            EXPECT_NO_THROW(
                pavo_runtime::core::apply_window_edit(window, pavo_runtime::core::LogLine{"turn ended", 5.0}))
                << c.name;
        } else {
            pavo_runtime::core::set_runtime_log_target(
                {.state = [&] { return StateRef(window.state); }, .save = [&] { window.save_state(); }});
            EXPECT_NO_THROW(pavo_runtime::core::runtime_log("turn ended")) << c.name;
            // The window is destroyed at the end of each round, so the target that refers to it is
            // removed first.
            pavo_runtime::core::set_runtime_log_target({});
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "") << c.name;
        // Only runtime_log echoes the line to standard output; an edit applied to the window stays
        // silent. Neither route mentions the failed save.
        EXPECT_EQ(out, c.through_the_window ? "" : "[pavo-runtime] turn ended\n") << c.name;
        ASSERT_EQ(window.state.rows(&AccountState::runtime_logs).size(), 1u) << c.name;
        EXPECT_EQ(window.state.rows(&AccountState::runtime_logs).at(0).tree().get("text"), Value("turn ended"));
    }
    // Confirms that the unwritable cases really did fail, as otherwise the test would prove
    // nothing about swallowed errors.
    EXPECT_FALSE(std::filesystem::exists(dir / "account" / "state.json"));
}
