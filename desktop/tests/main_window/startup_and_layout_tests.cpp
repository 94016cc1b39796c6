// Start-up steps before the window and the layout rules that need no display.
#include <gtest/gtest.h>

#include <unistd.h>

#include "pavo_app/window/layout_rules.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/json.h"
#include "pavo_state/refs.h"
#include "testing/temp_env.h"

using namespace pavo_app;
using pavo_app::main_window::AuxiliaryTasks, pavo_app::main_window::GuiStaError,
    pavo_app::main_window::initialize_gui_sta, pavo_app::main_window::run_compiled_subprocess,
    pavo_app::main_window::should_run_update_guard, pavo_app::main_window::smoke_test_delay;
using pavo_app::window::geometry_text, pavo_app::window::initial_placement, pavo_app::window::Placement,
    pavo_app::window::reveal_check, pavo_app::window::RevealDecision, pavo_app::window::RevealState,
    pavo_app::window::session_row_title, pavo_app::window::spinner_background, pavo_app::window::spinner_phase,
    pavo_app::window::spinner_spokes;
using testing_support::TempDir, testing_support::write_file;

// The placement is width, height, x, y: the 1340 by 880 default is cut to the work area where that
// is smaller, then centred in it. The last two arguments are the size of the whole screen.
TEST(InitialPlacement, CentresTheDefaultSizeCappedByTheWorkArea) {
    struct Case {
        platform_window::Rect work;
        Placement expect;
        const char* text;
    };
    // On a work area of 1920 by 1040, x is (1920 - 1340) / 2 = 290 and y is (1040 - 880) / 2 = 80.
    // A monitor to the left shifts x to -1920 + 290 = -1630. An empty work area falls back to the
    // screen of 1080 lines, so y becomes (1080 - 880) / 2 = 100.
    for (const Case& c : {Case{{0, 0, 1920, 1040}, {1340, 880, 290, 80}, "1340x880+290+80"},
                          Case{{0, 40, 1200, 700}, {1200, 700, 0, 40}, "1200x700+0+40"},
                          Case{{-1920, 0, 1920, 1040}, {1340, 880, -1630, 80}, "1340x880+-1630+80"},
                          Case{{0, 0, 0, 0}, {1340, 880, 290, 100}, "1340x880+290+100"}}) {
        Placement p = initial_placement(c.work, 1920, 1080);
        EXPECT_EQ(p, c.expect) << c.text;
        // A negative offset keeps its plus sign, as in "+-1630": Tk reads a bare "-1630" as a
        // distance from the right edge of the screen.
        EXPECT_EQ(geometry_text(p), c.text);
    }
}

// Each loop counts the CheckAgain answers, and the call that reveals ends the loop uncounted,
// hence the + 1 in the expectations.
TEST(RevealCheck, StableLayoutRevealsAtTheThirdCheckAndAChangingOneAtTheTenth) {
    RevealState stable;
    int checks = 0;
    while (reveal_check(stable, "1340/264/1076", false) == RevealDecision::CheckAgain) ++checks;
    EXPECT_EQ(checks + 1, 3);

    RevealState changing;
    // The signature is the counter itself, so no two checks in a row agree and it takes the limit
    // of ten to end the wait.
    checks = 0;
    while (reveal_check(changing, std::to_string(checks), false) == RevealDecision::CheckAgain) ++checks;
    EXPECT_EQ(checks + 1, 10);

    RevealState failing; // a signature that cannot be read never counts as stable
    checks = 0;
    while (reveal_check(failing, std::nullopt, false) == RevealDecision::CheckAgain) ++checks;
    EXPECT_EQ(checks + 1, 10);

    RevealState pending; // a pending chat layout refresh holds the reveal back
    checks = 0;
    while (reveal_check(pending, "same", checks < 5) == RevealDecision::CheckAgain) ++checks;
    // Checks one to five are held back and the sixth reveals at once: the equal signatures seen
    // while the refresh was pending already count towards stability.
    EXPECT_EQ(checks + 1, 6);
    EXPECT_TRUE(pending.revealed);
}

// Up to 15 code points are shown whole; a longer title keeps its first 14 and gets "…", so the
// result is again 15 long. Counting bytes would cut Chinese text far too early, at three bytes a
// character.
TEST(SessionRowTitle, CutsLongTitlesByCodePoints) {
    struct Case {
        pavo_base::Value title;
        const char* shown;
    };
    // Blanks at the ends go before the counting. An empty title and a null one give the name of a
    // new task, and a number is shown as its text.
    for (const Case& c : {Case{"  短标题  ", "短标题"}, Case{"", "新建任务"}, Case{nullptr, "新建任务"},
                          Case{"一二三四五六七八九十一二三四五", "一二三四五六七八九十一二三四五"},
                          Case{"一二三四五六七八九十一二三四五六", "一二三四五六七八九十一二三四…"},
                          Case{"abcdefghijklmnopq", "abcdefghijklmn…"}, Case{42, "42"}})
        // The title as a conversation stored it, read as the sidebar reads it.
        EXPECT_EQ(session_row_title(pavo_state::ConversationRef(pavo_base::Dict{{"title", c.title}})
                                        .text(&pavo_state::Conversation::title)),
                  c.shown)
            << pavo_base::to_repr(c.title);
}

// The colour for false is the one the shell's GUI test reads from the screen for the sidebar, so a
// change of palette has to reach both.
TEST(SpinnerBackground, MatchesTheColourBehindTheRow) {
    EXPECT_EQ(spinner_background(true), "#37373A");
    EXPECT_EQ(spinner_background(false), "#2B2B2D");
}

// One turn takes 0.8 seconds in 12 steps: 0.07 s is 0.07 / 0.8 * 12 = 1.05, phase 1, and 0.79 s
// gives 11.85, phase 11. The phase follows from the time alone, so late or skipped frames do not
// slow the turn.
TEST(Spinner, TwelveSpokesDarkestAtThePhaseTurningClockwiseOnTheClock) {
    struct Case {
        double seconds;
        int phase;
    };
    for (const Case& c : {Case{0.0, 0}, Case{0.07, 1}, Case{0.8, 0}, Case{0.79, 11}, Case{1000.0, 0}, Case{1000.2, 3}})
        EXPECT_EQ(spinner_phase(c.seconds), c.phase) << c.seconds;
    // The spoke at the phase is darkest, the next one a shade lighter, and the one just before it
    // the lightest. Phases 0 and 11 test the wrap at both ends of the ring.
    for (int p : {0, 5, 11}) {
        auto spokes = spinner_spokes(p);
        EXPECT_EQ(spokes[static_cast<size_t>(p)].colour, "#484848");
        EXPECT_EQ(spokes[static_cast<size_t>((p + 1) % 12)].colour, "#525252");
        EXPECT_EQ(spokes[static_cast<size_t>((p + 11) % 12)].colour, "#b6b6b6");
    }
    // The numbers fit a centre at (9, 9) with spokes from 5 to 7 away from it: up ends at y = 9 -
    // 7 = 2, right at x = 9 + 7 = 16. Three steps of 30 degrees make the quarter turn.
    auto up = spinner_spokes(0)[0], right = spinner_spokes(0)[3];
    EXPECT_NEAR(up.x0, 9, 1e-9);
    EXPECT_NEAR(up.y0, 4, 1e-9); // index 0 points straight up
    EXPECT_NEAR(up.y1, 2, 1e-9);
    EXPECT_NEAR(right.x1, 16, 1e-9); // index 3: clockwise, to the right
}

// Text that is no whole number gives no delay at all, while a number below the floor, negative
// ones included, is raised to 250.
TEST(SmokeTestDelay, ReadsTrimmedDecimalIntegersWithAFloorOf250) {
    EXPECT_EQ(smoke_test_delay(nullptr), std::nullopt);
    EXPECT_EQ(smoke_test_delay(""), std::nullopt);
    EXPECT_EQ(smoke_test_delay(" 300 "), 300);
    EXPECT_EQ(smoke_test_delay("10"), 250);
    EXPECT_EQ(smoke_test_delay("-5"), 250);
    EXPECT_EQ(smoke_test_delay("1.5"), std::nullopt);
    EXPECT_EQ(smoke_test_delay("soon"), std::nullopt);
}

// The name must stand in the argument exactly as listed; other capitals or a folder in front leave
// the guard on. The dispatch tested below is wider and accepts both.
TEST(UpdateGuard, AuxiliaryTaskNamesSkipItOnlyOnExactMatch) {
    EXPECT_TRUE(should_run_update_guard({"pavo"}));
    EXPECT_FALSE(should_run_update_guard({"pavo", "pavo_media_worker.py"}));
    EXPECT_FALSE(should_run_update_guard({"pavo", "pavo_media_mcp_server.py"}));
    EXPECT_FALSE(should_run_update_guard({"pavo", "hermes-download-gateway"}));
    EXPECT_TRUE(should_run_update_guard({"pavo", "PAVO_MEDIA_WORKER.PY"}));
    EXPECT_TRUE(should_run_update_guard({"pavo", "/x/pavo_media_worker.py"}));
}

TEST(GuiSta, AFailingInitializerStopsStartUpWithTheResultCode) {
    try {
        // The code has its top bit set, so going through int makes it negative, and a 64-bit long
        // extends the sign. The message must still show just the low 32 bits.
        initialize_gui_sta([] { return static_cast<long>(static_cast<int>(0x8001010E)); });
        ADD_FAILURE() << "no error";
    } catch (const GuiStaError& e) {
        EXPECT_STREQ(e.what(), "Pavo GUI STA initialization failed: 0x8001010E");
    }
    EXPECT_NO_THROW(initialize_gui_sta([] { return 0L; }));
    EXPECT_NO_THROW(initialize_gui_sta());
}

// The task gets the arguments without its own name, and its return value is passed on as the exit
// code. No value means that the arguments name no task.
TEST(AuxiliaryDispatch, RunsARegisteredTaskWithItsOwnArgumentsInEveryBuild) {
    std::vector<std::string> seen;
    const AuxiliaryTasks tasks{{"pavo_media_worker.py", [&](const std::vector<std::string>& argv) {
                                    seen = argv;
                                    return 7;
                                }}};
    std::vector<std::string> argv{"pavo", "/x/PAVO_MEDIA_WORKER.PY", "--task-id", "t1"};
    EXPECT_EQ(run_compiled_subprocess(argv, tasks), 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"pavo", "--task-id", "t1"}));
    EXPECT_EQ(run_compiled_subprocess({"pavo", "other.py"}, tasks), std::nullopt);
    // Just the last part of the path is compared, so a task's name used as a folder does not
    // count.
    EXPECT_EQ(run_compiled_subprocess({"pavo", "/x/pavo_media_mcp_server.py/other"}, tasks), std::nullopt);
    EXPECT_EQ(run_compiled_subprocess({"pavo"}, tasks), std::nullopt);
    // A media task named without its ".py" is refused, never the window.
    for (const char* bare : {"pavo_media_worker", "pavo_media_mcp_server", "/x/PAVO_MEDIA_WORKER"}) {
        // Emptied for each name, so that arguments left from an earlier run cannot be taken for a
        // new call of the task.
        seen.clear();
        EXPECT_EQ(run_compiled_subprocess({"pavo", bare, "--task-id", "t1"}, tasks), 2) << bare;
        EXPECT_TRUE(seen.empty()) << bare;
    }
    // A task that is not part of this build ends with a clear message, also
    // when named by the path a source run's agents are given.
    EXPECT_EQ(run_compiled_subprocess({"pavo", "pavo_media_mcp_server.py"}, tasks), 2);
    EXPECT_EQ(run_compiled_subprocess({"pavo", "/src/desktop/pavo_media_mcp_server.py"}, tasks), 2);
}
