// Behaviour of single themed widgets under a real Tk on Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ctk/ctk.h"
#include "ctk_fixture.h"
#include "testing/temp_env.h"
#include "tk/dnd.h"
#include "tk/tk.h"

namespace {

// Drives real widgets through Tk and checks what Tk itself reports: sizes, item colours, focus,
// bindings and, in some tests, screenshot pixels. The fixture gives each test its own root window,
// which the test fills with widgets. Most tests then call settle() so that pending layout and
// drawing finish before anything is measured, and repeat it after a change. Where a check follows
// a call with no settle() between them, the effect is expected to be in place when that call
// returns.
class CtkWidget : public CtkTest {
protected:
    void SetUp() override {
        CtkTest::SetUp();
        root_ = ctk::CTk::create();
        root_->geometry("600x400+0+0");
    }
    void TearDown() override {
        // Dropped before the base tear-down runs. Left alone, the pointer would live until the
        // fixture object is destroyed, which is after TearDown.
        root_.reset();
        CtkTest::TearDown();
    }
    std::shared_ptr<ctk::CTk> root_;
};

// Builds a one-colour, fully opaque image of four bytes per pixel, so 8 by 8 gives 256 bytes. A
// zero width or height leaves the pixel data empty.
ctk::Pixmap solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    ctk::Pixmap p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, 255});
    return p;
}

TEST_F(CtkWidget, ChangingTheWidgetScalingResizesLiveWidgetsAndFonts) {
    auto button = ctk::CTkButton::create(root_, {{"text", "OK"}});
    button->pack();
    // The font is not attached to the button. It is held here so that its own reaction to the
    // scaling can be read through its Tk name.
    auto font = ctk::CTkFont::create({"Microsoft YaHei UI", 13, "bold"});
    settle();
    EXPECT_EQ(button->winfo_width(), 140);
    // Tk reads a negative font size as pixels and a positive one as points, so -13 means 13 pixels
    // high.
    EXPECT_EQ(tk::call({"font", "configure", font->name(), "-size"}).to_int(), -13);
    // "font actual" names the family really used, which differs from the one requested. The check
    // therefore depends on the fonts set up where the tests run.
    EXPECT_EQ(tk::call({"font", "actual", font->name(), "-family"}).str(), "Noto Sans CJK SC");
    ctk::set_widget_scaling(2.0);
    settle();
    // The same button and font objects are measured again, not new ones: 140 becomes 280 and 13
    // pixels become 26.
    EXPECT_EQ(button->winfo_width(), 280);
    EXPECT_EQ(button->winfo_height(), 56);
    EXPECT_EQ(tk::call({"font", "configure", font->name(), "-size"}).to_int(), -26);
}

TEST_F(CtkWidget, ToplevelFollowsTheAppearanceMode) {
    auto top = ctk::CTkToplevel::create(root_);
    top->title("Pavo");
    top->geometry("200x100+50+50");
    settle();
    // The test has not chosen a mode yet, so this also pins dark as the mode in force at the
    // start.
    EXPECT_EQ(tk::call({top->path(), "cget", "-background"}).str(), ctk::theme().window_fg.dark);
    ctk::set_appearance_mode("light");
    // There is no settle() after the mode change: the window must have its new background by the
    // time set_appearance_mode returns.
    EXPECT_EQ(tk::call({top->path(), "cget", "-background"}).str(), ctk::theme().window_fg.light);
    // The title was set before the mode change and must survive it.
    EXPECT_EQ(tk::call({"wm", "title", top->path()}).str(), "Pavo");
    top->destroy();
    // The shared pointer outlives the window, so the object can still be asked whether its window
    // exists.
    EXPECT_FALSE(top->exists());
}

TEST_F(CtkWidget, ImageShowsTheVariantOfTheModeAtTheScaledSize) {
    // The light picture comes first and the dark one second. Both are 8 by 8 and are shown at 16
    // by 12, so the size comes from the last two arguments, not from the pixels.
    auto img = ctk::CTkImage::create(solid(8, 8, 255, 0, 0), solid(8, 8, 0, 0, 255), 16, 12);
    auto label = ctk::CTkLabel::create(root_, {{"text", ""}, {"image", img}});
    label->pack();
    settle();
    // The photo's name is fetched again after each change of mode or scaling, because the label
    // may by then show a different Tk image.
    auto photo = tk::call({label->text_path(), "cget", "-image"}).str();
    EXPECT_EQ(tk::call({"image", "width", photo}).to_int(), 16);
    EXPECT_EQ(tk::call({"image", "height", photo}).to_int(), 12);
    EXPECT_EQ(tk::call({photo, "get", 3, 3}).str(), "0 0 255"); // dark variant
    ctk::set_appearance_mode("light");
    photo = tk::call({label->text_path(), "cget", "-image"}).str();
    EXPECT_EQ(tk::call({photo, "get", 3, 3}).str(), "255 0 0");
    ctk::set_widget_scaling(1.5);
    photo = tk::call({label->text_path(), "cget", "-image"}).str();
    // 16 units at a scaling of 1.5 make 24 pixels.
    EXPECT_EQ(tk::call({"image", "width", photo}).to_int(), 24);

    // With a source of one colour the result does not depend on how pixels are picked or blended,
    // so the first pixel must keep its red of 10 and its alpha of 255.
    auto shrunk = solid(10, 10, 10, 20, 30).resized(3, 4);
    EXPECT_EQ(shrunk.width, 3);
    EXPECT_EQ(shrunk.height, 4);
    EXPECT_EQ(shrunk.rgba[0], 10);
    EXPECT_EQ(shrunk.rgba[3], 255);
}

TEST_F(CtkWidget, DraggingTheScrollbarThumbScrollsTheFrame) {
    auto frame = ctk::CTkScrollableFrame::create(root_, {{"height", 150}});
    frame->pack({{"fill", "both"}, {"expand", true}});
    // Forty rows need far more than the 150 units of height asked for, which gives the bar
    // something to scroll.
    for (int i = 0; i < 40; ++i) ctk::CTkLabel::create(frame, {{"text", "row " + std::to_string(i)}})->pack();
    settle();
    auto bar = frame->scrollbar();
    ASSERT_TRUE(bar);
    auto [first, last] = bar->get();
    EXPECT_EQ(first, 0.0);
    // The pair is the visible part of the content as fractions from 0 to 1. An end of 1.0 would
    // mean that everything fits and the drag below could not scroll, so the test stops here.
    ASSERT_LT(last, 1.0);
    const std::string canvas = bar->canvas_path();
    tk::call({"event", "generate", canvas, "<Enter>", "-x", 8, "-y", 10});
    // The view is at the top, so a press at y 10 is meant to land on the thumb. The motion to y 90
    // then drags it 80 pixels down.
    tk::call({"event", "generate", canvas, "<Button-1>", "-x", 8, "-y", 10});
    tk::call({"event", "generate", canvas, "<B1-Motion>", "-x", 8, "-y", 90});
    tk::call({"event", "generate", canvas, "<ButtonRelease-1>", "-x", 8, "-y", 90});
    settle();
    // Only a lower bound is checked, since the exact fraction depends on the bar's height. Frame
    // and bar are both asked, because the drag has to move the content as well as the thumb.
    EXPECT_GT(frame->yview().first, 0.2);
    EXPECT_GT(bar->get().first, 0.2);
}

TEST_F(CtkWidget, ADragWithoutAPressMovesTheThumbCentreToThePointer) {
    auto frame = ctk::CTkScrollableFrame::create(root_, {{"height", 150}});
    frame->pack({{"fill", "both"}, {"expand", true}});
    for (int i = 0; i < 40; ++i) ctk::CTkLabel::create(frame, {{"text", "row " + std::to_string(i)}})->pack();
    settle();
    auto bar = frame->scrollbar();
    ASSERT_TRUE(bar);
    const std::string canvas = bar->canvas_path();
    // Read after settle(), because Tk reports a height of 1 for a window that has not been laid
    // out yet.
    const int height = tk::call({"winfo", "height", canvas}).to_int();
    // No press reached the bar: the motion alone scrolls, with the thumb's centre under the pointer.
    tk::call({"event", "generate", canvas, "<B1-Motion>", "-x", 8, "-y", height / 2});
    settle();
    const auto [first, last] = bar->get();
    ASSERT_GT(first, 0.2);
    // With the pointer halfway down, the middle of the visible range must be near 0.5. A thumb
    // covering 0.3 of the bar would run from about 0.35 to 0.65. The tolerance absorbs rounding to
    // whole pixels.
    EXPECT_NEAR((first + last) / 2, 0.5, 0.05);
    EXPECT_GT(frame->yview().first, 0.2);
}

TEST_F(CtkWidget, TextboxShowsItsScrollbarOnlyWhenTheTextOverflows) {
    auto box = ctk::CTkTextbox::create(root_, {{"height", 100}});
    box->pack();
    box->insert("end", "one\ntwo");
    settle();
    // Two lines fit into the box, so the scrollbar must not be on screen, although its object
    // exists and can be asked.
    EXPECT_FALSE(box->y_scrollbar()->winfo_ismapped());
    std::string many;
    for (int i = 0; i < 60; ++i) many += "line " + std::to_string(i) + "\n";
    box->insert("end", many);
    settle();
    EXPECT_TRUE(box->y_scrollbar()->winfo_ismapped());
    // Tk text positions are line.column with lines counted from 1, so "1.0" is the very start.
    // Emptying the box must take the scrollbar away again.
    box->delete_text("1.0", "end");
    settle();
    EXPECT_FALSE(box->y_scrollbar()->winfo_ismapped());
    EXPECT_EQ(box->textbox().path(), box->textbox_path());
    box->focus_set();
    settle();
    // "focus -lastfor" names the window that holds or would receive the focus in this toplevel, so
    // the check works even if the X server has given the focus to nobody. Focusing the outer
    // widget must lead to the inner text.
    EXPECT_EQ(tk::call({"focus", "-lastfor", "."}).str(), box->textbox_path());
}

TEST_F(CtkWidget, EntryPlaceholderGoesOnFocusAndReturnsWhenLeftEmpty) {
    auto entry = ctk::CTkEntry::create(root_, {{"placeholder_text", "搜索..."}});
    auto other = ctk::CTkEntry::create(root_);
    entry->pack();
    other->pack();
    settle();
    EXPECT_TRUE(entry->placeholder_shown());
    // The placeholder really sits in the Tk entry, as the next check shows, so get() has to hide
    // it and report empty text.
    EXPECT_EQ(entry->get(), "");
    EXPECT_EQ(tk::call({entry->entry_path(), "get"}).str(), "搜索...");
    // -force takes the focus even when the application does not have it at the moment.
    tk::call({"focus", "-force", entry->entry_path()});
    settle();
    EXPECT_FALSE(entry->placeholder_shown());
    EXPECT_EQ(tk::call({entry->entry_path(), "get"}).str(), "");
    tk::call({"focus", "-force", other->entry_path()});
    settle();
    EXPECT_TRUE(entry->placeholder_shown());
    // The placeholder is showing and the focus is elsewhere, so insert must clear the placeholder
    // first. The braces are special to Tcl and must arrive as plain characters.
    entry->insert(0, "{x}");
    EXPECT_EQ(entry->get(), "{x}");
    // Given only a start index, the call removes everything from there on: all three characters
    // go, not just the first.
    entry->delete_text(0);
    EXPECT_EQ(entry->get(), "");
}

TEST_F(CtkWidget, CheckBoxClickTogglesAndRunsItsCommand) {
    int runs = 0;
    auto box = ctk::CTkCheckBox::create(root_, {{"text", "记住我"}, {"command", ctk::Command([&] { ++runs; })}});
    box->pack();
    settle();
    // "event generate" runs the handlers before it returns, so the state can be checked without
    // settle().
    tk::call({"event", "generate", box->canvas_path(), "<Button-1>", "-x", 5, "-y", 5});
    EXPECT_EQ(box->get(), 1);
    EXPECT_EQ(runs, 1);
    // The box and its caption are separate Tk windows, so a click on each is tried. The second one
    // switches the value back to 0.
    tk::call({"event", "generate", box->text_path(), "<Button-1>", "-x", 2, "-y", 2});
    EXPECT_EQ(box->get(), 0);
    box->configure({{"state", "disabled"}});
    // A disabled box also ignores a toggle made from code: the value stays 0 and the command count
    // stays at the two clicks.
    box->toggle();
    EXPECT_EQ(box->get(), 0);
    EXPECT_EQ(runs, 2);
}

TEST_F(CtkWidget, DroppedFilesReachTheHandlerAsPaths) {
    auto frame = ctk::CTkFrame::create(root_);
    frame->pack();
    settle();
    std::vector<std::string> got;
    ASSERT_TRUE(tk::dnd_register_file_drop(frame->path(), [&](const std::vector<std::string>& f) { got = f; }));
    // tkdnd runs the binding with %D replaced by the dropped paths as one list.
    std::string script = tk::call({"bind", frame->path(), "<<Drop>>"}).str();
    // Formatting the paths as a Tcl list quotes the space and the square brackets. Unquoted, the
    // first path would split in two and [y] would be run as a command.
    std::string files = tk::Value(tk::Arg(std::vector<std::string>{"/tmp/a b.txt", "/x/[y].png"}).obj()).str();
    // "string map" takes a list of pairs, here %D and its replacement. The path list is wrapped in
    // another one-element list so that it enters the script as a single word.
    auto mapped = tk::call(
        {"string", "map",
         tk::Arg(std::vector<std::string>{"%D", tk::Value(tk::Arg(std::vector<std::string>{files}).obj()).str()}),
         script});
    // Bindings run at global level, which "uplevel #0" reproduces. The script's result, "copy", is
    // the drop action handed back to tkdnd.
    EXPECT_EQ(tk::call({"uplevel", "#0", mapped}).str(), "copy");
    EXPECT_EQ(got, (std::vector<std::string>{"/tmp/a b.txt", "/x/[y].png"}));
}

TEST_F(CtkWidget, FrameKeepsTheSizeItsChildrenNeedThroughRecolouring) {
    auto frame = ctk::CTkFrame::create(root_, {{"width", 50}, {"height", 50}});
    frame->pack();
    // The child is larger than the 50 by 50 frame, and pack makes a parent grow to fit its
    // children, giving 300 by 120.
    ctk::CTkButton::create(frame, {{"width", 300}, {"height", 120}})->pack();
    settle();
    EXPECT_EQ(frame->winfo_width(), 300);
    // Two ways of recolouring are tried, and neither may put the frame back to its configured 50
    // by 50.
    frame->configure({{"fg_color", "#123456"}});
    ctk::set_appearance_mode("light");
    settle();
    EXPECT_EQ(frame->winfo_width(), 300);
    EXPECT_EQ(frame->winfo_height(), 120);
    frame->configure({{"width", 400}}); // a new size is still passed on
    // Without this, pack would go on sizing the frame to its 300 wide child and the configured 400
    // would not show.
    frame->pack_propagate(false);
    settle();
    EXPECT_EQ(frame->winfo_width(), 400);
}

TEST_F(CtkWidget, BorderAndRadiusChangesRedrawTheEdges) {
    auto frame = ctk::CTkFrame::create(root_, {{"width", 120},
                                               {"height", 80},
                                               {"corner_radius", 0},
                                               {"border_width", 4},
                                               {"border_color", "#FF0000"},
                                               {"fg_color", "#0000FF"}});
    frame->place({{"x", 10}, {"y", 10}});
    settle();
    // Samples a screenshot at two places: one pixel in from the left edge at half of the 80
    // height, and the top left corner pixel. Call it only after settle(), or it captures the
    // previous drawing.
    auto edge = [&] {
        auto shot = testing_support::take_screenshot(testing::TempDir() + "edges.png");
        return std::pair{shot.pixel(frame->winfo_rootx() + 1, frame->winfo_rooty() + 40),
                         shot.pixel(frame->winfo_rootx(), frame->winfo_rooty())};
    };
    using testing_support::Rgb;
    auto [side, corner] = edge();
    EXPECT_EQ(side, (Rgb{255, 0, 0}));
    EXPECT_EQ(corner, (Rgb{255, 0, 0}));
    frame->configure({{"border_width", 0}});
    settle();
    std::tie(side, corner) = edge();
    EXPECT_EQ(side, (Rgb{0, 0, 255}));
    // The corner pixel lies about 28 pixels from the centre of a curve of radius 20, so it is
    // outside the shape. The side sample at y 40 is on the straight stretch between y 20 and y 60.
    frame->configure({{"corner_radius", 20}});
    settle();
    std::tie(side, corner) = edge();
    EXPECT_EQ(side, (Rgb{0, 0, 255}));
    EXPECT_NE(corner, (Rgb{0, 0, 255})); // outside the curve: the window behind
    // Going back to square must fill the corner again. A border of 2 covers columns 0 and 1, so
    // the side sample still falls on it.
    frame->configure({{"corner_radius", 0}, {"border_width", 2}});
    settle();
    std::tie(side, corner) = edge();
    EXPECT_EQ(side, (Rgb{255, 0, 0}));
    EXPECT_EQ(corner, (Rgb{255, 0, 0}));
}

TEST_F(CtkWidget, RoundedWidgetsPaintTheirLastColumnAndRow) {
    using testing_support::Rgb;
    // A black root gives the pixels outside each widget a known colour that differs from both fill
    // and border.
    root_->configure({{"fg_color", "#000000"}});
    struct Case {
        const char* what;
        const char* kind;
        int radius, border;
    };
    const Rgb fill{0, 0, 255}, border{255, 0, 0}, behind{0, 0, 0};
    // Fractional scalings give sizes and radii that are not whole layer units.
    for (double scaling : {1.0, 1.25, 1.5, 1.75}) {
        SCOPED_TRACE(scaling);
        ctk::set_widget_scaling(scaling);
        std::vector<std::pair<Case, std::shared_ptr<ctk::Widget>>> shown;
        for (const Case& c : {Case{"square frame", "frame", 0, 0}, Case{"square bordered frame", "frame", 0, 3},
                              Case{"rounded bordered frame", "frame", 12, 2}, Case{"rounded frame", "frame", 9, 0},
                              Case{"rounded button", "button", 8, 0}, Case{"rounded bordered button", "button", 10, 2},
                              Case{"rounded bordered entry", "entry", 11, 2}}) {
            // The odd sizes make the fractions matter: 121 by 41 units at 1.25 come to 151.25 by
            // 51.25 pixels.
            ctk::Options o{{"width", 121},
                           {"height", 41},
                           {"corner_radius", c.radius},
                           {"border_width", c.border},
                           {"border_color", "#FF0000"},
                           {"fg_color", "#0000FF"}};
            std::shared_ptr<ctk::Widget> w;
            // Comparing with a std::string compares the characters. Two bare const char pointers
            // would compare addresses.
            if (c.kind == std::string("button")) {
                // An empty caption keeps letters away from the sampled middle lines, and a hover
                // colour equal to the fill means a pointer resting on the button changes nothing.
                o.push_back({"text", ""});
                o.push_back({"hover_color", "#0000FF"});
                w = ctk::CTkButton::create(root_, o);
            } else if (c.kind == std::string("entry")) {
                w = ctk::CTkEntry::create(root_, o);
            } else {
                w = ctk::CTkFrame::create(root_, o);
            }
            const int i = static_cast<int>(shown.size());
            // Places the widgets in two columns: index 3 goes to x 150, y 65. The steps of 140 and
            // 55 exceed the 121 by 41 size, so a strip of root stays visible around each one for
            // the samples just outside.
            w->place({{"x", 10 + (i % 2) * 140}, {"y", 10 + (i / 2) * 55}}); // layer units
            shown.emplace_back(c, w);
        }
        settle();
        auto shot = testing_support::take_screenshot(testing::TempDir() + "last_column.png");
        for (const auto& [c, w] : shown) {
            SCOPED_TRACE(c.what);
            const int x0 = w->winfo_rootx(), y0 = w->winfo_rooty(), wd = w->winfo_width(), ht = w->winfo_height();
            // Without a border the fill itself must reach the edge.
            const Rgb edge = c.border > 0 ? border : fill;
            // The last column is x0 + wd - 1. The pixel at x0 + wd is already outside and is
            // checked below to be background.
            EXPECT_EQ(shot.pixel(x0 + wd - 1, y0 + ht / 2), edge) << "last column";
            EXPECT_EQ(shot.pixel(x0 + wd / 2, y0 + ht - 1), edge) << "last row";
            EXPECT_EQ(shot.pixel(x0, y0 + ht / 2), edge) << "first column";
            EXPECT_EQ(shot.pixel(x0 + wd / 2, y0), edge) << "first row";
            EXPECT_EQ(shot.pixel(x0 + wd, y0 + ht / 2), behind) << "nothing drawn past the widget";
            EXPECT_EQ(shot.pixel(x0 + wd / 2, y0 + ht), behind);
            // A square box fills its last corner pixel; a rounded one leaves it to the window behind.
            if (c.radius == 0) EXPECT_EQ(shot.pixel(x0 + wd - 1, y0 + ht - 1), edge);
            else EXPECT_EQ(shot.pixel(x0 + wd - 1, y0 + ht - 1), behind);
        }
        // The widgets go before the next scaling is set, so they are neither rescaled nor left
        // lying under the next round's widgets.
        for (auto& [c, w] : shown) w->destroy();
    }
}

TEST_F(CtkWidget, CreationHooksRunForEveryLaterWidgetOfTheirKind) {
    std::vector<std::string> seen;
    // Both hooks write to the local list by reference, so they must be cleared before the test
    // ends. Creating any textbox after that would otherwise write to a list that is gone.
    ctk::add_creation_hook("textbox", [&](ctk::Widget& w) { seen.push_back("a " + w.path()); });
    ctk::add_creation_hook("textbox", [&](ctk::Widget& w) {
        // A hook can bind on the widget's inner text, as a focus fix does.
        auto& box = dynamic_cast<ctk::CTkTextbox&>(w);
        tk::bind(
            box.textbox_path(), "<ButtonPress-1>", [&box](const tk::Event&) { box.focus_set(); }, true);
        seen.push_back("b");
    });
    auto box = ctk::CTkTextbox::create(root_);
    // An entry is not of the hooked kind and must add nothing to the list. The textbox made after
    // the hooks are cleared must add nothing either.
    ctk::CTkEntry::create(root_);
    ctk::clear_creation_hooks();
    ctk::CTkTextbox::create(root_);
    // One textbox was created while the hooks were in place, so each hook ran once, in the order
    // they were added.
    EXPECT_EQ(seen, (std::vector<std::string>{"a " + box->path(), "b"}));
    box->pack();
    settle();
    tk::call({"event", "generate", box->textbox_path(), "<ButtonPress-1>", "-x", 5, "-y", 5});
    EXPECT_EQ(tk::call({"focus", "-lastfor", "."}).str(), box->textbox_path());
}

TEST_F(CtkWidget, SystemModeFollowsTheDesktopPreference) {
    testing_support::ScopedEnv env;
    env.set("GTK_THEME", "Adwaita:light");
    ctk::set_appearance_mode("system");
    // The mode reads back as the resolved "Light" or "Dark", not as the "system" that was asked
    // for.
    EXPECT_EQ(ctk::get_appearance_mode(), "Light");
    EXPECT_EQ(tk::call({".", "cget", "-background"}).str(), ctk::theme().window_fg.light);
    env.set("GTK_THEME", "Adwaita:dark");
    // The variable has changed, and choosing "system" again makes the layer look at the preference
    // anew.
    ctk::set_appearance_mode("system");
    EXPECT_EQ(ctk::get_appearance_mode(), "Dark");
    EXPECT_EQ(tk::call({".", "cget", "-background"}).str(), ctk::theme().window_fg.dark);
}

TEST_F(CtkWidget, DotsKeepTheirColourUnderThePointer) {
    auto dot = ctk::CTkButton::create(root_, {{"text", ""},
                                              {"width", 13},
                                              {"height", 13},
                                              {"corner_radius", 7},
                                              {"fg_color", "#FF5F57"},
                                              {"hover_color", "#FF5F57"}});
    dot->pack({{"padx", 20}, {"pady", 20}});
    settle();
    tk::call({"event", "generate", dot->canvas_path(), "<Enter>", "-x", 6, "-y", 6});
    // Shows that the pointer event did reach the button. Without it, the colour check below would
    // pass on a button that had never been hovered.
    EXPECT_TRUE(dot->hovered());
    EXPECT_EQ(dot->winfo_width(), 13);
    auto items = tk::call({dot->canvas_path(), "find", "all"}).list();
    bool all_red = true;
    for (const auto& id : items) {
        // Only rectangles are compared; canvas items of other types are passed over.
        if (tk::call({dot->canvas_path(), "type", id}).str() == "rectangle")
            all_red = all_red && tk::call({dot->canvas_path(), "itemcget", id, "-fill"}).str() == "#FF5F57";
    }
    EXPECT_TRUE(all_red);
}

// A widget told to overscan draws its rounded shape past the canvas's right
// and bottom edges by the amount asked the first time, however often it is
// told; the canvas's last column and row then show the shape's fill.
TEST_F(CtkWidget, AnOverscannedBoxDrawsPastItsRightAndBottomEdgesOnce) {
    auto entry = ctk::CTkEntry::create(root_, {{"width", 200},
                                               {"height", 38},
                                               {"corner_radius", 11},
                                               {"border_width", 1},
                                               {"fg_color", "#303036"},
                                               {"border_color", "#808088"}});
    entry->pack({{"padx", 20}, {"pady", 20}});
    settle();
    const std::string canvas = entry->canvas_path();
    // Finds the furthest right and bottom edge reached by any item on the canvas, in canvas
    // pixels.
    auto right_and_bottom = [&] {
        long long right = 0, bottom = 0;
        for (const std::string& item : tk::call({canvas, "find", "all"}).str_list()) {
            const auto box = tk::call({canvas, "bbox", item}).str_list();
            // Tk returns an empty box for an item that shows nothing, and such an item has no edge
            // to count.
            if (box.size() != 4) continue;
            right = std::max(right, std::stoll(box[2]));
            bottom = std::max(bottom, std::stoll(box[3]));
        }
        return std::pair{right, bottom};
    };
    const long long w = tk::call({"winfo", "width", canvas}).to_int();
    const long long h = tk::call({"winfo", "height", canvas}).to_int();
    const auto before = right_and_bottom();
    // Tk's bounding boxes may come out slightly larger than the drawing, hence the one pixel of
    // slack.
    EXPECT_LE(before.first, w + 1);
    EXPECT_LE(before.second, h + 1);
    entry->overscan_edges(2, 2);
    const auto once = right_and_bottom();
    EXPECT_EQ(once.first, before.first + 2);
    EXPECT_EQ(once.second, before.second + 2);
    entry->overscan_edges(2, 2);
    // Repeating the call, even with other amounts, changes nothing: the stored values stay at 2
    // and 2 rather than becoming 5 and 0.
    entry->overscan_edges(5, 0);
    EXPECT_EQ(right_and_bottom(), once) << "the shape grows once";
    EXPECT_EQ(entry->overscan_width(), 2);
    EXPECT_EQ(entry->overscan_height(), 2);
}

TEST_F(CtkWidget, AParentThatKeepsReplacingItsChildrenNamesThemFromTheNumbersOfThoseGone) {
    auto frame = ctk::CTkFrame::create(root_);
    frame->pack();
    std::set<std::string> names;
    for (int i = 0; i < 40; ++i) {
        auto a = ctk::CTkLabel::create(frame, {{"text", "a"}});
        auto b = ctk::CTkLabel::create(frame, {{"text", "b"}});
        // Both labels are alive at the same time, so they can never share a name.
        EXPECT_NE(a->path(), b->path());
        names.insert(a->path());
        names.insert(b->path());
        a->destroy();
        b->destroy();
        // A name is freed only when the window is destroyed, no pointer holds the widget and the
        // layer has gone idle. Leaving out any of these steps would make the set grow.
        a.reset();
        b.reset();
        settle(); // the layer lets go of a destroyed widget once idle
    }
    // Eighty labels were made in forty rounds, yet they used only two different names.
    EXPECT_EQ(names.size(), 2u) << "Tk keeps every name it has seen";
    // A widget still held keeps its number though its window has gone: a
    // new child is never named after it, so the old object cannot reach the
    // new window by its path.
    auto held = ctk::CTkLabel::create(frame, {{"text", "held"}});
    const std::string held_path = held->path();
    held->destroy();
    settle();
    auto next = ctk::CTkLabel::create(frame, {{"text", "next"}});
    EXPECT_NE(next->path(), held_path);
    EXPECT_FALSE(held->exists());
    // Tk is asked directly as well, so the answer does not rest on the object's own idea of its
    // state.
    EXPECT_FALSE(tk::try_call({"winfo", "exists", held_path}).value_or(tk::Value()).to_bool());
    held.reset();
    settle();
    auto after = ctk::CTkLabel::create(frame, {{"text", "after"}});
    // next still occupies its own number, so the one just released by held is the one handed out.
    EXPECT_EQ(after->path(), held_path) << "the number comes back once nothing holds the widget";
    EXPECT_TRUE(after->exists());
    EXPECT_TRUE(next->exists());
}

TEST_F(CtkWidget, ScrollbarsShareOneClassTagAndHoldNoBindingsOfTheirOwn) {
    auto bar = ctk::CTkScrollbar::create(root_, {{"orientation", std::string("horizontal")}});
    bar->pack({{"fill", "x"}});
    settle();
    const std::string canvas = bar->canvas_path();
    // "bind" with only a window lists the event sequences bound on that window itself; bindings
    // made on a class tag do not appear there.
    EXPECT_TRUE(tk::call({"bind", canvas}).str_list().empty());
    const auto tags = tk::call({"bindtags", canvas}).str_list();
    // Tk runs a tag's bindings only for windows that carry the tag. If it were missing, the bar
    // would not react to the shared bindings.
    EXPECT_NE(std::find(tags.begin(), tags.end(), "PavoCtkScrollbar"), tags.end());
}

} // namespace
