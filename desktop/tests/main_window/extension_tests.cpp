// The window's extension list: order, wrapping of slots, registered
// components, isolation of a failing install and once-per-process installs.
#include <gtest/gtest.h>

#include <stdexcept>

#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup.h"
#include "testing/temp_env.h"

using namespace pavo_app;
using pavo_app::main_window::App, pavo_app::main_window::Extension, pavo_app::main_window::install_extensions,
    pavo_app::main_window::ui_patches;
using pavo_app::window::LayeredSlot, pavo_app::window::WindowComponent, pavo_app::window::WindowExtensions;

namespace {

// Its build() does nothing, so the tests can register a component by name without a shell to build
// it in; neither App here is ever built.
struct Marker : WindowComponent {
    void build() override {}
};

// The TempHome has to be made before this call and outlive the App, because app_dir lies under it.
// The log swallows its lines; the install failure checked below is read from standard output
// instead.
App::Options quiet_options(const testing_support::TempHome& home) {
    App::Options o;
    o.paths = pavo_data::PavoDataPaths::defaults();
    o.app_dir = home.home() / "program";
    o.log = [](const std::string&) {};
    return o;
}

} // namespace

TEST(Extensions, InstallInOrderEachIsolatedAndOnlyOnce) {
    testing_support::TempHome home;
    App app(quiet_options(home));
    std::vector<std::string> calls;
    int installs = 0;
    // The order matters: the replacement comes before the wrapper so that the wrapper finds it in
    // the slot, and the failing entry stands between them to show that both sides of it still take
    // effect.
    const std::vector<Extension> list{{"test-replace-show-chat",
                                       [&](WindowExtensions& a) {
                                           // Counted before anything can throw, here and in the
                                           // other entries, so installs holds the attempts while
                                           // install_extensions returns the successes.
                                           ++installs;
                                           a.slots.show_chat = [&] { calls.push_back("replaced"); };
                                       }},
                                      {"test-broken",
                                       [&](WindowExtensions& a) {
                                           ++installs;
                                           a.slots.minimize = [] {}; // changed before failing: stays
                                           throw std::runtime_error("no such widget");
                                       }},
                                      {"test-wrap-show-chat",
                                       [&](WindowExtensions& a) {
                                           ++installs;
                                           // The init-capture copies the slot's present content
                                           // before the assignment replaces it. Captured by
                                           // reference, previous would be the wrapper itself and
                                           // the call would never end.
                                           a.slots.show_chat = [&, previous = a.slots.show_chat] {
                                               calls.push_back("wrapper");
                                               previous();
                                           };
                                       }},
                                      {"test-component", [&](WindowExtensions& a) {
                                           ++installs;
                                           EXPECT_TRUE(a.add_component("test-component", std::make_unique<Marker>()));
                                           // A refused duplicate returns false and does not throw,
                                           // so this extension still counts as installed.
                                           EXPECT_FALSE(a.add_component("test-component", std::make_unique<Marker>()))
                                               << "one per name";
                                       }}};

    // The exact comparison after the install also proves that the three successful extensions
    // print nothing.
    testing::internal::CaptureStdout();
    // Four entries less the one that throws gives 3.
    EXPECT_EQ(install_extensions(app.faces(), list), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[test-broken] install failed: no such widget\n");
    EXPECT_EQ(installs, 4) << "the failure did not stop the ones after it";

    app.extensions().slots.show_chat();
    EXPECT_EQ(calls, (std::vector<std::string>{"wrapper", "replaced"})) << "the later extension runs outside";
    EXPECT_NE(app.extensions().component("test-component"), nullptr);
    EXPECT_EQ(app.extensions().component("elsewhere"), nullptr);

    // The failed extension is not tried again either: installs stays at 4.
    EXPECT_EQ(install_extensions(app.faces(), list), 0) << "a second install on the same window does nothing";
    EXPECT_EQ(installs, 4);

    // Another window of the same process has the extensions as well, each
    // once: what one window installed is no other window's.
    App second(quiet_options(home));
    // Captured only to keep the expected failure line out of the test's own output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(install_extensions(second.faces(), list), 3);
    testing::internal::GetCapturedStdout();
    // 4 attempts for the first window plus 4 for this one, the failing entry again among them.
    EXPECT_EQ(installs, 8);
    EXPECT_NE(second.extensions().component("test-component"), nullptr);
    EXPECT_EQ(install_extensions(second.faces(), list), 0);
}

// A wrapped slot runs its layers from the last wrapped in, each around the
// ones before it; a layer that does not call its inner function ends the
// chain there, and setting the slot anew drops every layer.
TEST(Extensions, ALayeredSlotRunsTheLastWrappedLayerOutermost) {
    LayeredSlot slot;
    std::vector<std::string> calls;
    EXPECT_FALSE(slot) << "an empty slot";
    // Plain assignment sets the innermost function, which order() reports as "window".
    slot = [&] { calls.push_back("window"); };
    for (const char* name : {"first", "second"})
        slot.wrap(name, [&calls, name = std::string(name)](const std::function<void()>& inner) {
            // The init-capture gives each layer its own std::string, which this concatenation
            // needs: two plain C strings cannot be added.
            calls.push_back(name + " before");
            inner();
            calls.push_back(name + " after");
        });
    EXPECT_EQ(slot.order(), (std::vector<std::string>{"second", "first", "window"}));
    slot();
    // Calling inner() in "second" enters "first", whose inner() is the window's function; the
    // "after" entries then follow as the calls return, innermost first.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"second before", "first before", "window", "first after", "second after"}));

    // Copied before the gate is wrapped in, so the copy must still give 2 + 1 + 2 = 5 entries when
    // run later.
    const LayeredSlot before_gate = slot;
    slot.wrap("gate", [&](const std::function<void()>&) { calls.push_back("gate"); });
    calls.clear();
    slot();
    EXPECT_EQ(calls, std::vector<std::string>{"gate"}) << "the gate did not call what it wraps";
    calls.clear();
    before_gate();
    EXPECT_EQ(calls.size(), 5u) << "a copy keeps the chain as it stood";

    slot = [&] { calls.push_back("replaced"); };
    // "first", "second" and "gate" are all gone, and the new function bears the same "window" name
    // as the one it replaced.
    EXPECT_EQ(slot.order(), std::vector<std::string>{"window"});
    calls.clear();
    slot();
    EXPECT_EQ(calls, std::vector<std::string>{"replaced"});
}

// Every window extension stands in its place of the fixed installation
// order: the composer's ninth, after the two conversation views and before
// the agent picker and the selector that reshape what it builds.
TEST(Extensions, TheListHoldsEveryExtensionInItsFixedOrder) {
    std::vector<std::string> names;
    // Only the names are read; no extension is installed, so no window is needed.
    for (const Extension& e : ui_patches()) names.push_back(e.name);
    // Position counts because a later extension wraps what earlier ones left in a slot. The whole
    // list is compared, so an added, dropped or moved entry fails until this list is changed with
    // it.
    const std::vector<std::string> expected{
        "pavo_drag_font_patch",
        "pavo_skill_categories_patch",
        "pavo_skill_layout_patch",
        "pavo_skill_round_font_patch",
        "pavo_skill_ui_actions_patch",
        "pavo_skill_nav_align_patch",
        "pavo_chat_scroll_focus_layout_patch",
        "pavo_marked_chat_patch",
        "pavo_access_button_final_fix_patch",
        "pavo_restore_skills_catalog_patch",
        "pavo_remove_claude_ui_patch",
        "pavo_model_media_selector_patch",
        "pavo_window_transition_taskbar_fix",
        "pavo_recharge_entry_patch",
        "pavo_native_minimize_frameless_fix",
        "pavo_restore_atomic_redraw_fix",
    };
    EXPECT_EQ(names, expected);
}
