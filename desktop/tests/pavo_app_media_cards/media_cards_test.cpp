/*
 * Checks the logic behind the media cards without a window, from the items read out of a message
 * to the sound played for them. Opening and revealing run against recording scripts put first on
 * PATH, and previews are made from pictures generated for the test. The audio controller is driven
 * first with a fake backend that logs its calls, which pins their exact order, and later with
 * libmpv on real files. The libmpv tests use null output unless a test selects another, and a
 * private temporary folder in which downloads can be counted; remote sources come from a scripted
 * local HTTP server.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <chrono>
#include <thread>

#include "pavo_app/media_cards/audio_backend.h"
#include "pavo_app/media_cards/audio_controller.h"
#include "pavo_app/media_cards/audio_player.h"
#include "pavo_app/media_cards/media_gallery.h"
#include "pavo_app/media_cards/message_media.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/url_text.h"
#include "testing/http_server.h"
#include "testing/png_bytes.h"
#include "testing/temp_env.h"
#include "tests/support/message_names.h"
#include "tests/support/json_text.h"

namespace mc = pavo_app::media_cards;
using namespace std::chrono_literals;
using pavo_state::MediaItem;
using pavo_state::MediaItemRef;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

// Gives the text of a thrown std::exception, or an empty string when nothing is thrown, so
// comparing it with an expected message also fails when the call succeeds.
std::string failure_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Runs a tool quietly and tells whether it ended with status 0; the callers assert on it, so a
// missing tool stops the test before it uses a file that was never made.
bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Polls about every 20 ms and returns as soon as the check holds, so a long limit costs time only
// on failure.
bool eventually(const std::function<bool()>& check, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One more look after the deadline catches a condition that became true during the last sleep.
    return check();
}

std::vector<std::string> temp_audio_files() {
    std::vector<std::string> out;
    // On POSIX the standard library takes this folder from TMPDIR, which is how the MpvBackend
    // fixture limits the search to its own folder.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().starts_with("pavo-audio-")) out.push_back(e.path().string());
    return out;
}

// A backend that records the calls it gets.
struct FakeBackend : mc::AudioBackend {
    // Not owned. The vector has to outlive the controller that holds this backend, because closing
    // still writes to it.
    std::vector<std::string>* log;
    // The clip is a minute long whatever is loaded, and the position moves by seek alone, so no
    // test using this backend depends on the clock.
    std::int64_t length = 60000, position = 0;
    bool playing = false;
    explicit FakeBackend(std::vector<std::string>* l) : log(l) {}
    void load(const std::string& s, std::int64_t hint) override {
        // The source and the duration hint share one entry, so a test sees both, as in "load a.wav
        // 0".
        log->push_back("load " + s + " " + std::to_string(hint));
    }
    void play() override {
        log->push_back("play");
        playing = true;
    }
    void pause() override {
        log->push_back("pause");
        playing = false;
    }
    void seek(std::int64_t p) override {
        log->push_back("seek " + std::to_string(p));
        // The value is stored without clamping, so limits seen in the tests are the controller's
        // work.
        position = p;
    }
    std::int64_t position_ms() override { return position; }
    std::int64_t duration_ms() override { return length; }
    bool is_playing() override { return playing; }
    // Each call is logged, even a repeated one, which lets a test count how often close gets
    // through.
    void close() override { log->push_back("close"); }
};

} // namespace

TEST(MessageMedia, ReadsMediaOrArtifactsAndNormalisesKinds) {
    struct Case {
        std::string message;
        std::string types;
    };
    for (
        const Case& c : {
            // A media value that is not empty wins over artifacts; an empty list or null falls
            // back to them. A single object counts as a list of one. The text "x" is not empty, so
            // artifacts are not read, and it yields no item either.
            Case{R"({"media": [{"type": "image"}], "artifacts": [{"type": "file"}, {"type": "file"}]})", "image"},
            Case{R"({"media": [], "artifacts": [{"type": "file"}, {"type": "file"}]})", "file,file"},
            Case{R"({"media": null, "artifacts": [{"type": "audio"}]})", "audio"},
            Case{R"({"media": {"type": "video"}})", "video"},
            Case{R"({"media": "x", "artifacts": [{"type": "file"}]})", ""},
            Case{R"("text")", ""},
            Case{
                R"({"media": [1, {"type": " Video "}, {"type": "audio/mpeg"}, {"kind": "IMAGE"}, {"type": "   ", "kind": "image"}, {"type": "", "kind": "file"}, {"type": "image"}, {"type": "image"}]})",
                "video,image,file,image,image"},
        }) {
        std::string types;
        // In the last case the number is dropped, " Video " is trimmed and lowered, and audio/mpeg
        // is dropped as no known kind. An empty type falls back to kind, but a type of three
        // spaces does not and its item is dropped. The two equal images both stay, which leaves
        // video,image,file,image,image.
        for (const MediaItemRef& item : mc::message_media(MessageRef::of(json(c.message))))
            types += (types.empty() ? "" : ",") + *item.string(&MediaItem::type);
        EXPECT_EQ(types, c.types) << c.message;
    }
    const Value message = json(R"({"media": [{"kind": "IMAGE"}]})");
    // The kind keeps its spelling; the normalised value goes into type on the returned item, and
    // the next check shows that the message did not gain that key.
    EXPECT_EQ(mc::message_media(MessageRef::of(message))[0].get(&MediaItem::kind), std::optional<std::string>("IMAGE"));
    EXPECT_FALSE(message.as_dict().get("media").as_list()[0].as_dict().contains("type")) << "the message is unchanged";
}

TEST(MessageMedia, LocationAndNameFollowTheirKeyOrder) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "song.mp3", "x");
    const std::string file = fs::canonical(dir / "song.mp3").string();
    EXPECT_EQ(mc::media_location(MediaItemRef(Dict{{"local_path", file}, {"url", "https://a/b"}})), file);
    // A local_path that names a folder is no usable file, so the url is taken instead.
    EXPECT_EQ(mc::media_location(MediaItemRef(Dict{{"local_path", dir.path().string()}, {"url", "https://a/b"}})),
              "https://a/b");
    // A blank local_path is skipped, and uri comes before path even though path names an existing
    // file.
    EXPECT_EQ(mc::media_location(MediaItemRef(Dict{{"local_path", "   "}, {"path", file}, {"uri", "u"}})), "u");
    // The key result_url is not among those read for a location, so the result is empty.
    EXPECT_EQ(mc::media_location(MediaItemRef(Dict{{"result_url", "https://x"}})), "");
    EXPECT_EQ(mc::media_name(MediaItemRef(Dict{{"title", " 标题 "}}), "f"), "标题");
    // The name is the last part of the address path without its query; in the next case the path
    // ends in a slash, leaves no name, and the fallback is used.
    EXPECT_EQ(mc::media_name(MediaItemRef(Dict{{"url", "https://h/x/song.mp3?sig=1"}}), "f"), "song.mp3");
    EXPECT_EQ(mc::media_name(MediaItemRef(Dict{{"url", "https://h/x/"}}), "f"), "f");
    EXPECT_EQ(mc::media_name(MediaItemRef(Dict{{"local_path", file}}), "f"), "song.mp3");
}

TEST(MessageMedia, OpenAndRevealReachOnlyTheProgramsTheyShould) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    const fs::path bin = dir / "bin", log = dir / "calls.log";
    fs::create_directories(bin);
    for (const std::string name : {"xdg-open", "gdbus"}) {
        // The gdbus fake records its call and then fails, which forces the reveal on to its second
        // way: opening the folder with xdg-open.
        testing_support::write_file(bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log.string() + "'\n" +
                                                    (name == "gdbus" ? "exit 1\n" : ""));
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    testing_support::write_file(dir / "a b.png", "x");
    testing_support::write_file(dir / "run.sh", "#!/bin/sh\n");
    // The executable bit is what makes this a program to be revealed and not opened.
    fs::permissions(dir / "run.sh", fs::perms::owner_all);
    const std::string picture = fs::canonical(dir / "a b.png").string();
    mc::open_media_item(MediaItemRef(Dict{{"local_path", picture}}));
    // The scheme is recognised in any case, and the address is passed on as written, capitals
    // included.
    mc::open_media_item(MediaItemRef(Dict{{"url", "HTTPS://example.com/x"}}));
    mc::open_media_item(MediaItemRef(Dict{{"url", "javascript:alert(1)"}}));
    mc::open_media_item(MediaItemRef(Dict{{"local_path", (dir / "run.sh").string()}}));
    mc::open_media_location(MediaItemRef(Dict{{"local_path", picture}}));
    // A file: address opens the file it names, also when asked to reveal it.
    testing_support::write_file(dir / "c d.wav", "x");
    testing_support::write_file(dir / "e.wav", "x");
    const std::string sound = fs::canonical(dir / "c d.wav").string(), other = fs::canonical(dir / "e.wav").string();
    mc::open_media_item(MediaItemRef(Dict{{"url", pavo_base::file_uri(sound)}}));
    // The scheme in capitals and the host localhost are both accepted as naming a local file.
    mc::open_media_location(MediaItemRef(Dict{{"url", "FILE://localhost" + other}}));
    mc::open_media_item(MediaItemRef(Dict{{"url", pavo_base::file_uri(fs::canonical(dir / "run.sh"))}}));
    auto lines = [&] { return pavo_base::splitlines(testing_support::read_file(log)).size(); };
    // Ten lines are due: one open each for the picture, the web address and the two sounds makes
    // four, and three reveals, twice for run.sh and once for the picture, give two each, gdbus and
    // then the folder. The javascript address adds none.
    ASSERT_TRUE(eventually([&] { return fs::exists(log) && lines() >= 10; })) << testing_support::read_file(log);
    // Leaves time for a call that should not happen to reach the log, so that the checks for
    // missing text below mean something.
    std::this_thread::sleep_for(200ms);
    const std::string calls = testing_support::read_file(log);
    EXPECT_NE(calls.find("xdg-open " + picture + "\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("xdg-open HTTPS://example.com/x\n"), std::string::npos);
    EXPECT_EQ(calls.find("javascript"), std::string::npos);
    EXPECT_EQ(calls.find("xdg-open " + fs::canonical(dir / "run.sh").string()), std::string::npos)
        << "a program is revealed, not run";
    // The file manager is given a URI, in which the space of "a b.png" is written %20, while
    // xdg-open above gets the plain path.
    EXPECT_NE(calls.find("org.freedesktop.FileManager1.ShowItems ['file://" + fs::canonical(dir.path()).string() +
                         "/a%20b.png']"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("xdg-open " + fs::canonical(dir.path()).string() + "\n"), std::string::npos)
        << "the folder, when D-Bus fails";
    EXPECT_NE(calls.find("xdg-open " + sound + "\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("xdg-open " + other + "\n"), std::string::npos) << calls;
}

TEST(AudioController, PlaysSeeksSkipsAndHandsOverBetweenPlayers) {
    // The logs are declared before the controllers, so they are still there when the controllers
    // and their backends are destroyed.
    std::vector<std::string> log_a, log_b;
    mc::AudioPlaybackCoordinator coordinator;
    int changes_a = 0;
    // A negative duration hint is taken as 0, which shows both in duration_ms and in the logged
    // load.
    auto a = std::make_shared<mc::AudioPlayerController>("a.wav", -5, std::make_unique<FakeBackend>(&log_a),
                                                         coordinator, [&] { ++changes_a; });
    EXPECT_EQ(a->duration_ms(), 0);
    // With nothing loaded, pause leaves the backend alone but still reports one change; the
    // refresh that follows, with nothing playing, reports none.
    a->pause();
    EXPECT_TRUE(log_a.empty());
    EXPECT_EQ(changes_a, 1);
    a->refresh();
    EXPECT_EQ(changes_a, 1);
    // The clamp to 60000 needs the backend's length, since the hint was 0, so this seek loads the
    // source before play is called.
    a->seek(999999);
    EXPECT_EQ(a->position_ms(), 60000);
    a->play();
    // Starting from the very end rewinds first: the position 60000 equals the length, so play
    // sends "seek 0" before "play". The source is loaded once for both calls.
    EXPECT_EQ(log_a, (std::vector<std::string>{"load a.wav 0", "seek 60000", "seek 0", "play"}));
    a->seek(3000);
    // 3000 - 5000 is -2000, which is held at 0.
    a->skip(-5000);
    EXPECT_EQ(a->position_ms(), 0);
    auto b =
        std::make_shared<mc::AudioPlayerController>("b.wav", 0, std::make_unique<FakeBackend>(&log_b), coordinator);
    // Starting b pauses a, because both were given the same coordinator.
    b->play();
    EXPECT_FALSE(a->is_playing());
    EXPECT_EQ(log_a.back(), "pause");
    EXPECT_EQ(coordinator.active(), b);
    // Releasing a controller that is not the active one changes nothing, so a late release by a
    // cannot push out b.
    coordinator.release(a.get());
    EXPECT_EQ(coordinator.active(), b);
    // The coordinator does not keep a player alive: once its last owner lets go, nothing is
    // active.
    b.reset();
    EXPECT_EQ(coordinator.active(), nullptr);
    a->close();
    // A second close is harmless and does not reach the backend again.
    a->close();
    EXPECT_EQ(std::count(log_a.begin(), log_a.end(), "close"), 1);
    EXPECT_EQ(failure_text([&] { a->play(); }), "播放器已关闭");
    // A source of nothing but spaces is accepted by the constructor and refused when play is
    // called.
    auto empty =
        std::make_shared<mc::AudioPlayerController>("   ", 0, std::make_unique<FakeBackend>(&log_b), coordinator);
    EXPECT_EQ(failure_text([&] { empty->play(); }), "音频地址为空");
}

TEST(AudioController, FormatTimeAndDurations) {
    // Parts of a second are cut off, not rounded, so 59999 is still 00:59. Minutes are never
    // turned into hours: 3600000 / 60000 gives 60:00, and the field widens to three digits at 100.
    // Negative times read as zero.
    for (const auto& [ms, text] : std::vector<std::pair<std::int64_t, std::string>>{{0, "00:00"},
                                                                                    {-5000, "00:00"},
                                                                                    {999, "00:00"},
                                                                                    {59999, "00:59"},
                                                                                    {61000, "01:01"},
                                                                                    {3600000, "60:00"},
                                                                                    {6000000, "100:00"}})
        EXPECT_EQ(mc::format_time(ms), text);
    // A duration_ms of 0 counts as not given, so duration is used; it is in seconds, and 0.75
    // becomes 750.
    EXPECT_EQ(mc::audio_duration_ms(MediaItemRef(Dict{{"duration_ms", 0}, {"duration", 0.75}})), 750);
    EXPECT_EQ(mc::audio_duration_ms(MediaItemRef(Dict{{"duration_ms", "abc"}, {"duration", "x"}})), 0)
        << "non-numeric reads as 0";
    // Text that holds a number is accepted like the number.
    EXPECT_EQ(mc::audio_duration_ms(MediaItemRef(Dict{{"duration_ms", "1500"}})), 1500);
}

// What a picture card shows: a preview within its box, never enlarged, a
// poster drawn at three times its size with the play mark at its centre; and
// no preview (the card's placeholder) for a file that is no picture of an
// allowed format, names more pixels than the limit or does not decode.
TEST(MediaPreview, PicturesFitTheirCardAndWhatIsNoPictureHasNone) {
    testing_support::TempDir dir;
    ASSERT_TRUE(sh("convert -size 960x480 xc:'#C03030' '" + (dir / "wide.png").string() + "'"));
    ASSERT_TRUE(sh("convert -size 320x180 xc:'#3050C0' '" + (dir / "small.jpg").string() + "'"));
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
        // statement, so the file is complete before it is read.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    write("huge.png", testing_support::large_png(8000, 6000, 1000)); // 48 M pixels
    write("broken.png", testing_support::large_png(100, 50, 1000));  // a header, then no picture data
    // The name says PNG while the content is a vector drawing, so the case shows that the content
    // decides and not the extension.
    write("drawing.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
    write("notes.txt", "plain text");
    struct Case {
        std::string file;
        int max_width, max_height;
        bool poster;
        std::optional<std::array<int, 4>> shown; // display width, height; pixels' width, height
    };
    // The scale is the smaller of the two ratios and at most 1. For 960x480 in 720x460 these are
    // 0.75 and about 0.96, giving 720x360; a poster keeps that display size but holds 2160x1080
    // pixels. The 320x180 picture fits already and is not scaled up for display.
    for (const Case& c : std::vector<Case>{
             {"wide.png", 720, 460, false, std::array{720, 360, 720, 360}},
             {"wide.png", 720, 460, true, std::array{720, 360, 2160, 1080}},
             {"wide.png", 100, 100, false, std::array{100, 50, 100, 50}},
             {"small.jpg", 720, 460, false, std::array{320, 180, 320, 180}},
             {"small.jpg", 720, 460, true, std::array{320, 180, 960, 540}},
             {"huge.png", 720, 460, false, std::nullopt},
             {"broken.png", 720, 460, false, std::nullopt},
             {"drawing.png", 720, 460, false, std::nullopt},
             {"notes.txt", 720, 460, false, std::nullopt},
             {"missing.png", 720, 460, false, std::nullopt},
         }) {
        SCOPED_TRACE(c.file + (c.poster ? " as a poster" : "") + " in " + std::to_string(c.max_width) + "x" +
                     std::to_string(c.max_height));
        // GoogleTest allows one stderr capture at a time, so each one is ended right after the
        // load and before the next round begins.
        testing::internal::CaptureStderr();
        const auto preview =
            mc::load_image_preview(MediaItemRef(Dict{{"type", "image"}, {"local_path", (dir / c.file).string()}}),
                                   c.max_width, c.max_height, c.poster);
        // A picture that cannot be shown gives the placeholder, unsaid.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Stops the test when a preview is missing or unexpected, so that preview and c.shown are
        // both filled wherever they are dereferenced below.
        ASSERT_EQ(preview.has_value(), c.shown.has_value());
        if (!preview) continue;
        EXPECT_EQ((std::array{preview->display_width, preview->display_height, preview->pixels.width,
                              preview->pixels.height}),
                  *c.shown);
        // Four bytes for each pixel and no padding between rows; the index worked out next depends
        // on this layout.
        ASSERT_EQ(preview->pixels.rgba.size(),
                  static_cast<std::size_t>(preview->pixels.width) * preview->pixels.height * 4);
        // The byte offset of the middle pixel: for 720x360 it is (180 * 720 + 360) * 4 = 519840.
        const std::size_t centre =
            (static_cast<std::size_t>(preview->pixels.height / 2) * preview->pixels.width + preview->pixels.width / 2) *
            4;
        const std::uint8_t* px = &preview->pixels.rgba[centre];
        // Both source colours have a channel of about 48, so a smallest channel above 200 can only
        // come from the mark. Without the mark, one strong channel, about 192, tells the red
        // picture from the blue one.
        if (c.poster) EXPECT_GT(std::min({px[0], px[1], px[2]}), 200) << "the play mark is white";
        else if (c.file == "wide.png") EXPECT_GT(px[0], 150) << "the picture is red";
        else EXPECT_GT(px[2], 150) << "the picture is blue";
        EXPECT_EQ(px[3], 255);
    }
}

// Each test has its own temporary folder, so the downloads it counts are its
// own and not those of tests running beside it.
class MpvBackend : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    void SetUp() override {
        env.set("PAVO_AUDIO_OUTPUT", "null");
        // The folder must exist before TMPDIR names it, because fs::temp_directory_path fails when
        // its result is not a directory.
        fs::create_directories(dir / "tmp");
        env.set("TMPDIR", (dir / "tmp").string());
    }
};

TEST_F(MpvBackend, PlaysPausesSeeksAndEndsWavAndMp3) {
    ASSERT_TRUE(sh("sox -n -r 8000 -c 1 '" + (dir / "tone.wav").string() + "' synth 1.5 sine 440"));
    ASSERT_TRUE(sh("ffmpeg -nostdin -y -f lavfi -i sine=duration=1.5 '" + (dir / "tone.mp3").string() + "'"));
    for (const std::string name : {"tone.wav", "tone.mp3"}) {
        mc::MpvAudioBackend backend;
        EXPECT_EQ(backend.position_ms(), 0);
        EXPECT_FALSE(backend.is_playing());
        // The hint of 200 is far from the real 1500 ms, so the next check shows that the length
        // found in the file replaces it. The margin of 120 leaves room for the padding an MP3
        // encoder adds.
        backend.load((dir / name).string(), 200);
        EXPECT_NEAR(static_cast<double>(backend.duration_ms()), 1500, 120) << name;
        EXPECT_FALSE(backend.is_playing());
        backend.play();
        EXPECT_TRUE(eventually([&] { return backend.position_ms() > 200; })) << name;
        EXPECT_TRUE(backend.is_playing());
        backend.pause();
        EXPECT_FALSE(backend.is_playing());
        // The seek is made while paused; it takes effect after a moment, hence the wait before the
        // exact comparisons.
        backend.seek(1000);
        EXPECT_TRUE(eventually([&] { return backend.position_ms() >= 950; })) << name;
        // Paused, the position is the one sought and stays there: the slider
        // does not creep back while the player waits.
        for (int i = 0; i < 5; ++i) {
            // Five readings about 60 ms apart must give exactly 1000, so a position that drifts by
            // a single millisecond fails.
            EXPECT_EQ(backend.position_ms(), 1000) << name;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        backend.play();
        // From 1000 about half a second of the tone is left; at its end the backend has to report
        // by itself that it no longer plays.
        EXPECT_TRUE(eventually([&] { return !backend.is_playing(); })) << name << " reaches its end";
        backend.close();
        // Closing twice must be harmless, as an owner may close explicitly and then destroy the
        // backend.
        backend.close();
    }
    mc::MpvAudioBackend backend;
    // A folder is refused with the same message as a missing file, and the hint of 7 remains as
    // the duration after the failed load.
    EXPECT_EQ(failure_text([&] { backend.load(dir.path().string(), 7); }),
              "No such file or directory: '" + dir.path().string() + "'");
    EXPECT_EQ(backend.duration_ms(), 7);
}

// Without a sound device mpv would end the file at once and play nothing;
// the load fails with a clear text instead, which the player shows.
TEST_F(MpvBackend, NoSoundDeviceIsAFailureOfTheLoad) {
    ASSERT_TRUE(sh("sox -n -r 8000 -c 1 '" + (dir / "tone.wav").string() + "' synth 1 sine 440"));
    // ALSA with an empty configuration has no device at all.
    testing_support::write_file(dir / "alsa.conf", "");
    env.set("ALSA_CONFIG_PATH", (dir / "alsa.conf").string());
    // Replaces the null output chosen in SetUp; both variables have to be set before the backend
    // is created and loads.
    env.set("PAVO_AUDIO_OUTPUT", "alsa");
    mc::MpvAudioBackend backend;
    EXPECT_EQ(failure_text([&] { backend.load((dir / "tone.wav").string(), 1000); }), mc::NO_AUDIO_OUTPUT);
    EXPECT_FALSE(backend.is_playing());
    auto controller = std::make_shared<mc::AudioPlayerController>(
        (dir / "tone.wav").string(), 1000, std::make_unique<mc::MpvAudioBackend>(), mc::default_coordinator());
    // The same failure has to come through the controller unchanged, since toggle loads the source
    // on first use, and the controller must not be left as playing.
    EXPECT_EQ(failure_text([&] { controller->toggle(); }), mc::NO_AUDIO_OUTPUT);
    EXPECT_FALSE(controller->is_playing());
}

TEST_F(MpvBackend, RemoteSourcesAreCheckedCappedAndRemoved) {
    ASSERT_TRUE(sh("sox -n -r 8000 -c 1 '" + (dir / "tone.wav").string() + "' synth 1 sine 440"));
    HttpServer server;
    // The suffix and the content type are written with capitals, so the load further down shows
    // that neither check depends on case.
    server.on("GET", "/tone.WAV",
              ScriptedResponse::text(200, testing_support::read_file(dir / "tone.wav"), "Audio/WAV"));
    server.on("GET", "/page", ScriptedResponse::text(200, "<html>", "text/html; charset=utf-8"));
    server.on("GET", "/empty", ScriptedResponse::text(200, "", "audio/mpeg"));
    server.on("GET", "/gone", ScriptedResponse::text(404, "no"));
    ScriptedResponse huge = ScriptedResponse::chunked(200, {{std::string(1 << 20, 'a')}}, "audio/mpeg");
    huge.framing = ScriptedResponse::Framing::content_length;
    // One byte over the limit is the smallest length that must be refused. The body repeats a 1
    // MiB block, so the test never builds the whole download in memory.
    huge.declared_length = static_cast<std::size_t>(mc::REMOTE_AUDIO_LIMIT) + 1;
    huge.ending = ScriptedResponse::Ending::repeat;
    server.on("GET", "/huge.mp3", huge);
    // Taken before the first load and compared after each failure, so a partly written download
    // that was left behind is noticed.
    const auto before = temp_audio_files();
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& c : {Case{"/page", "远程资源不是音频：text/html; charset=utf-8"}, Case{"/empty", "远程音频为空"},
                          Case{"/gone", "HTTP Error 404"}, Case{"/huge.mp3", "远程音频超过 100 MB 安全上限"}}) {
        mc::MpvAudioBackend backend;
        EXPECT_EQ(failure_text([&] { backend.load(server.url(c.path)); }), c.error) << c.path;
        EXPECT_EQ(temp_audio_files(), before) << c.path;
    }
    mc::MpvAudioBackend backend;
    // The query is not part of the suffix: the temporary file ends in .wav, lowered from .WAV, and
    // not in .WAV?x=1.
    backend.load(server.url("/tone.WAV?x=1"));
    ASSERT_TRUE(backend.temporary_path().has_value());
    // Copied before close, because the path is needed afterwards to check that the file is gone.
    const fs::path temporary = *backend.temporary_path();
    EXPECT_TRUE(temporary.filename().string().starts_with("pavo-audio-"));
    EXPECT_EQ(temporary.extension(), ".wav");
    EXPECT_NEAR(static_cast<double>(backend.duration_ms()), 1000, 100);
    backend.close();
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(MpvBackend, OnePlayerPausesTheOther) {
    // Five seconds is long enough that neither player reaches its end during the checks, which
    // would look the same as being paused.
    ASSERT_TRUE(sh("sox -n -r 8000 -c 1 '" + (dir / "long.wav").string() + "' synth 5 sine 440"));
    // A coordinator of its own keeps this test apart from the process-wide one; it is declared
    // before the controllers and so outlives them.
    mc::AudioPlaybackCoordinator coordinator;
    auto a = std::make_shared<mc::AudioPlayerController>((dir / "long.wav").string(), 0,
                                                         std::make_unique<mc::MpvAudioBackend>(), coordinator);
    auto b = std::make_shared<mc::AudioPlayerController>((dir / "long.wav").string(), 0,
                                                         std::make_unique<mc::MpvAudioBackend>(), coordinator);
    a->play();
    b->play();
    // A refresh of the paused player must not start it again or take the active place back from b.
    a->refresh();
    EXPECT_FALSE(a->is_playing());
    EXPECT_TRUE(b->is_playing());
    b->refresh();
    EXPECT_TRUE(b->is_playing());
    a->close();
    b->close();
}
