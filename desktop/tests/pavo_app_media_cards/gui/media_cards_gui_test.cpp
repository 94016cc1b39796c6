// The media cards and the audio player under a real Tk on Xvfb: what the
// cards show (a screenshot with the play mark's pixels), the player's read-out
// advancing while libmpv plays (null output), and the open and reveal buttons
// reaching recording fakes on PATH through real clicks (xdotool).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ctk/ctk.h"
#include "ctk/theme.h"
#include "pavo_app/media_cards/audio_player.h"
#include "pavo_app/media_cards/media_gallery.h"
#include "pavo_base/text.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
namespace mc = pavo_app::media_cards;
using pavo_base::Dict;
using pavo_base::List;
using testing_support::Rgb;
using namespace test_support::gui;

namespace {

// True only when the command ends with status 0. Its output is thrown away, so a missing tool
// shows up as a failed assertion at the caller.
bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class MediaCardsGui : public ::testing::Test {
protected:
    // The function-local static is built once, before the first test's SetUp makes an interpreter,
    // and it stays up until the process ends, so the tests of the suite share one display.
    static void SetUpTestSuite() { static testing_support::XvfbDisplay display; }
    // Declared before log, whose initialiser reads it, and before env, so that the variables are
    // restored before the folder they point into is removed.
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    std::unique_ptr<tk::Interp> interp;
    fs::path log = dir / "calls.log";

    void SetUp() override {
        // Set before a test creates a player, so that libmpv plays in real time without needing a
        // sound device.
        env.set("PAVO_AUDIO_OUTPUT", "null");
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        // Each fake appends its name and its arguments, joined by spaces, as one line to the log.
        // Both end with status 0, so a reveal through gdbus counts as done here.
        for (const std::string name : {"xdg-open", "gdbus"}) {
            testing_support::write_file(bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log.string() + "'\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        // The fakes come first and hide the real programs, while the old PATH behind them still
        // finds tools such as convert and sox.
        env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
        interp = std::make_unique<tk::Interp>();
        ctk::set_appearance_mode("dark");
        // With both scalings at 1, the sizes given to widgets are screen pixels, which the pixel
        // positions computed in these tests depend on.
        ctk::set_widget_scaling(1.0);
        ctk::set_window_scaling(1.0);
        tk::call({"wm", "geometry", ".", "900x1300+0+0"});
        tk::call({".", "configure", "-background", "#101010"});
        // A failing callback is a test failure, never a dialog that waits.
        tk::call({"proc", "bgerror", "message", "puts stderr \"background error: $message\""});
    }
    // The interpreter goes here, ahead of the members it may still use: the environment and the
    // temporary folder are destroyed after TearDown.
    void TearDown() override { interp.reset(); }
    // The log appears with the first call to a fake, so a missing file reads as no calls and can
    // be polled from the start.
    std::string calls() const { return fs::exists(log) ? testing_support::read_file(log) : std::string(); }

    // A click, and a moment for what it starts.
    static void click(const std::string& path) {
        // The qualified name matters: a plain click(path) would find this function itself and
        // recurse without end.
        test_support::gui::click(path);
        tk::pump(100);
    }
};

} // namespace

TEST_F(MediaCardsGui, CardsShowPicturesPostersPlayersAndFiles) {
    ASSERT_TRUE(sh("convert -size 960x480 xc:'#C03030' '" + (dir / "red.png").string() + "'"));
    ASSERT_TRUE(sh("convert -size 320x180 xc:'#3050C0' '" + (dir / "poster.png").string() + "'"));
    ASSERT_TRUE(sh("sox -n -r 8000 -c 1 '" + (dir / "tone.wav").string() + "' synth 3 sine 440"));
    // The items leave out different keys on purpose of the checks below: the video has no title
    // and is named by its place in the list, 2, and the file takes its name from the end of its
    // url. The audio's duration of 3 is in seconds and reads 00:03.
    const Dict message{
        {"media", List{Dict{{"type", "image"}, {"local_path", (dir / "red.png").string()}, {"title", "红图"}},
                       Dict{{"type", "video"}, {"poster_path", (dir / "poster.png").string()}},
                       Dict{{"type", "audio"}, {"local_path", (dir / "tone.wav").string()}, {"duration", 3}},
                       Dict{{"type", "file"}, {"url", "https://example.com/report.pdf"}}}}};
    auto host = ctk::CTkFrame::create(ctk::Parent("."), {{"fg_color", "#101010"}, {"width", 860}});
    host->pack({{"fill", "both"}, {"expand", true}});
    auto gallery = mc::render_media_gallery(*host, pavo_state::MessageRef(message));
    ASSERT_TRUE(gallery);
    gallery->pack({{"fill", "x"}, {"padx", 10}, {"pady", 10}});
    tk::settle();
    // Each of the four items gives one direct child of the inner frame, so an additional spacer or
    // heading there would change this count.
    EXPECT_EQ(tk::call({"winfo", "children", gallery->inner_path()}).str_list().size(), 4u);
    EXPECT_EQ(widgets_showing(gallery->path(), "红图").size(), 1u);
    EXPECT_EQ(widgets_showing(gallery->path(), "生成视频 2").size(), 1u);
    EXPECT_EQ(widgets_showing(gallery->path(), "report.pdf").size(), 1u);
    EXPECT_EQ(widgets_showing(gallery->path(), "打开位置").size(), 4u);
    EXPECT_EQ(widgets_showing(gallery->path(), "打开").size(), 2u) << "image and file; the audio card has none";
    EXPECT_EQ(widgets_showing(gallery->path(), "播放").size(), 1u);
    EXPECT_EQ(widgets_showing(gallery->path(), "00:00 / 00:03").size(), 1u);
    EXPECT_EQ(widgets_showing(gallery->path(), "生成文件").size(), 1u);
    // Lets Tk finish drawing before the picture is taken; the widget checks above need no painted
    // pixels, the ones below do.
    tk::pump(300);
    const auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "media-cards.png");
    // The poster label: blue around a white play mark at its centre.
    auto posters = widgets_showing(gallery->path(), "点击播放生成视频");
    ASSERT_EQ(posters.size(), 1u);
    // The mark is looked for at the centre of the label's parent, in root coordinates, because the
    // screenshot covers the whole screen and not just the window.
    const std::string stage = tk::call({"winfo", "parent", posters[0]->path()}).str();
    const int cx = static_cast<int>(tk::call({"winfo", "rootx", stage}).to_int() +
                                    tk::call({"winfo", "width", stage}).to_int() / 2);
    const int cy = static_cast<int>(tk::call({"winfo", "rooty", stage}).to_int() +
                                    tk::call({"winfo", "height", stage}).to_int() / 2);
    // A poster 320 pixels wide and drawn at its own size reaches 160 pixels to each side of its
    // centre, so the point 100 to the left lies on the picture and outside the play mark.
    const Rgb centre = shot.pixel(cx, cy), edge = shot.pixel(cx - 100, cy);
    // The poster colour #3050C0 has red 48 and blue 192. High red therefore tells the white mark
    // from the poster, while blue alone would not.
    EXPECT_GT(centre.r, 200) << "the triangle is white";
    EXPECT_GT(centre.b, 200);
    EXPECT_LT(edge.r, 100) << "the poster is blue";
    EXPECT_GT(edge.b, 150);
}

TEST_F(MediaCardsGui, PlayAdvancesTheReadOutAndButtonsReachOpenAndReveal) {
    ASSERT_TRUE(sh("sox -n -r 8000 -c 1 '" + (dir / "tone.wav").string() + "' synth 4 sine 440"));
    ASSERT_TRUE(sh("convert -size 100x50 xc:'#30C030' '" + (dir / "green.png").string() + "'"));
    // The audio item gives no duration, so the 00:04 awaited below has to come from the
    // four-second tone itself.
    const Dict message{
        {"media", List{Dict{{"type", "audio"}, {"local_path", (dir / "tone.wav").string()}, {"title", "音"}},
                       Dict{{"type", "image"}, {"local_path", (dir / "green.png").string()}}}}};
    auto gallery = mc::render_media_gallery(ctk::Parent("."), pavo_state::MessageRef(message));
    gallery->pack({{"fill", "x"}, {"padx", 10}, {"pady", 10}});
    tk::settle();
    auto icons = widgets_showing(gallery->path(), "▶");
    ASSERT_EQ(icons.size(), 1u);
    click(icons[0]->path());
    wait_until([&] { return !widgets_showing(gallery->path(), "Ⅱ").empty(); });
    // The result of the wait is not used; the check after it decides. It has to follow at once,
    // since playback goes on and 00:01 is shown for about a second.
    wait_until([&] { return !widgets_showing(gallery->path(), "00:01 / 00:04").empty(); });
    EXPECT_EQ(widgets_showing(gallery->path(), "00:01 / 00:04").size(), 1u) << "the read-out follows playback";
    // The audio card comes first but has no open button, so the first match belongs to the image.
    click(widgets_showing(gallery->path(), "打开")[0]->path());
    // The card passes on the resolved path, so the expected text is resolved as well, in case the
    // temporary folder is reached through a link.
    const std::string picture = fs::canonical(dir / "green.png").string();
    wait_until([&] { return calls().find("xdg-open " + picture) != std::string::npos; });
    EXPECT_NE(calls().find("xdg-open " + picture), std::string::npos);
    // Both cards have a reveal button; the first match is the audio card's, as its item comes
    // first in the message.
    click(widgets_showing(gallery->path(), "打开位置")[0]->path());
    wait_until([&] { return calls().find("ShowItems") != std::string::npos; });
    EXPECT_NE(calls().find("tone.wav']"), std::string::npos) << calls();
    gallery->destroy();
    // Timers still pending after the gallery is gone come due here, while the interpreter is alive
    // to run them.
    tk::pump(300);
}

// The seek slider: its range and steps follow the duration, its handle shows
// where it stands and lightens under the pointer, and a click before anything
// played moves only the slider.
TEST_F(MediaCardsGui, TheSeekSliderStepsBySecondsAndMovesAloneBeforePlay) {
    ASSERT_TRUE(sh("sox -n -r 8000 -c 1 '" + (dir / "tone.wav").string() + "' synth 2 sine 440"));
    // The top is in milliseconds and there is one step for each whole second: 90500 gives 90
    // steps. A zero or negative duration gives a range of 1 with 1 step, so the slider never has
    // an empty range.
    struct Case {
        std::int64_t duration;
        double top;
        int steps;
        const char* read_out;
    } cases[] = {{90500, 90500, 90, "00:00 / 01:30"}, {0, 1, 1, "00:00 / 00:00"}, {-5000, 1, 1, "00:00 / 00:00"}};
    for (const Case& c : cases) {
        // The empty title makes the player fall back to its default name, which is checked below.
        auto player = mc::AudioPlayer::create(
            ctk::Parent("."), {.source = (dir / "tone.wav").string(), .title = "", .duration_ms = c.duration});
        player->frame->pack({{"fill", "x"}, {"padx", 10}, {"pady", 10}});
        tk::settle();
        EXPECT_EQ(player->slider_maximum(), c.top) << c.duration;
        EXPECT_EQ(player->slider_steps(), c.steps) << c.duration;
        EXPECT_EQ(player->time_label->text(), c.read_out) << c.duration;
        EXPECT_EQ(player->title_label->text(), "生成音频");
        player->frame->destroy();
    }

    auto player = mc::AudioPlayer::create(ctk::Parent("."),
                                          {.source = (dir / "tone.wav").string(), .title = "音", .duration_ms = 90500});
    player->frame->pack({{"fill", "x"}, {"padx", 10}, {"pady", 10}});
    tk::settle();
    const std::string slider = player->slider->path();
    const int left = root_x(slider), top = root_y(slider), w = width(slider), h = height(slider);
    const int handle = 13 + 2 * 8; // the handle's straight part and its two rounded ends
    // The first colour is the handle at rest and the filled part of the track; the second is the
    // handle with the pointer on it.
    const Rgb accent{0x87, 0x8A, 0xA3}, hover{0x9C, 0xA0, 0xBC};
    // The pointer must be off the slider before the first picture, or the handle would be drawn in
    // its hover colour.
    move_pointer({left - 40, top - 40});
    tk::pump(100);
    auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "audio-slider-start.png");
    // The handle is 13 + 16 = 29 pixels wide and begins at the slider's left edge when the value
    // is 0, so its middle is 14 pixels in.
    EXPECT_EQ(shot.pixel(left + handle / 2, top + h / 2), accent) << "the handle at the start";
    EXPECT_EQ(shot.pixel(left + handle / 2, top + 1), accent) << "the handle is as tall as the slider";
    EXPECT_NE(shot.pixel(left + w / 2, top + 1), accent) << "the track is thinner than the handle";

    // A click half-way along: the slider moves to the nearest whole step.
    click(slider);
    ASSERT_TRUE(wait_until([&] { return player->slider_value() > 0; }));
    // A step is 90500 / 90, about 1005.6 ms, not exactly a second. The middle of the slider is
    // step 45, which is 45250 ms.
    EXPECT_EQ(player->slider_value(), 45 * 90500.0 / 90);
    EXPECT_FALSE(player->controller()) << "nothing loads before play";
    EXPECT_EQ(player->time_label->text(), "00:00 / 01:30");
    tk::pump(100);
    shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "audio-slider-half.png");
    EXPECT_EQ(shot.pixel(left + w / 2, top + 1), hover) << "the handle in the middle, lit under the pointer";
    // At 33 pixels from the left the point is past the place the handle had at the start and well
    // before the middle, so it shows the track. The next line takes the mirrored point on the
    // right.
    EXPECT_EQ(shot.pixel(left + handle + 4, top + h / 2), accent) << "the part played is filled";
    EXPECT_NE(shot.pixel(left + w - handle - 4, top + h / 2), accent) << "the part ahead is not";
    player->frame->destroy();
    tk::pump(300);
}

// A player that goes, by its own destroy or with the card it sits on, stops
// its audio at that moment, not at its next tick.
TEST_F(MediaCardsGui, APlayerGoneStopsItsAudioAtOnce) {
    ASSERT_TRUE(sh("sox -n -r 8000 -c 1 '" + (dir / "tone.wav").string() + "' synth 6 sine 440"));
    // Both ways end in the same checks: the player destroyed directly, and the player going
    // because its parent card is destroyed.
    const std::vector<std::pair<const char*, std::function<void(mc::AudioPlayer&, ctk::CTkFrame&)>>> ways{
        {"its own destroy", [](mc::AudioPlayer& p, ctk::CTkFrame&) { p.destroy(); }},
        {"its card destroyed", [](mc::AudioPlayer&, ctk::CTkFrame& card) { card.destroy(); }},
    };
    for (const auto& [way, go] : ways) {
        SCOPED_TRACE(way);
        auto card = ctk::CTkFrame::create(ctk::Parent("."), {{"fg_color", "#101010"}});
        card->pack({{"fill", "x"}, {"padx", 10}, {"pady", 10}});
        auto player =
            mc::AudioPlayer::create(*card, {.source = (dir / "tone.wav").string(), .title = "音", .duration_ms = 6000});
        player->frame->pack({{"fill", "x"}});
        tk::settle();
        click(player->play_icon->path());
        // Loading and starting take a moment, so the test waits for real playback; otherwise the
        // checks after the destroy could pass for audio that never began.
        ASSERT_TRUE(wait_until([&] { return player->controller() && player->controller()->is_playing(); }));
        // The default coordinator is shared by the whole process, so a controller left active here
        // would still be there for the next way.
        ASSERT_EQ(mc::default_coordinator().active(), player->controller());
        // No event loop runs between this call and the checks, so what they see was done by the
        // destroy itself and not by a later timer.
        go(*player, *card);
        EXPECT_FALSE(player->frame->exists());
        // The test still holds the player, so its controller can be asked after the widgets are
        // gone.
        EXPECT_FALSE(player->controller()->is_playing());
        EXPECT_EQ(mc::default_coordinator().active(), nullptr) << "the controller was closed";
        // The first way leaves the card standing and the second has already destroyed it.
        if (card->exists()) card->destroy();
    }
    tk::pump(300);
}
