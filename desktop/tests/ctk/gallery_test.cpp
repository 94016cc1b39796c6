// The themed widgets under a real Tk on Xvfb: how they look (screenshots with
// colour samples) and how they answer the mouse and keyboard (xdotool).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "ctk/ctk.h"
#include "dev_tools/widget_gallery/gallery.h"
#include "testing/child_process.h"
#include "ctk_fixture.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace {

using testing_support::Rgb;

// Tk gives 16 bits per channel, and the shift keeps the upper 8: 65535 >> 8 = 255. Tk resolves the
// colour against the main window, so an interpreter must be alive.
Rgb rgb_of(const std::string& color) {
    auto v = tk::call({"winfo", "rgb", ".", color}).list();
    return Rgb{static_cast<uint8_t>(v[0].to_int() >> 8), static_cast<uint8_t>(v[1].to_int() >> 8),
               static_cast<uint8_t>(v[2].to_int() >> 8)};
}

bool within(const Rgb& a, const Rgb& b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
// Allows 3 steps per channel for rounding. It takes two arguments so that EXPECT_PRED2 can call it
// and print both colours on failure.
bool near(const Rgb& a, const Rgb& b) {
    return within(a, b, 3);
}

// A theme colour holds a light and a dark value. This takes the one in force now, so call it after
// the mode has been set.
std::string mode_color(const ctk::Color& c) {
    return c.in_mode(ctk::dark_mode());
}

std::filesystem::path shot_dir() {
    const char* bin = std::getenv("PROJECT_BINARY_DIR");
    // Kept under the build directory when the variable is set, otherwise under the system's
    // temporary directory, so the pictures can be looked at after a run.
    auto dir = (bin ? std::filesystem::path(bin) : std::filesystem::temp_directory_path()) / "gallery-screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

// Adds real input and pixel reading to the fixture: pointer and keys go through the X server, so a
// widget gets them as it would from a user and not by a direct call.
class CtkGui : public CtkTest {
protected:
    // Runs xdotool while Tk keeps handling the events it causes.
    static void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        testing_support::ChildProcess p({.argv = args});
        // Waiting for the child without pumping would leave its events unhandled until it had
        // finished. The loop is bounded, so a child that hangs cannot hold the test for good.
        for (int i = 0; i < 500 && p.running(); ++i) tk::pump(10);
        auto st = p.wait(std::chrono::seconds(5));
        // A failed assertion leaves this helper only; the calling test goes on with its next line.
        ASSERT_TRUE(st && st->code == 0) << p.stderr_text();
        settle();
    }

    // Offsets count in pixels from the widget's upper left corner. The position is asked for now,
    // so the window must not have moved since the screenshot.
    static Rgb at(const testing_support::Screenshot& s, const ctk::Widget& w, int dx, int dy) {
        return s.pixel(w.winfo_rootx() + dx, w.winfo_rooty() + dy);
    }
};

struct Look {
    const char* mode;
    double scale;
};

class GalleryLook : public CtkGui, public ::testing::WithParamInterface<Look> {};

TEST_P(GalleryLook, EveryWidgetIsDrawnInTheThemeColoursWithSmoothCorners) {
    const Look look = GetParam();
    // Mode and scaling are set before the gallery is built, so the widgets are created with them;
    // the fixture puts both back after the test.
    ctk::set_appearance_mode(look.mode);
    ctk::set_widget_scaling(look.scale);
    ctk::set_window_scaling(look.scale);
    auto g = dev_tools::widget_gallery::build();
    settle();
    const ctk::Theme& t = ctk::theme();
    std::string name = std::string(look.mode) + "-" + (look.scale == 1.0 ? "1.0" : "1.5") + ".png";
    auto shot = testing_support::take_screenshot(shot_dir() / name);

    // Not blank: a real picture has many colours.
    std::set<uint32_t> colours;
    // Looks at one pixel in nine, which is plenty for counting colours.
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3) {
            auto p = shot.pixel(x, y);
            // Packs the three channels into one number that the set can order: 255, 95, 87 becomes
            // 0xFF5F57.
            colours.insert(p.r << 16 | p.g << 8 | p.b);
        }
    EXPECT_GT(colours.size(), 40u);

    // 10 pixels at scale 1.0 and 15 at 1.5, so a sample point lands on the same part of a widget
    // at both scales.
    const int s = static_cast<int>(look.scale * 10); // ten layer units in pixels
    EXPECT_EQ(g->button->winfo_width(), ctk::scaled(140));
    EXPECT_PRED2(near, at(shot, *g->root, 3, shot.height() > 0 ? 3 : 0), rgb_of(mode_color(t.window_fg)));
    EXPECT_PRED2(near, at(shot, *g->card, g->card->winfo_width() - s, g->card->winfo_height() / 2),
                 rgb_of(mode_color(t.frame_fg)));
    // At half height the rounded corners are out of the way, so a point close to the left edge
    // already shows the button's fill.
    EXPECT_PRED2(near, at(shot, *g->button, s / 2, g->button->winfo_height() / 2), rgb_of(mode_color(t.button_fg)));
    EXPECT_PRED2(near, at(shot, *g->entry, g->entry->winfo_width() - s, g->entry->winfo_height() / 2),
                 rgb_of(mode_color(t.entry_fg)));
    EXPECT_PRED2(near, at(shot, *g->textbox, g->textbox->winfo_width() / 2, g->textbox->winfo_height() - 2 * s),
                 rgb_of(mode_color(t.textbox_fg)));
    // The left end must show the filled part and the right end the empty track, so the gallery's
    // progress value has to lie between the two.
    EXPECT_PRED2(near, at(shot, *g->progress, s, g->progress->winfo_height() / 2), rgb_of(mode_color(t.progress_bar)));
    EXPECT_PRED2(near, at(shot, *g->progress, g->progress->winfo_width() - s, g->progress->winfo_height() / 2),
                 rgb_of(mode_color(t.progress_fg)));
    auto& red = *g->dots.front();
    EXPECT_EQ(red.winfo_width(), ctk::scaled(13));
    EXPECT_EQ(red.winfo_height(), ctk::scaled(13));
    EXPECT_PRED2(near, at(shot, red, red.winfo_width() / 2, red.winfo_height() / 2), rgb_of("#FF5F57"));
    // A 13 x 13 dot with radius 7 is a circle: its corner shows the card behind it.
    EXPECT_PRED2(near, at(shot, red, 0, 0), rgb_of(mode_color(t.frame_fg)));

    // The card's rounded corner: outside the curve the window shows, and along the
    // curve there are blended pixels (anti-aliasing), not just the two colours.
    Rgb outside = rgb_of(mode_color(t.window_fg));
    EXPECT_PRED2(near, at(shot, *g->card, 0, 0), outside);
    int blended = 0;
    const int r = ctk::scaled(18);
    Rgb border = rgb_of(mode_color(t.frame_border)), fill = rgb_of(mode_color(t.frame_fg));
    // Walks the square around the card's upper left corner, 18 pixels a side at scale 1.0 and 27
    // at 1.5. A pixel more than one step away from window, border and fill alike counts as
    // blended.
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < r; ++j) {
            Rgb p = at(shot, *g->card, i, j);
            if (!within(p, outside, 1) && !within(p, border, 1) && !within(p, fill, 1)) ++blended;
        }
    }
    // The curve crosses about r rows, so more than r / 2 blended pixels is a modest demand (above
    // 9 at scale 1.0), while a corner drawn in hard steps would have next to none.
    EXPECT_GT(blended, r / 2);
}

INSTANTIATE_TEST_SUITE_P(ModesAndScalings, GalleryLook,
                         ::testing::Values(Look{"dark", 1.0}, Look{"light", 1.0}, Look{"dark", 1.5},
                                           Look{"light", 1.5}),
                         [](const ::testing::TestParamInfo<Look>& look) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so scale 1.5 is written _1_5.
                             return std::string(look.param.mode) + (look.param.scale == 1.0 ? "_1_0" : "_1_5");
                         });

TEST_F(CtkGui, MouseAndKeyboardReachTheWidgets) {
    auto g = dev_tools::widget_gallery::build();
    settle();
    const ctk::Theme& t = ctk::theme();
    // Gives the centre in screen coordinates, as text for the command line. Call it after settle,
    // since positions are known only once Tk has laid the window out.
    auto centre = [](const ctk::Widget& w) {
        return std::vector<std::string>{std::to_string(w.winfo_rootx() + w.winfo_width() / 2),
                                        std::to_string(w.winfo_rooty() + w.winfo_height() / 2)};
    };

    // Hover changes the button's colour; a click runs its command once.
    auto c = centre(*g->button);
    // Moves without clicking, so the hover colour can be photographed before the command runs.
    xdotool({"mousemove", c[0], c[1]});
    EXPECT_TRUE(g->button->hovered());
    auto shot = testing_support::take_screenshot(shot_dir() / "hover.png");
    EXPECT_PRED2(near, at(shot, *g->button, 4, g->button->winfo_height() / 2), rgb_of(mode_color(t.button_hover)));
    xdotool({"click", "1"});
    EXPECT_EQ(g->clicks, 1);
    // Disabled under the pointer (pressed, then waiting), it shows its own
    // colour, not the hover colour; enabled again, the hover colour is back.
    g->button->configure({{"state", "disabled"}});
    settle();
    shot = testing_support::take_screenshot(shot_dir() / "hover_disabled.png");
    EXPECT_PRED2(near, at(shot, *g->button, 4, g->button->winfo_height() / 2), rgb_of(mode_color(t.button_fg)));
    g->button->configure({{"state", "normal"}});
    settle();
    shot = testing_support::take_screenshot(shot_dir() / "hover.png");
    EXPECT_PRED2(near, at(shot, *g->button, 4, g->button->winfo_height() / 2), rgb_of(mode_color(t.button_hover)));
    // The disabled button neither hovers nor runs anything.
    c = centre(*g->disabled_button);
    // Leaving the first button must also end its hover, which is why both are checked after this
    // one move.
    xdotool({"mousemove", c[0], c[1], "click", "1"});
    EXPECT_FALSE(g->disabled_button->hovered());
    EXPECT_FALSE(g->button->hovered());

    // Typing reaches the entry (the placeholder goes away) and the text box.
    c = centre(*g->entry);
    xdotool({"mousemove", c[0], c[1], "click", "1"});
    // The click alone, by giving the entry the focus, removes the placeholder; nothing has been
    // typed yet.
    EXPECT_FALSE(g->entry->placeholder_shown());
    // Brackets and braces have a meaning in Tcl, so this text comes back unchanged only if it is
    // handled as data.
    xdotool({"type", "--delay", "15", "hi [x] {y}"});
    EXPECT_EQ(g->entry->get(), "hi [x] {y}");

    c = centre(*g->textbox);
    xdotool({"mousemove", c[0], c[1], "click", "1"});
    // The click put the cursor wherever the pointer was. It is moved to the end of the text,
    // before the newline that a Tk text widget keeps there, so "typed" is not split by other text.
    g->textbox->call({"mark", "set", "insert", "end-1c"});
    xdotool({"type", "--delay", "15", "typed"});
    EXPECT_NE(g->textbox->get("1.0", "end").find("typed"), std::string::npos);

    // The wheel scrolls the scrollable frame under the pointer.
    EXPECT_EQ(g->scroll->yview().first, 0.0);
    c = centre(*g->scroll);
    // On X11 the wheel is sent as buttons: 5 scrolls down and 4 scrolls up. Three steps down and
    // one up must leave the view above where the three had taken it.
    xdotool({"mousemove", c[0], c[1], "click", "--repeat", "3", "5"});
    EXPECT_GT(g->scroll->yview().first, 0.0);
    auto moved = g->scroll->yview().first;
    xdotool({"click", "4"});
    EXPECT_LT(g->scroll->yview().first, moved);
}

// Ctrl+A selects all that was typed, so what is typed next replaces it: in the
// themed entry and text box and in Tk's own entries and text (Tk's X11 default
// would move to the line's start and keep the old text in front of the new).
TEST_F(CtkGui, ControlASelectsAllSoTypingReplacesTheText) {
    auto g = dev_tools::widget_gallery::build();
    tk::call({"entry", ".plain_entry"});
    tk::call({"ttk::entry", ".themed_entry"});
    tk::call({"text", ".plain_text", "-height", "2", "-width", "20"});
    tk::call({"place", ".plain_entry", "-x", "10", "-y", "10"});
    tk::call({"place", ".themed_entry", "-x", "10", "-y", "40"});
    tk::call({"place", ".plain_text", "-x", "10", "-y", "70"});
    // Raised above the gallery, which fills the same window, so that the clicks land on these
    // widgets.
    tk::call({"raise", ".plain_entry"});
    tk::call({"raise", ".themed_entry"});
    tk::call({"raise", ".plain_text"});
    // Shows stars as a password field does, so the select-all is also tried where the visible text
    // differs from the content.
    g->entry->configure({{"show", "*"}});
    settle();
    struct Case {
        std::string typed_into; // the Tk widget that takes the keys
        bool text;              // a text widget (its content ends with a newline)
    } cases[] = {
        {g->entry->entry_path(), false}, {g->textbox->textbox_path(), true},
        {".plain_entry", false},         {".themed_entry", false},
        {".plain_text", true},
    };
    // A Tk text always ends with a newline of its own; "end-1c" leaves it out, so both sorts of
    // widget compare equal to the plain typed words.
    auto content = [](const Case& c) {
        std::string got =
            c.text ? tk::call({c.typed_into, "get", "1.0", "end-1c"}).str() : tk::call({c.typed_into, "get"}).str();
        return got;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed_into);
        // A point just inside the widget's corner, in the screen coordinates that xdotool takes.
        const int x = tk::call({"winfo", "rootx", c.typed_into}).to_int() + 6;
        const int y = tk::call({"winfo", "rooty", c.typed_into}).to_int() + 6;
        // The gallery's text box already holds text, which would otherwise be mixed with what is
        // typed.
        if (c.text) tk::call({c.typed_into, "delete", "1.0", "end"});
        xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        // Stops here if the click did not give the focus, as the keys would then go to another
        // widget.
        ASSERT_EQ(tk::call({"focus"}).str(), c.typed_into);
        xdotool({"type", "--delay", "15", "old pass"});
        ASSERT_EQ(content(c), "old pass");
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "15", "new"});
        // Had Ctrl+A only moved the cursor to the start, this would read "newold pass".
        EXPECT_EQ(content(c), "new");
    }
}

TEST_F(CtkGui, UserTextIsShownLiterally) {
    auto g = dev_tools::widget_gallery::build();
    settle();
    EXPECT_EQ(g->tricky_label->text(), dev_tools::widget_gallery::kTrickyText);
    // Asks Tk itself as well, since the wrapper's stored text could be right while the label shows
    // something else.
    EXPECT_EQ(tk::call({g->tricky_label->text_path(), "cget", "-text"}).str(), dev_tools::widget_gallery::kTrickyText);
    EXPECT_NE(g->textbox->get("1.0", "end").find(dev_tools::widget_gallery::kTrickyText), std::string::npos);
    // In a Tcl script "[exec x]" is a command to run, so getting it back as plain text shows that
    // it was not evaluated.
    g->option_menu->choose(3);
    EXPECT_EQ(g->last_choice, "[exec x]");
    EXPECT_EQ(g->option_menu->get(), "[exec x]");
    // The drop-down entry runs the same choice through its menu item.
    tk::call({g->option_menu->menu_path(), "invoke", 1});
    EXPECT_EQ(g->last_choice, "中");
    EXPECT_FALSE(std::filesystem::exists("/tmp/pavo-gallery-ran"));
}

TEST_F(CtkGui, TransparentWidgetsFollowTheirParentAndTheAppearanceMode) {
    auto root = ctk::CTk::create();
    auto outer = ctk::CTkFrame::create(root, {{"fg_color", "#102030"}});
    outer->pack();
    auto inner = ctk::CTkFrame::create(outer, {{"fg_color", "transparent"}, {"width", 50}, {"height", 50}});
    inner->pack({{"padx", 10}, {"pady", 10}});
    auto label = ctk::CTkLabel::create(inner, {{"text", "x"}});
    label->pack();
    settle();
    // Tk has no transparent background, so the colour is taken from the parent. Here it passes
    // through two levels, from outer by way of inner to the label.
    EXPECT_EQ(inner->surface_color(), "#102030");
    EXPECT_EQ(tk::call({label->text_path(), "cget", "-background"}).str(), "#102030");

    // The pair is light first, dark second. The fixture starts in dark mode, so the label turns
    // #000000 now and #FFFFFF when the mode changes, without being configured itself.
    outer->configure({{"fg_color", ctk::Color("#FFFFFF", "#000000")}});
    EXPECT_EQ(tk::call({label->text_path(), "cget", "-background"}).str(), "#000000");
    ctk::set_appearance_mode("light");
    EXPECT_EQ(tk::call({label->text_path(), "cget", "-background"}).str(), "#FFFFFF");
    EXPECT_EQ(tk::call({".", "cget", "-background"}).str(), ctk::theme().window_fg.light);
    // The mode was set in lower case but is reported with a capital.
    EXPECT_EQ(ctk::get_appearance_mode(), "Light");
    EXPECT_THROW(ctk::set_appearance_mode("sepia"), ctk::OptionError);
    EXPECT_THROW(outer->configure({{"no_such_option", 1}}), ctk::OptionError);
}

TEST_F(CtkGui, DestroyedWidgetsAreReleasedAndChildListsHideInternals) {
    auto root = ctk::CTk::create();
    auto content = ctk::CTkFrame::create(root);
    content->pack();
    // Counted with the root and the frame already alive, so a return to this number means that
    // just the widgets created below are gone.
    size_t before = ctk::Widget::live_count();
    for (int i = 0; i < 5; ++i) ctk::CTkButton::create(content, {{"text", "b"}})->pack();
    auto box = ctk::CTkTextbox::create(content);
    // The test keeps only this weak reference after the reset below, so the text box must be held
    // alive by the widget tree until its window is destroyed.
    std::weak_ptr<ctk::CTkTextbox> weak_box = box;
    box.reset();
    settle();
    auto children = content->winfo_children();
    EXPECT_EQ(children.size(), 6u); // the frame's own canvas is not listed
    // Destroyed by a Tk command and not through the C++ objects, so the wrappers have to learn of
    // it from Tk and let go.
    for (const auto& c : children) tk::call({"destroy", c});
    settle();
    EXPECT_EQ(ctk::Widget::live_count(), before);
    EXPECT_TRUE(weak_box.expired());
    EXPECT_TRUE(content->winfo_children().empty());
    content->destroy();
    EXPECT_FALSE(content->exists());
}

TEST_F(CtkGui, WindowGeometrySizesFollowTheWindowScaling) {
    auto root = ctk::CTk::create();
    ctk::set_window_scaling(1.5);
    // The size is given in unscaled units: 400 * 1.5 = 600 pixels on screen. Reading it back
    // divides again, so the same text returns, offset included.
    root->geometry("400x300+10+20");
    settle();
    EXPECT_EQ(tk::call({"winfo", "width", "."}).to_int(), 600);
    EXPECT_EQ(root->geometry(), "400x300+10+20");
    // Changing the scaling is enough to resize the open window, with no new geometry call.
    ctk::set_window_scaling(1.0);
    settle();
    EXPECT_EQ(tk::call({"winfo", "width", "."}).to_int(), 400);
    EXPECT_THROW(root->geometry("wide"), ctk::OptionError);
}

TEST_F(CtkGui, OptionMenuTakesNewValuesStateAndWidth) {
    auto root = ctk::CTk::create();
    auto menu = ctk::CTkOptionMenu::create(root, {{"values", std::vector<std::string>{"默认"}}});
    menu->pack();
    EXPECT_EQ(menu->get(), "默认");
    // The new list goes in before set is called, since the value chosen next is not in the old
    // one.
    menu->configure({{"values", std::vector<std::string>{"低", "中", "高"}}, {"state", "normal"}, {"width", 90}});
    menu->set("中");
    settle();
    EXPECT_EQ(menu->get(), "中");
    // Tk counts menu entries from 0, so a last index of 2 means three entries, with the old one
    // gone.
    EXPECT_EQ(tk::call({menu->menu_path(), "index", "end"}).to_int(), 2);
    EXPECT_EQ(menu->winfo_width(), 90);
    menu->configure({{"state", "disabled"}});
    menu->open_dropdown(); // does nothing while disabled
    // 0 means that the menu window is not on the screen.
    EXPECT_EQ(tk::call({"winfo", "ismapped", menu->menu_path()}).to_int(), 0);
}

} // namespace
