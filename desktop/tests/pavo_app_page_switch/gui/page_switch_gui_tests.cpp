// Page changes of the real window behind a cover of the panel colour: the
// new page shows above its cover while the cover still stands, pictures taken
// meanwhile show the cover or a finished page, the settings and skills pages
// are painted under it, and a failing builder leaves no cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "ctk/ctk.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/settings/settings_page.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/page_switch/page_switch.h"
#include "platform_window/window.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/timers.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::main_window::install_extensions;
using pavo_app::window::PAGE_COVER_NAME;
using namespace std::chrono_literals;
namespace page_switch = pavo_app::page_switch;
using namespace test_support::gui;
namespace {

class PageSwitchGui : public test_support::PavoWindowTest {
protected:
    void SetUp() override {
        PavoWindowTest::SetUp();
        billing_client::detail::set_session_auth(pavo_base::Dict());
    }
    // Polls finely: the tests watch a cover that stands for a few frames.
    template <class F>
    static bool wait_until(F done, std::chrono::milliseconds limit = test_support::gui::kStepLimit) {
        return test_support::gui::wait_until(done, limit, 2);
    }
    void new_page_shows_above_its_cover();
    void failing_builder_leaves_no_keyboard_hidden();
    void search_field_says_what_it_searches_whenever_empty();
    static std::vector<std::string> children(App& app) {
        return tk::call({"winfo", "children", app.chrome().content().path()}).str_list();
    }
    // The search page's query field once the page is shown, uncovered; null before.
    static std::shared_ptr<ctk::CTkEntry> shown_search_field(App& app) {
        std::shared_ptr<ctk::CTkEntry> field;
        for (const auto& e : widgets_in<ctk::CTkEntry>(app.chrome().content().path()))
            if (e->winfo_ismapped()) field = e;
        if (app.pages().page() != "search" || page_switch::page_switch_covered(app.extensions())) return nullptr;
        return field;
    }
    // The window with every extension, built and shown.
    static void start(App& app) {
        install_extensions(app.faces());
        build_and_reveal(app);
    }
    using Spots = std::vector<std::pair<int, int>>;
    using Look = std::vector<testing_support::Rgb>;
    static Look sample(const testing_support::Screenshot& shot, const Spots& spots) {
        Look out;
        for (auto [x, y] : spots) out.push_back(shot.pixel(x, y));
        return out;
    }
    // Up to `most` pictures taken side by side with `action`.
    static std::vector<testing_support::Screenshot> film(const std::string& name, int most,
                                                         const std::function<void()>& action) {
        std::atomic<bool> stop{false};
        std::vector<testing_support::Screenshot> shots;
        std::thread camera([&] {
            for (int i = 0; !stop && i < most; ++i) {
                try {
                    shots.push_back(testing_support::take_screenshot(testing_support::screenshot_dir() /
                                                                     (name + std::to_string(i) + ".png")));
                } catch (const std::exception&) {}
            }
        });
        action();
        stop = true;
        camera.join();
        return shots;
    }
    // Each picture shows at the spots the even cover or one finished page.
    static void expect_cover_or_finished(const std::vector<testing_support::Screenshot>& shots, const Spots& spots,
                                         const std::vector<Look>& finished) {
        const Look cover(spots.size(), {0x18, 0x18, 0x18});
        ASSERT_FALSE(shots.empty());
        for (const auto& shot : shots) {
            const Look seen = sample(shot, spots);
            const bool known = seen == cover || std::find(finished.begin(), finished.end(), seen) != finished.end();
            EXPECT_TRUE(known) << shot.png() << " " << ::testing::PrintToString(seen);
        }
    }
};

// A change of page is built behind the cover, which goes once the page is
// laid out; the chat page comes back as the same frame, the search page is
// destroyed by the next change, and staying on a page puts up no cover.
TEST_F(PageSwitchGui, PageChangesRunBehindACoverThatGoesAndKeepTheChatPage) {
    tk::Interp interp;
    App app(options());
    start(app);
    const auto chat_pages = children(app);
    ASSERT_FALSE(chat_pages.empty());
    const std::string& chat = chat_pages.front();

    app.pages().show_search();
    EXPECT_EQ(app.pages().page(), "search");
    EXPECT_TRUE(page_switch::page_switch_covered(app.extensions())) << "the new page is still behind its cover";
    ASSERT_TRUE(wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s));
    std::string search;
    for (const std::string& child : children(app))
        if (child != chat) search = child;
    ASSERT_FALSE(search.empty());
    EXPECT_FALSE(tk::call({"winfo", "ismapped", chat}).to_bool());

    app.extensions().slots.show_chat();
    EXPECT_TRUE(page_switch::page_switch_covered(app.extensions()));
    ASSERT_TRUE(wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s));
    tk::settle();
    EXPECT_EQ(children(app).front(), chat) << "the chat page is the same frame";
    EXPECT_TRUE(tk::call({"winfo", "ismapped", chat}).to_bool());
    EXPECT_FALSE(tk::call({"winfo", "exists", search}).to_bool()) << "the search page went with the change";

    app.extensions().slots.show_chat(); // already there: no cover
    EXPECT_FALSE(page_switch::page_switch_covered(app.extensions()));
    app.destroy();
}

// The new page is raised above its cover once laid out: while the cover
// still stands underneath (its timer has not run), the screen shows the
// finished page, and the cover then goes from under it.
TEST_F(PageSwitchGui, TheNewPageShowsAboveItsCoverWhileTheCoverStillStands) {
    new_page_shows_above_its_cover();
}

class PageSwitchGuiUnderOpenbox : public test_support::UnderOpenbox<PageSwitchGui> {};

TEST_F(PageSwitchGuiUnderOpenbox, TheNewPageShowsAboveItsCoverWhileTheCoverStillStands) {
    new_page_shows_above_its_cover();
}

void PageSwitchGui::new_page_shows_above_its_cover() {
    tk::Interp interp;
    App app(options());
    start(app);
    ctk::CTkFrame& content = const_cast<ctk::CTkFrame&>(app.chrome().content());
    const int x = content.winfo_rootx(), y = content.winfo_rooty();
    const int w = content.winfo_width(), h = content.winfo_height();
    Spots points;
    for (int i = 1; i < 10; ++i)
        for (int j = 1; j < 8; ++j) points.emplace_back(x + w * i / 10, y + h * j / 8);
    auto picture = [&](const std::string& name) {
        return sample(testing_support::take_screenshot(testing_support::screenshot_dir() / (name + ".png")), points);
    };
    auto settled = [&] {
        EXPECT_TRUE(wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s));
        tk::pump(60);
        tk::settle();
    };
    app.pages().show_search();
    settled();
    const Look search = picture("page_over_cover_search");
    app.extensions().slots.show_chat();
    settled();
    const Look chat = picture("page_over_cover_chat");
    ASSERT_NE(search, chat) << "the two pages differ at the spots";

    // No event runs between the change and the picture: the cover's timer waits.
    app.pages().show_search();
    ASSERT_TRUE(page_switch::page_switch_covered(app.extensions()));
    const std::vector<std::string> stacked = children(app); // lowest first
    ASSERT_GE(stacked.size(), 2u);
    const auto cover = std::find_if(stacked.begin(), stacked.end(),
                                    [](const std::string& c) { return c.find(PAGE_COVER_NAME) != std::string::npos; });
    ASSERT_NE(cover, stacked.end());
    EXPECT_NE(cover, std::prev(stacked.end())) << "a page lies above the cover";
    const Look seen = picture("page_over_cover_during");
    ASSERT_TRUE(page_switch::page_switch_covered(app.extensions())) << "the picture was taken while the cover stood";
    EXPECT_EQ(seen, search) << "the finished search page is on screen above its cover";
    settled();
    EXPECT_EQ(picture("page_over_cover_after"), search);
    app.destroy();
}

// Pictures taken side by side with page changes show, in the content area,
// either the even cover or a finished page: never one half drawn.
TEST_F(PageSwitchGui, PicturesDuringPageChangesShowTheCoverOrAFinishedPage) {
    tk::Interp interp;
    App app(options());
    start(app);
    ctk::CTkFrame& content = const_cast<ctk::CTkFrame&>(app.chrome().content());
    const int x = content.winfo_rootx(), y = content.winfo_rooty();
    const int w = content.winfo_width(), h = content.winfo_height();
    // Background spots of the content area, away from text boxes and their cursors.
    const Spots points{
        {x + 12, y + 12}, {x + w - 12, y + 12}, {x + w / 2, y + 40}, {x + 12, y + h / 2}, {x + w - 12, y + h / 3}};
    auto settled = [&](const std::string& name) {
        EXPECT_TRUE(wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s));
        tk::pump(60);
        tk::settle();
        return sample(testing_support::take_screenshot(testing_support::screenshot_dir() / ("switch_" + name + ".png")),
                      points);
    };
    std::vector<Look> finished;
    finished.push_back(settled("chat"));
    app.pages().show_search();
    finished.push_back(settled("search"));
    app.extensions().slots.show_chat();
    tk::pump(60);

    const auto shots = film("switch_during_", 16, [&] {
        for (int round = 0; round < 4; ++round) {
            app.pages().show_search();
            wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s);
            tk::pump(40);
            app.extensions().slots.show_chat();
            wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }, 5s);
            tk::pump(40);
        }
    });
    expect_cover_or_finished(shots, points, finished);
    app.destroy();
}

// The changes between the chat, settings and skills pages, which bring other
// colours into the content area, are painted under the cover: pictures taken
// side by side show the cover or one finished page, and afterwards the content
// area and the page shown are in the panel colour with square corners.
TEST_F(PageSwitchGui, ChangesToTheSettingsAndSkillsPagesArePaintedUnderTheCover) {
    tk::Interp interp;
    App app(options());
    start(app);
    auto* settings_page = settings::settings_page(app.extensions());
    ASSERT_NE(settings_page, nullptr);
    auto covered = [&] {
        return page_switch::page_switch_covered(app.extensions()) || settings_page->transition().covered();
    };
    ctk::CTkFrame& content = const_cast<ctk::CTkFrame&>(app.chrome().content());
    const int x = content.winfo_rootx(), y = content.winfo_rooty();
    const int w = content.winfo_width(), h = content.winfo_height();
    // Spots where the pages differ: the settings sidebar, its cards, the
    // skills list, away from the composer's cursor and off the edges of
    // cards (the skills card's top line lies at y + 200, where a pixel of
    // layout reads it as the page behind).
    const Spots points{{x + 12, y + 12},     {x + 60, y + h / 3},    {x + 130, y + 90},
                       {x + w / 2, y + 150}, {x + w - 100, y + 230}, {x + w / 3, y + h / 2}};
    auto settle = [&] {
        EXPECT_TRUE(wait_until([&] { return !covered(); }, 5s));
        tk::pump(60);
        tk::settle();
    };
    auto finished_look = [&](const std::string& name) {
        settle();
        return sample(
            testing_support::take_screenshot(testing_support::screenshot_dir() / ("switch_colours_" + name + ".png")),
            points);
    };
    const std::vector<std::function<void()>> visits{
        [&] { app.pages().show_settings(); }, [&] { app.extensions().slots.show_chat(); },
        [&] { app.pages().show_skills(); },   [&] { app.pages().show_settings(); },
        [&] { app.pages().show_skills(); },   [&] { app.extensions().slots.show_chat(); }};
    std::vector<Look> finished{finished_look("chat")};
    for (std::size_t i = 0; i < 3; ++i) {
        visits[i]();
        finished.push_back(finished_look(app.pages().page()));
        const std::string& page = app.pages().page();
        ctk::CTkFrame& area = const_cast<ctk::CTkFrame&>(app.chrome().content());
        EXPECT_EQ(ctk::opt_color("fg_color", area.cget("fg_color")), ctk::Color(page_switch::PAGE_COVER_COLOR)) << page;
        int shown = 0;
        for (const std::string& child : area.winfo_children()) {
            if (tk::call({"winfo", "manager", child}).str().empty()) continue;
            auto frame = std::dynamic_pointer_cast<ctk::CTkFrame>(ctk::Widget::find(child));
            ASSERT_TRUE(frame) << child;
            ++shown;
            EXPECT_EQ(ctk::opt_color("fg_color", frame->cget("fg_color")), ctk::Color(page_switch::PAGE_COVER_COLOR))
                << page << " " << child;
            EXPECT_EQ(ctk::opt_int("corner_radius", frame->cget("corner_radius")), 0) << page;
        }
        EXPECT_GE(shown, 1) << page;
    }
    ASSERT_NE(finished[1], finished[0]) << "the settings page looks other than the chat page at the spots";

    const auto shots = film("switch_colours_during_", 24, [&] {
        for (int round = 0; round < 3; ++round)
            for (const auto& visit : visits) {
                visit();
                wait_until([&] { return !covered(); }, 5s);
                tk::pump(30);
            }
    });
    expect_cover_or_finished(shots, points, finished);
    app.destroy();
}

// A page builder that fails during a change takes its cover with it: the
// window never stays covered, and the error reaches the caller.
TEST_F(PageSwitchGui, AFailingPageBuilderLeavesNoCover) {
    tk::Interp interp;
    App app(options());
    app.extensions().slots.show_search = [] { throw std::runtime_error("search page failed"); };
    start(app);
    EXPECT_THROW(app.pages().show_search(), std::runtime_error);
    EXPECT_FALSE(page_switch::page_switch_covered(app.extensions()));
    tk::pump(100);
    EXPECT_FALSE(page_switch::page_switch_covered(app.extensions()));
    app.destroy();
}

// A page builder that fails once it has cleared the content area leaves no
// page to take the keyboard: the hidden chat page gives it up all the same.
// Keys typed then reach no hidden field, whether the keyboard was in the
// composer or in a message of the conversation (which hands what would type
// text on to the composer).
TEST_F(PageSwitchGui, AFailingPageBuilderLeavesTheKeyboardWithNoHiddenPage) {
    failing_builder_leaves_no_keyboard_hidden();
}

TEST_F(PageSwitchGuiUnderOpenbox, AFailingPageBuilderLeavesTheKeyboardWithNoHiddenPage) {
    failing_builder_leaves_no_keyboard_hidden();
}

void PageSwitchGui::failing_builder_leaves_no_keyboard_hidden() {
    for (const bool in_message : {false, true}) {
        SCOPED_TRACE(in_message ? "the keyboard in a message" : "the keyboard in the composer");
        tk::Interp interp;
        App app(options());
        start(app);
        show_question_and_answer(app);
        tk::settle();
        app.extensions().slots.show_skills = [&app] {
            app.pages().clear_content();
            throw std::runtime_error("skills page failed");
        };
        std::string holder = app.composer().input()->textbox_path();
        if (in_message) {
            const auto boxes = widgets_in<ctk::CTkTextbox>(app.chat_page().messages_frame()->path());
            ASSERT_FALSE(boxes.empty()) << "the conversation is drawn in the widget view";
            holder = boxes.front()->textbox_path();
        }
        click(holder);
        ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == holder; })) << tk::call({"focus"}).str();
        EXPECT_THROW(app.pages().show_skills(), std::runtime_error);
        tk::settle();
        ASSERT_FALSE(tk::call({"winfo", "viewable", holder}).to_bool()) << "the chat page is hidden";
        xdotool({"type", "--delay", "20", "xyz"});
        tk::settle();
        EXPECT_EQ(app.composer().input()->get("1.0", "end-1c"), "") << "typed into the hidden composer";
        app.destroy();
    }
}

// A page shown again takes the keyboard from the page it replaces and hides
// it: keys typed there, Return too, never reach a field of a hidden page (the
// composer sends nothing). The settings and skills pages come back cached, the
// search page is built anew; each is shown a second time, from a page whose
// field holds the keyboard and a text: the composer, the skills page's search,
// the search page's query.
TEST_F(PageSwitchGui, KeysTypedOnAPageShownAgainNeverReachAHiddenPage) {
    struct Page {
        std::function<void(App&)> show;
        std::function<std::string(App&)> field; // its text field's Tk window
    };
    // The skills page's search and the search page's query: the entry on screen.
    auto shown_entry = [](App& app) {
        for (const auto& entry : widgets_in<ctk::CTkEntry>(app.chrome().content().path()))
            if (entry->winfo_ismapped()) return entry->entry_path();
        return std::string("(none)");
    };
    // What a field holds, read by Tk whether it is shown or not; one that
    // went with its page holds nothing more than before.
    auto text_of = [](const std::string& field, const std::string& before) {
        if (!tk::call({"winfo", "exists", field}).to_bool()) return before;
        if (tk::call({"winfo", "class", field}).str() == "Text") return tk::call({field, "get", "1.0", "end-1c"}).str();
        return tk::call({field, "get"}).str();
    };
    // The sidebar's entries are clicked as a user does.
    auto entry_click = [](const std::string& label) {
        return [label](App& app) {
            const auto entry = find_text(app.chrome().sidebar_frame().path(), label);
            ASSERT_TRUE(entry) << label;
            click(entry->path());
        };
    };
    const std::map<std::string, Page> pages{
        {"chat",
         {[](App& app) { app.extensions().slots.show_chat(); },
          [](App& app) { return app.composer().input()->textbox_path(); }}},
        {"settings", {[](App& app) { app.pages().show_settings(); }, nullptr}},
        {"skills", {entry_click("技能"), shown_entry}},
        {"search", {entry_click("搜索"), shown_entry}},
    };
    const std::vector<std::pair<std::string, std::string>> roads{
        {"chat", "settings"}, {"skills", "settings"}, {"search", "settings"}, {"chat", "skills"}, {"chat", "search"}};
    for (const auto& [from, to] : roads) {
        SCOPED_TRACE(from + " -> " + to);
        tk::Interp interp;
        App app(options());
        start(app);
        auto* settings_page = settings::settings_page(app.extensions());
        ASSERT_NE(settings_page, nullptr);
        auto visit = [&](const std::string& name) {
            pages.at(name).show(app);
            ASSERT_TRUE(wait_until(
                [&] {
                    return !page_switch::page_switch_covered(app.extensions()) &&
                           !settings_page->transition().covered();
                },
                5s));
            tk::settle();
            ASSERT_EQ(app.pages().page(), name);
        };
        // The page to show again is built once, then the field is typed in.
        ASSERT_NO_FATAL_FAILURE(visit(to));
        ASSERT_NO_FATAL_FAILURE(visit(from));
        const std::string field = pages.at(from).field(app);
        click(field);
        ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == field; }));
        xdotool({"type", "--delay", "20", "abc"});
        ASSERT_TRUE(wait_until([&] { return text_of(field, "") == "abc"; }));
        std::vector<std::string> shown; // the page on screen now
        for (const std::string& child : tk::call({"winfo", "children", app.chrome().content().path()}).str_list())
            if (tk::call({"winfo", "ismapped", child}).to_bool()) shown.push_back(child);
        ASSERT_FALSE(shown.empty());
        ASSERT_NO_FATAL_FAILURE(visit(to));
        EXPECT_NE(tk::call({"focus"}).str(), field) << "the hidden field keeps the keyboard";
        for (const std::string& page : shown) {
            if (!tk::call({"winfo", "exists", page}).to_bool()) continue;
            EXPECT_FALSE(tk::call({"winfo", "ismapped", page}).to_bool()) << page << " is still shown";
        }
        xdotool({"type", "--delay", "20", "xyz"});
        xdotool({"key", "Return"});
        tk::settle();
        EXPECT_EQ(text_of(field, "abc"), "abc") << "typed into the hidden page";
        EXPECT_TRUE(app.conversation().session().rows(&pavo_state::Conversation::messages).empty())
            << "nothing was sent";
        app.destroy();
    }
}

// Keys typed while a page change from the conversation still runs (the
// sidebar's entry just clicked, its page being built behind the cover) never
// reach the composer the change hides: the conversation's page gives the
// keyboard up as it goes, before the new page takes it.
TEST_F(PageSwitchGui, KeysTypedWhileAPageChangeRunsNeverReachTheHiddenComposer) {
    for (const char* label : {"技能", "搜索"}) {
        SCOPED_TRACE(label);
        tk::Interp interp;
        App app(options());
        start(app);
        auto* settings_page = settings::settings_page(app.extensions());
        ASSERT_NE(settings_page, nullptr);
        const std::string composer = app.composer().input()->textbox_path();
        click(composer);
        ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == composer; }));
        xdotool({"type", "--delay", "20", "abc"});
        ASSERT_TRUE(wait_until([&] { return app.composer().input()->get("1.0", "end-1c") == "abc"; }));
        const auto entry = find_text(app.chrome().sidebar_frame().path(), label);
        ASSERT_TRUE(entry) << label;
        // The click and the keys in one go: the keys wait in the queue behind
        // the click, as a quick user's do.
        const int x = root_x(entry->path()) + width(entry->path()) / 2;
        const int y = root_y(entry->path()) + height(entry->path()) / 2;
        xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1", "type", "--delay", "1", "xyz"});
        ASSERT_TRUE(wait_until(
            [&] {
                return app.pages().page() != "chat" && !page_switch::page_switch_covered(app.extensions()) &&
                       !settings_page->transition().covered();
            },
            5s));
        tk::settle();
        EXPECT_EQ(app.composer().input()->get("1.0", "end-1c"), "abc") << "typed into the hidden composer";
        app.destroy();
    }
}

// The search page opens with its query field saying what it searches, and
// what the user types at once (or pastes) goes into that field, never into
// the hidden composer.
TEST_F(PageSwitchGui, TheSearchFieldShowsItsPlaceholderAndTakesWhatIsTypedAtOnce) {
    tk::Interp interp;
    App app(options());
    start(app);
    const std::string composer = app.composer().input()->textbox_path();
    click(composer);
    ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == composer; }));
    const auto entry = find_text(app.chrome().sidebar_frame().path(), "搜索");
    ASSERT_TRUE(entry);
    click(entry->path());
    std::shared_ptr<ctk::CTkEntry> field;
    ASSERT_TRUE(wait_until([&] { return (field = shown_search_field(app)) != nullptr; }));
    tk::settle();
    EXPECT_TRUE(field->placeholder_shown());
    EXPECT_EQ(tk::call({field->entry_path(), "get"}).str(), "搜索对话、消息、文件、技能...")
        << "the field says what it searches";
    xdotool({"type", "--delay", "20", "abc"});
    ASSERT_TRUE(wait_until([&] { return field->get() == "abc"; })) << tk::call({field->entry_path(), "get"}).str();
    EXPECT_FALSE(field->placeholder_shown());
    EXPECT_EQ(tk::call({"focus"}).str(), field->entry_path()) << "the field holds the keyboard after the first key";
    EXPECT_EQ(app.composer().input()->get("1.0", "end-1c"), "") << "typed into the hidden composer";

    // Shown again, a paste first: it goes into the field too.
    app.extensions().slots.show_chat();
    tk::settle();
    tk::call({"clipboard", "clear"});
    tk::call({"clipboard", "append", "周报"});
    click(entry->path());
    ASSERT_TRUE(wait_until([&] { return (field = shown_search_field(app)) && field->placeholder_shown(); }));
    tk::settle();
    xdotool({"key", "ctrl+v"});
    EXPECT_TRUE(wait_until([&] { return field->get() == "周报"; })) << tk::call({field->entry_path(), "get"}).str();
    EXPECT_EQ(app.composer().input()->get("1.0", "end-1c"), "");
    app.destroy();
}

// The search field says what it searches whenever it is empty: clicked (the
// keyboard on it), typed into and emptied again (keys one by one, or all
// selected and cut), it shows "搜索对话、消息、文件、技能..." again, keeps
// the keyboard, and the next key starts a fresh query; Delete over the
// placeholder removes nothing of it. Bare and under openbox.
TEST_F(PageSwitchGui, TheSearchFieldSaysWhatItSearchesWheneverItIsEmpty) {
    search_field_says_what_it_searches_whenever_empty();
}
TEST_F(PageSwitchGuiUnderOpenbox, TheSearchFieldSaysWhatItSearchesWheneverItIsEmpty) {
    search_field_says_what_it_searches_whenever_empty();
}

void PageSwitchGui::search_field_says_what_it_searches_whenever_empty() {
    const std::string placeholder = "搜索对话、消息、文件、技能...";
    tk::Interp interp;
    App app(options());
    start(app);
    app.pages().show_search();
    std::shared_ptr<ctk::CTkEntry> field;
    ASSERT_TRUE(wait_until([&] { return (field = shown_search_field(app)) != nullptr; }));
    tk::settle();
    const std::string box = field->entry_path();
    auto shows = [&] { return tk::call({box, "get"}).str(); };
    click(box);
    ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == box; }));
    tk::settle();
    EXPECT_EQ(shows(), placeholder) << "the field with the keyboard says nothing";
    xdotool({"key", "Delete", "Delete"});
    tk::settle();
    EXPECT_EQ(shows(), placeholder) << "Delete took the placeholder apart";

    xdotool({"type", "--delay", "20", "ab"});
    ASSERT_TRUE(wait_until([&] { return field->get() == "ab"; })) << shows();
    xdotool({"key", "--delay", "20", "BackSpace", "BackSpace"});
    ASSERT_TRUE(wait_until([&] { return field->placeholder_shown(); })) << shows();
    EXPECT_EQ(shows(), placeholder) << "emptied, the field says nothing";
    EXPECT_EQ(field->get(), "");
    EXPECT_EQ(tk::call({"focus"}).str(), box) << "the field lost the keyboard";

    xdotool({"type", "--delay", "20", "周报"});
    ASSERT_TRUE(wait_until([&] { return field->get() == "周报"; })) << shows();
    EXPECT_FALSE(field->placeholder_shown());
    xdotool({"key", "--delay", "20", "ctrl+a", "ctrl+x"});
    ASSERT_TRUE(wait_until([&] { return field->placeholder_shown(); })) << shows();
    EXPECT_EQ(shows(), placeholder);
    xdotool({"type", "--delay", "20", "x"});
    ASSERT_TRUE(wait_until([&] { return field->get() == "x"; })) << shows();
    app.destroy();
}

} // namespace
