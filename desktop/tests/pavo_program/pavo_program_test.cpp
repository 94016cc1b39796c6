// The parts of the `pavo` executable itself: the display's colour table that
// answers Tk's colour requests, the libraries it opens on first use, and
// which libraries a real start loads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <atomic>
#include <functional>

#include "ctk_markdown/picture.h"
#include "display_atoms.h"
#include "display_colours.h"
#include "pavo_data/window_hold.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"

// Last: Xlib's macros (None, Status...) clash with the other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using testing_support::GuiTest;

using AllocColor = Status (*)(Display*, Colormap, XColor*);

AllocColor xlib_alloc_color() {
    return reinterpret_cast<AllocColor>(::dlsym(RTLD_NEXT, "XAllocColor"));
}

using QueryColor = int (*)(Display*, Colormap, XColor*);

QueryColor xlib_query_color() {
    return reinterpret_cast<QueryColor>(::dlsym(RTLD_NEXT, "XQueryColor"));
}

XColor colour(unsigned short r, unsigned short g, unsigned short b) {
    XColor c{};
    c.red = r, c.green = g, c.blue = b;
    c.flags = DoRed | DoGreen | DoBlue;
    return c;
}

class DisplayColours : public GuiTest {
protected:
    void SetUp() override { ASSERT_TRUE(app::read_display_colours(display())); }
};

// Every colour made of whole 8-bit levels, and the colour of every pixel made
// of them, is answered from the table exactly as the server answers it,
// without a request; others go to the server.
TEST_F(DisplayColours, AnswersAsTheServerDoesWithoutAskingIt) {
    Display* d = XOpenDisplay(display().c_str());
    ASSERT_NE(d, nullptr);
    const Colormap map = DefaultColormap(d, DefaultScreen(d));
    const int levels[] = {0, 1, 42, 127, 128, 200, 254, 255};
    for (int r : levels)
        for (int g : levels)
            for (int b : levels) {
                XColor ours = colour(r * 257, g * 257, b * 257), server = ours;
                const unsigned long next = NextRequest(d);
                ASSERT_TRUE(XAllocColor(d, map, &ours));
                EXPECT_EQ(NextRequest(d), next) << r << " " << g << " " << b << " asked the server";
                ASSERT_TRUE(xlib_alloc_color()(d, map, &server));
                EXPECT_EQ(ours.pixel, server.pixel) << r << " " << g << " " << b;
                EXPECT_EQ(std::make_tuple(ours.red, ours.green, ours.blue),
                          std::make_tuple(server.red, server.green, server.blue));
            }
    // A pixel's colour (what Tk asks before drawing text), the same way.
    for (unsigned long pixel : {0x000000ul, 0xFFFFFFul, 0x123456ul, 0x2B2B2Dul, 0xFF0001ul}) {
        XColor ours{}, server{};
        ours.pixel = server.pixel = pixel;
        const unsigned long next = NextRequest(d);
        ASSERT_TRUE(XQueryColor(d, map, &ours));
        EXPECT_EQ(NextRequest(d), next) << std::hex << pixel << " asked the server";
        ASSERT_TRUE(xlib_query_color()(d, map, &server));
        EXPECT_EQ(std::make_tuple(ours.red, ours.green, ours.blue, ours.flags),
                  std::make_tuple(server.red, server.green, server.blue, server.flags))
            << std::hex << pixel;
    }
    for (XColor between : {colour(1000, 1000, 1000), colour(0, 65535, 300), colour(65534, 0, 0)}) {
        XColor server = between;
        const unsigned long next = NextRequest(d);
        ASSERT_TRUE(XAllocColor(d, map, &between));
        EXPECT_GT(NextRequest(d), next) << "a colour between levels is the server's to answer";
        ASSERT_TRUE(xlib_alloc_color()(d, map, &server));
        EXPECT_EQ(between.pixel, server.pixel);
    }

    // Freeing what the table answered asks nothing of the server (which would
    // refuse it); what the server handed out is freed there.
    XSetErrorHandler([](Display*, XErrorEvent* e) {
        ADD_FAILURE() << "X error " << static_cast<int>(e->error_code) << " for request "
                      << static_cast<int>(e->request_code);
        return 0;
    });
    XColor local = colour(7 * 257, 8 * 257, 9 * 257), remote = colour(1000, 2000, 3000);
    ASSERT_TRUE(XAllocColor(d, map, &local));
    ASSERT_TRUE(XAllocColor(d, map, &remote));
    const unsigned long before_free = NextRequest(d);
    unsigned long both[] = {local.pixel, remote.pixel};
    XFreeColors(d, map, both, 2, 0);
    EXPECT_EQ(NextRequest(d), before_free + 1) << "one request, for the server's pixel";
    XSync(d, False);
    XSetErrorHandler(nullptr);
    XCloseDisplay(d);

    // The same screen by another form of its name.
    Display* same = XOpenDisplay((display() + ".0").c_str());
    ASSERT_NE(same, nullptr);
    XColor grey = colour(128 * 257, 128 * 257, 128 * 257);
    const unsigned long next = NextRequest(same);
    ASSERT_TRUE(XAllocColor(same, DefaultColormap(same, 0), &grey));
    EXPECT_EQ(NextRequest(same), next);
    XCloseDisplay(same);
}

// Another server's colours are never taken from this one's table.
TEST_F(DisplayColours, AnotherDisplayIsAskedItself) {
    testing_support::XvfbDisplay other(true);
    ASSERT_NE(other.display(), display());
    Display* d = XOpenDisplay(other.display().c_str());
    ASSERT_NE(d, nullptr);
    XColor grey = colour(128 * 257, 128 * 257, 128 * 257);
    const unsigned long next = NextRequest(d);
    ASSERT_TRUE(XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &grey));
    EXPECT_GT(NextRequest(d), next);
    XCloseDisplay(d);
}

// After the batch, the window's atoms are known without asking, and are the
// server's own.
class DisplayAtoms : public GuiTest {};

TEST_F(DisplayAtoms, TheWindowsAtomsAreAskedForInOneBatch) {
    Display* d = XOpenDisplay(display().c_str());
    Display* other = XOpenDisplay(display().c_str());
    ASSERT_TRUE(d && other);
    const unsigned long before = NextRequest(d);
    app::intern_window_atoms(d);
    const unsigned long after = NextRequest(d);
    EXPECT_GT(after, before);
    for (const char* name : {"CLIPBOARD", "WM_PROTOCOLS", "_NET_WM_STATE_FULLSCREEN", "UTF8_STRING"}) {
        const Atom atom = XInternAtom(d, name, False);
        EXPECT_EQ(NextRequest(d), after) << name << " asked again";
        EXPECT_EQ(atom, XInternAtom(other, name, True)) << name;
    }
    XCloseDisplay(other);
    XCloseDisplay(d);
}

#ifdef PAVO_LAZY_LINKS
bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos) return true;
    return false;
}

// A 2 x 2 RGBA picture: red, green / blue, half-transparent white.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x06\x00\x00"
    "\x00\x72\xb6\x0d\x24\x00\x00\x00\x13\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x0c\x81\x34\x08\x34\x00\x00"
    "\x49\x49\x09\x78\x28\xa0\xdb\x77\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    76);

// MagickWand comes in with the first picture, and decodes it.
TEST(LazyLibraries, ThePictureDecoderIsOpenedWithTheFirstPicture) {
    EXPECT_FALSE(mapped("libMagickWand"));
    EXPECT_FALSE(mapped("libMagickCore"));
    auto picture = ctk_markdown::decode_picture(kPng, 800, 600);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(mapped("libMagickWand"));
    ASSERT_EQ(picture->width, 2);
    ASSERT_EQ(picture->height, 2);
    const std::vector<std::uint8_t> expected{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    EXPECT_EQ(picture->rgba, expected);
    // Fitted into a smaller box.
    auto small = ctk_markdown::decode_picture(kPng, 1, 1);
    ASSERT_TRUE(small);
    EXPECT_EQ(std::make_pair(small->width, small->height), std::make_pair(1, 1));
    // Not a picture at all, or a picture that is not what its first bytes say.
    EXPECT_FALSE(ctk_markdown::decode_picture("plain text", 800, 600));
    EXPECT_FALSE(ctk_markdown::decode_picture(kPng.substr(0, 40), 800, 600));
}

// Whether the loader's log (LD_DEBUG=files) names `library` as a file it opened.
bool loaded(const std::string& loader_log, const std::string& library) {
    std::istringstream lines(loader_log);
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find("file="); at != std::string::npos && line.find(library, at) != std::string::npos)
            return true;
    return false;
}

class ProgramStart : public GuiTest {};

// Building and showing the window loads none of the libraries opened on first use.
TEST_F(ProgramStart, TheWindowComesUpWithoutTheLibrariesOpenedOnFirstUse) {
    testing_support::TempHome home;
    testing_support::ChildOptions o;
    o.argv = {(std::filesystem::path(PAVO_BIN_DIR) / "pavo").string()};
    o.env = {{"PAVO_GUI_SMOKE_TEST_MS", "1"}, {"DISPLAY", display()}, {"LD_DEBUG", "files"}};
    auto run = testing_support::run_process(o, {}, std::chrono::seconds(60));
    ASSERT_EQ(run.status.code, 0) << run.err;
    EXPECT_TRUE(loaded(run.err, "libtk8.6")) << "the loader's log is not there: " << run.err.substr(0, 2000);
    for (const char* library : {"libcurl", "libzip", "libcrypto", "libarchive", "libMagickWand", "libMagickCore",
                                "libsqlite3", "libqrencode", "libpcre2"})
        EXPECT_FALSE(loaded(run.err, library)) << library;
}
#endif

// Xlib reads the input method's compose table while Tk opens the display,
// one character at a time, which the C library locks once a second thread
// exists: the start-up's workers begin once that table is read, and still
// while Tk is starting (before its scripts are read). Seen in the system
// calls of the program's main thread.
TEST_F(ProgramStart, ItsWorkersStartAfterTheComposeTableAndBeforeTksScripts) {
    testing_support::TempHome home;
    const auto trace = home.home() / "calls.txt";
    testing_support::ChildOptions o;
    o.argv = {"strace", "-e",           "trace=openat,clone,clone3",
              "-o",     trace.string(), (std::filesystem::path(PAVO_BIN_DIR) / "pavo").string()};
    // A locale with a compose table, as a desktop session has.
    o.env = {{"PAVO_GUI_SMOKE_TEST_MS", "1"},
             {"DISPLAY", display()},
             {"LANG", "C.UTF-8"},
             {"LC_ALL", "C.UTF-8"},
             {"XMODIFIERS", std::nullopt}};
    auto run = testing_support::run_process(o, {}, std::chrono::seconds(90));
    ASSERT_EQ(run.status.code, 0) << run.err;
    std::ifstream calls(trace);
    int line_no = 0, compose = 0, thread = 0, tk_script = 0;
    for (std::string line; std::getline(calls, line);) {
        ++line_no;
        if (!compose && line.starts_with("openat(") && line.find("/Compose\"") != std::string::npos) compose = line_no;
        if (!thread && line.starts_with("clone") && line.find("CLONE_THREAD") != std::string::npos) thread = line_no;
        if (!tk_script && line.starts_with("openat(") && line.find("/tk.tcl\"") != std::string::npos)
            tk_script = line_no;
    }
    ASSERT_GT(compose, 0) << "no compose table read";
    ASSERT_GT(tk_script, 0) << "Tk's scripts not read";
    ASSERT_GT(thread, 0) << "no worker started";
    EXPECT_LT(compose, thread) << "a thread was started before the compose table was read";
    EXPECT_LT(thread, tk_script) << "the workers waited for Tk's whole start";
}

// The top-level windows of the screen and the first one shown of at least a
// size, followed through the root's structure events.
class ArrivalWatch {
public:
    explicit ArrivalWatch(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
        XSelectInput(dpy_, root_, SubstructureNotifyMask);
        XSync(dpy_, False);
    }
    // The place of a shown top-level at least `w` x `h`, once one is shown.
    std::optional<XRectangle> shown(int w, int h) {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == CreateNotify && e.xcreatewindow.parent == root_)
                tops_[e.xcreatewindow.window] = {{static_cast<short>(e.xcreatewindow.x),
                                                  static_cast<short>(e.xcreatewindow.y),
                                                  static_cast<unsigned short>(e.xcreatewindow.width),
                                                  static_cast<unsigned short>(e.xcreatewindow.height)},
                                                 false};
            else if (e.type == ConfigureNotify && tops_.count(e.xconfigure.window))
                tops_[e.xconfigure.window].first = {
                    static_cast<short>(e.xconfigure.x), static_cast<short>(e.xconfigure.y),
                    static_cast<unsigned short>(e.xconfigure.width), static_cast<unsigned short>(e.xconfigure.height)};
            else if (e.type == MapNotify && tops_.count(e.xmap.window)) tops_[e.xmap.window].second = true;
            else if (e.type == UnmapNotify && tops_.count(e.xunmap.window)) tops_[e.xunmap.window].second = false;
        }
        const int sw = DisplayWidth(dpy_, DefaultScreen(dpy_)), sh = DisplayHeight(dpy_, DefaultScreen(dpy_));
        for (const auto& [window, top] : tops_) {
            const XRectangle& r = top.first;
            if (top.second && r.width >= w && r.height >= h && r.x >= 0 && r.y >= 0 && r.x + r.width <= sw &&
                r.y + r.height <= sh)
                return r;
        }
        return std::nullopt;
    }

private:
    Display* dpy_;
    Window root_;
    std::map<Window, std::pair<XRectangle, bool>> tops_;
};

// The light pixels (text, icons) of each 32 x 32 cell of what the screen
// shows in `area`; nullopt when the area shows nothing but the root's black.
// The picture goes to `keep` (a PPM file) when that is given.
std::optional<std::vector<int>> light_cells(Display* dpy, const XRectangle& area,
                                            const std::filesystem::path& keep = {}) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    if (!keep.empty()) {
        std::ofstream out(keep, std::ios::binary);
        out << "P6\n" << area.width << " " << area.height << "\n255\n";
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                out.put(static_cast<char>((p >> 16) & 0xFF))
                    .put(static_cast<char>((p >> 8) & 0xFF))
                    .put(static_cast<char>(p & 0xFF));
            }
    }
    const int columns = (area.width + 31) / 32, rows = (area.height + 31) / 32;
    std::vector<int> cells(static_cast<std::size_t>(columns * rows), 0);
    bool anything = false;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            anything = anything || p != 0;
            if ((r * 3 + g * 6 + b) / 10 > 150) ++cells[static_cast<std::size_t>((y / 32) * columns + x / 32)];
        }
    XDestroyImage(image);
    if (!anything) return std::nullopt;
    return cells;
}

class FirstFrame : public GuiTest, public ::testing::WithParamInterface<bool> {};

// The first picture of the window as it arrives on the screen is the window
// drawn: every place that shows text or an icon once the window has settled
// (the sidebar's labels, the composer, the agent's name) already shows it
// then, in every start, never a panel's empty background first. A fresh
// HOME, on a bare X server and under openbox.
TEST_P(FirstFrame, TheFirstPictureOfTheWindowShowsItsTextAndIcons) {
    std::optional<testing_support::WindowManager> manager;
    if (GetParam()) manager.emplace();
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        testing_support::TempHome home;
        Display* dpy = XOpenDisplay(display().c_str());
        ASSERT_NE(dpy, nullptr);
        const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        ArrivalWatch watch(dpy);
        testing_support::ChildProcess pavo({.argv = {(std::filesystem::path(PAVO_BIN_DIR) / "pavo").string()},
                                            .env = {{"PAVO_GUI_SMOKE_TEST_MS", "5000"}, {"DISPLAY", display()}}});
        std::optional<XRectangle> area;
        std::optional<std::vector<int>> first;
        while (pavo.running() && !first) {
            if (!area) area = watch.shown(1000, 600);
            if (area)
                first = light_cells(dpy, *area,
                                    testing_support::screenshot_dir() /
                                        (std::string("first_frame_") + (GetParam() ? "openbox" : "bare") + "_first_" +
                                         std::to_string(start + 1) + ".ppm"));
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(first) << "the window never showed: " << pavo.stderr_text();
        // Settled: each cell's least over a second (the composer's caret blinks).
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::vector<int> settled = *first;
        for (int look = 0; look < 5; ++look) {
            std::optional<std::vector<int>> now = light_cells(dpy, *area);
            ASSERT_TRUE(now && now->size() == settled.size());
            if (look == 0) settled = *now;
            for (std::size_t i = 0; i < settled.size(); ++i) settled[i] = std::min(settled[i], (*now)[i]);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        testing_support::take_screenshot(testing_support::screenshot_dir() /
                                         (std::string("first_frame_") + (GetParam() ? "openbox" : "bare") + ".png"));
        int text_cells = 0;
        std::vector<std::size_t> missing;
        for (std::size_t i = 0; i < settled.size(); ++i) {
            if (settled[i] < 12) continue;
            ++text_cells;
            if ((*first)[i] * 2 < settled[i]) missing.push_back(i);
        }
        XSetErrorHandler(previous);
        XCloseDisplay(dpy);
        const auto status = pavo.wait(std::chrono::seconds(30));
        ASSERT_TRUE(status && status->code == 0) << pavo.stderr_text();
        EXPECT_GT(text_cells, 20) << "the settled window shows hardly any text";
        const int columns = (area->width + 31) / 32;
        std::string where;
        for (std::size_t i : missing)
            where += " (" + std::to_string(i % columns * 32) + "," + std::to_string(i / columns * 32) + ")";
        EXPECT_TRUE(missing.empty()) << missing.size() << " of " << text_cells
                                     << " cells with text or an icon were still empty in the first picture:" << where;
    }
}

INSTANTIATE_TEST_SUITE_P(BareAndOpenbox, FirstFrame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "UnderOpenbox" : "OnABareServer");
                         });

// The hooks the modules below the window read are set by the program's own
// start-up, not by a test: a real `pavo` start names each as set once its
// window is up.
class ProgramHooks : public GuiTest {};

TEST_F(ProgramHooks, EveryProcessWideHookIsSetByTheProgram) {
    testing_support::TempHome home;
    testing_support::ChildOptions o;
    o.argv = {(std::filesystem::path(PAVO_BIN_DIR) / "pavo").string()};
    o.env = {{"PAVO_GUI_SMOKE_TEST_MS", "1"}, {"DISPLAY", display()}};
    auto run = testing_support::run_process(o, {}, std::chrono::seconds(60));
    ASSERT_EQ(run.status.code, 0) << run.err;
    const auto at = run.out.find("pavo: start-up hooks:");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    for (const char* hook : {"codex_home_source", "url_opener", "body_factory", "runtime_log_target",
                             "loaded_skill_catalog", "tool_installers"})
        EXPECT_NE(line.find(std::string(hook) + " set"), std::string::npos) << hook << " in: " << line;
    EXPECT_EQ(line.find("missing"), std::string::npos) << line;
}

// The windows mapped on `display` besides the root (xdotool's answer, one id
// a line).
std::string mapped_windows(const std::string& display) {
    auto run = [&](std::vector<std::string> argv) {
        testing_support::ChildOptions o;
        o.argv = std::move(argv);
        o.env = {{"DISPLAY", display}};
        return testing_support::run_process(o, {}, std::chrono::seconds(30)).out;
    };
    Display* d = XOpenDisplay(display.c_str());
    const std::string root = d ? std::to_string(DefaultRootWindow(d)) : std::string();
    if (d) XCloseDisplay(d);
    std::istringstream found(run({"xdotool", "search", "--onlyvisible", "--name", ""}));
    std::string out;
    for (std::string id; std::getline(found, id);)
        if (id != root) out += id + "\n";
    return out;
}

// The agents start the media server as the program with the task's name (bare,
// or the path a build-tree run gives them): it answers by itself, ends when its
// input does and never becomes a second window; a worker for an unknown task
// says so and ends with status 2.
TEST(AuxiliaryTask, TheMediaTasksOpenNoWindowAndEndByThemselves) {
    testing_support::XvfbDisplay own(/*always_own=*/true);
    const std::string pavo = (std::filesystem::path(PAVO_BIN_DIR) / "pavo").string();
    const std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
        R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
        "\n";
    const std::vector<std::vector<std::string>> starts = {
        {pavo, "pavo_media_mcp_server.py"},
        {pavo, (std::filesystem::path(PAVO_BIN_DIR) / "pavo_media_mcp_server.py").string()},
        {pavo, "pavo_media_worker.py", "--task-id", "t1", "--db"},
    };
    for (auto argv : starts) {
        testing_support::TempHome home;
        const bool worker = argv[1] == "pavo_media_worker.py";
        if (worker) argv.push_back((home.home() / "tasks.sqlite3").string());
        testing_support::ChildOptions o;
        o.argv = argv;
        o.env = {{"DISPLAY", own.display()}, {"PAVO_MEDIA_MCP_ROOT", (home.home() / "media-mcp").string()}};
        testing_support::ChildProcess child(o);
        child.write_stdin(initialize);
        if (!worker) {
            EXPECT_TRUE(child.wait_for_stdout("\"protocolVersion\":\"2024-11-05\"", std::chrono::seconds(60)));
        }
        child.close_stdin();
        // Generous: the check is that it ends by itself, not how fast.
        const auto status = child.wait(std::chrono::seconds(60));
        const std::string windows = mapped_windows(own.display());
        if (!status) child.kill_and_wait();
        ASSERT_TRUE(status) << argv[1] << " still runs; windows: " << windows;
        EXPECT_EQ(windows, "") << argv[1];
        EXPECT_EQ(*status, (testing_support::ExitStatus{.code = worker ? 2 : 0, .signal = 0})) << argv[1];
        if (worker) {
            EXPECT_EQ(child.stderr_text(), "Unknown task: t1\n");
        }
        EXPECT_FALSE(std::filesystem::exists(home.local_app_data() / "Pavo" / "settings")) << argv[1];
    }
}

// Named without ".py", a media task is refused with a clear message: no
// window opens and nothing is served.
TEST(AuxiliaryTask, AMediaTaskNamedWithoutPyIsRefused) {
    testing_support::XvfbDisplay own(/*always_own=*/true);
    const std::string pavo = (std::filesystem::path(PAVO_BIN_DIR) / "pavo").string();
    const struct {
        const char* bare;
        const char* name;
    } cases[] = {{"pavo_media_mcp_server", "pavo_media_mcp_server.py"}, {"pavo_media_worker", "pavo_media_worker.py"}};
    for (const auto& c : cases) {
        testing_support::TempHome home;
        testing_support::ChildOptions o;
        o.argv = {pavo, c.bare};
        o.env = {{"DISPLAY", own.display()}};
        testing_support::ChildProcess child(o);
        child.close_stdin();
        const auto status = child.wait(std::chrono::seconds(60));
        const std::string windows = mapped_windows(own.display());
        if (!status) child.kill_and_wait();
        ASSERT_TRUE(status) << c.bare << " still runs; windows: " << windows;
        EXPECT_EQ(windows, "") << c.bare;
        EXPECT_EQ(*status, (testing_support::ExitStatus{.code = 2, .signal = 0})) << c.bare;
        EXPECT_EQ(child.stderr_text(),
                  std::string("pavo: unknown auxiliary task ") + c.bare + "; its name is " + c.name + "\n");
    }
}

} // namespace

namespace {

// ---- one window a data folder ----

long cardinal(Display* d, Window w, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long out = -1;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32 && count >= 1) out = reinterpret_cast<long*>(data)[0];
        XFree(data);
    }
    return out;
}

// The window of process `pid` that the window manager manages (the one
// carrying its _NET_WM_PID and the program's class), 0 while there is none.
Window program_window(Display* d, Window under, pid_t pid) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, under, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XClassHint hint{};
        if (cardinal(d, children[i], "_NET_WM_PID") == pid && XGetClassHint(d, children[i], &hint)) {
            if (hint.res_name && std::string(hint.res_name) == "pavo") found = children[i];
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        if (!found) found = program_window(d, children[i], pid);
    }
    if (children) XFree(children);
    return found;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Whether `inner` is `outer` or lies inside it.
bool inside(Display* d, Window inner, Window outer) {
    for (Window w = inner; w;) {
        if (w == outer) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (w == root) return false;
        w = parent;
    }
    return false;
}

// The child of the root that holds `w` (its frame under a window manager).
Window top_of(Display* d, Window w) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
}

// Whether the root's child `top` is stacked above the root's child `other`.
bool stacked_above(Display* d, Window top, Window other) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return false;
    int top_at = -1, other_at = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == top) top_at = static_cast<int>(i);
        if (children[i] == other) other_at = static_cast<int>(i);
    }
    if (children) XFree(children);
    return top_at > other_at && other_at >= 0;
}

void ask_manager(Display* d, Window w, const char* message, long first) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, message, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = first;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

// Waits (at most `limit`) until `holds` is true.
bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The program as the package's menu entry starts it: its Exec line, the
// field codes left out, run from a PATH that finds this build's `pavo`.
testing_support::ChildOptions menu_entry_start(const std::string& display) {
    std::ifstream entry(std::filesystem::path(PAVO_PACKAGING_DIR) / "pavo.desktop");
    std::string exec;
    for (std::string line; std::getline(entry, line);)
        if (line.starts_with("Exec=")) exec = line.substr(5);
    testing_support::ChildOptions o;
    std::istringstream words(exec);
    for (std::string word; words >> word;)
        if (!(word.size() == 2 && word[0] == '%')) o.argv.push_back(word);
    const char* path = std::getenv("PATH");
    o.env = {{"DISPLAY", display}, {"PATH", std::string(PAVO_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin")}};
    return o;
}

// Every file under `folder` with its size and modification time.
std::map<std::string, std::string> files_under(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        out[std::filesystem::relative(it->path(), folder).string()] = std::to_string(st.st_size) + "@" +
                                                                      std::to_string(st.st_mtim.tv_sec) + "." +
                                                                      std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

} // namespace

// A start over a data folder another process holds writes nothing there (no
// state file, no store, no log) nor anywhere in the home, asks the holder to
// come forward and ends with status 0.
TEST(OneWindowADataFolder, ASecondStartWritesNothingAndEndsWithZero) {
    testing_support::XvfbDisplay own(/*always_own=*/true);
    testing_support::TempHome home;
    const std::filesystem::path folder = home.local_app_data() / "Pavo";
    pavo_data::HoldOutcome held = pavo_data::hold_or_hand_over(folder);
    ASSERT_TRUE(held.hold);
    std::atomic<int> asked{0};
    held.hold->serve([&] {
        ++asked;
        return pavo_data::Forward::Came;
    });
    const auto before = files_under(home.home());
    const auto run = testing_support::run_process(menu_entry_start(own.display()), {}, std::chrono::seconds(60));
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(files_under(home.home()), before);
}

class OneWindow : public GuiTest, public ::testing::WithParamInterface<bool> {};

// Two real `pavo` over one data folder, the second started by the package's
// menu entry: the running window comes forward (shown again after a
// minimise, on the desktop the user is on, above the others, with the
// keyboard) and the second ends with 0, no second window shown. A window
// killed outright leaves the folder to the next start at once.
TEST_P(OneWindow, ASecondStartBringsTheRunningWindowForward) {
    const bool managed = GetParam();
    std::optional<testing_support::WindowManager> manager;
    if (managed) manager.emplace();
    testing_support::TempHome home;
    Display* d = XOpenDisplay(display().c_str());
    ASSERT_NE(d, nullptr);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(d);
    auto first = std::make_unique<testing_support::ChildProcess>(testing_support::ChildOptions{
        .argv = {(std::filesystem::path(PAVO_BIN_DIR) / "pavo").string()}, .env = {{"DISPLAY", display()}}});
    Window window = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            return viewable(d, window = program_window(d, root, first->pid())) &&
                   inside(
                       d,
                       [&] {
                           Window focus = 0;
                           int revert = 0;
                           XGetInputFocus(d, &focus, &revert);
                           return focus;
                       }(),
                       window);
        },
        std::chrono::seconds(60)))
        << first->stderr_text();
    // Away from it: a window of the test's own over it, holding the keyboard;
    // under the manager the program minimised and the user on another desktop.
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
    const Window cover = XCreateWindow(d, root, 0, 0, 1280, 800, 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixel, &attributes);
    XMapRaised(d, cover);
    XSync(d, False);
    ASSERT_TRUE(wait_until([&] { return viewable(d, cover); }));
    if (managed) {
        XIconifyWindow(d, window, DefaultScreen(d));
        XFlush(d);
        ASSERT_TRUE(wait_until([&] { return !viewable(d, window); }));
        ask_manager(d, root, "_NET_CURRENT_DESKTOP", 1);
        ASSERT_TRUE(wait_until([&] { return cardinal(d, root, "_NET_CURRENT_DESKTOP") == 1; }));
    }
    XSetInputFocus(d, cover, RevertToParent, CurrentTime);
    XSync(d, False);

    const auto second = testing_support::run_process(menu_entry_start(display()), {}, std::chrono::seconds(60));
    EXPECT_EQ(second.status.code, 0) << second.err;
    const auto focus_inside = [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        return inside(d, focus, window);
    };
    EXPECT_TRUE(wait_until([&] { return viewable(d, window); })) << "the minimised window was not shown again";
    EXPECT_TRUE(wait_until(focus_inside)) << "the window did not take the keyboard";
    EXPECT_TRUE(wait_until([&] { return stacked_above(d, top_of(d, window), top_of(d, cover)); }))
        << "the window stayed under the other";
    if (managed) {
        EXPECT_EQ(cardinal(d, root, "_NET_CURRENT_DESKTOP"), 1) << "the user was taken to another desktop";
        EXPECT_TRUE(wait_until([&] { return cardinal(d, window, "_NET_WM_DESKTOP") == 1; }))
            << "the window was not moved to the user's desktop";
        EXPECT_TRUE(wait_until([&] { return static_cast<Window>(cardinal(d, root, "_NET_ACTIVE_WINDOW")) == window; }));
    }
    EXPECT_TRUE(first->running());

    // Killed outright (the window's process alone: what it started lives on
    // meanwhile), the window leaves the folder to the next start, which shows
    // its own window and holds the folder in its turn.
    ::kill(first->pid(), SIGKILL);
    ASSERT_TRUE(first->wait(std::chrono::seconds(30)));
    testing_support::ChildProcess next(
        {.argv = {(std::filesystem::path(PAVO_BIN_DIR) / "pavo").string()}, .env = {{"DISPLAY", display()}}});
    EXPECT_TRUE(wait_until([&] { return viewable(d, program_window(d, root, next.pid())); }, std::chrono::seconds(60)))
        << next.stderr_text();
    const auto third = testing_support::run_process(menu_entry_start(display()), {}, std::chrono::seconds(60));
    EXPECT_EQ(third.status.code, 0) << third.err;
    EXPECT_TRUE(next.running());
    XDestroyWindow(d, cover);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(BareAndOpenbox, OneWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "UnderOpenbox" : "OnABareServer");
                         });

// A start removes what saves killed before their rename left beside the
// state file (a whole newer state, for ever otherwise), and only those: a
// live process's temporary and the user's own files stay.
TEST(OneWindowADataFolder, AStartRemovesTheTemporariesOfSavesKilledBeforeTheirRename) {
    testing_support::XvfbDisplay own(/*always_own=*/true);
    testing_support::TempHome home;
    const std::filesystem::path accounts = home.local_app_data() / "Pavo" / "data" / "accounts" / "abc";
    std::filesystem::create_directories(accounts);
    std::filesystem::create_directories(home.local_app_data() / "Pavo" / "projects" / "Pavo");
    testing_support::ChildProcess ended({.argv = {"true"}});
    ASSERT_TRUE(ended.wait(std::chrono::seconds(30)));
    const std::string dead = std::to_string(ended.pid());
    const auto left = accounts / ("pavo_shell_state.json." + dead + ".2.fc7f9a6b.tmp");
    const auto live = accounts / ("pavo_shell_state.json." + std::to_string(::getpid()) + ".1.fc7f9a6b.tmp");
    const auto users = home.local_app_data() / "Pavo" / "projects" / "Pavo" / ("notes.txt." + dead + ".1.0badf00d.tmp");
    for (const auto& file : {left, live, users}) std::ofstream(file) << "a whole newer state";
    testing_support::ChildOptions o;
    o.argv = {(std::filesystem::path(PAVO_BIN_DIR) / "pavo").string()};
    o.env = {{"PAVO_GUI_SMOKE_TEST_MS", "1"}, {"DISPLAY", own.display()}};
    const auto run = testing_support::run_process(o, {}, std::chrono::seconds(60));
    ASSERT_EQ(run.status.code, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(users));
}
