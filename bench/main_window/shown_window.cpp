/*
 * Times a program's start by watching the X display from a second connection and notes what the
 * process's memory does afterwards. A watch subscribes to the root window first, then the clock is
 * read, then the child is spawned, and that order keeps the connection cost out of the figure and
 * the child's first events in it. Each event updates a table of top-level windows, and the one it
 * concerns is tested against the conditions for being shown. The drawn variant goes on to read
 * pixels from the screen. Both outcomes are judged after the child has been waited for.
 */
#include "bench/main_window/shown_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Watches the display for the moment a program's main window is shown: a
// top-level window that is mapped, lies on the screen, is at least the given
// size and is not made transparent (no _NET_WM_WINDOW_OPACITY, or opaque).
// Everything is read from X events (structure changes of the root's children,
// property changes of each), so no polling decides the figure.
class ShownWindowWatch {
public:
    ShownWindowWatch(const std::string& name, int width, int height) : width_(width), height_(height) {
        display_ = XOpenDisplay(name.c_str());
        if (!display_) throw std::runtime_error("no display");
        // Xlib's default handler ends the process on a protocol error. The replacement is
        // process-wide and stays in place after the watch is gone.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // a window may vanish while we ask
        root_ = DefaultRootWindow(display_);
        opacity_ = XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False);
        screen_w_ = DisplayWidth(display_, DefaultScreen(display_));
        screen_h_ = DisplayHeight(display_, DefaultScreen(display_));
        // Reports creation, moves, mapping and destruction of the root's direct children. XSync
        // makes the server take up the request before the constructor returns, so a child spawned
        // next cannot create its window unseen.
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~ShownWindowWatch() { XCloseDisplay(display_); }
    ShownWindowWatch(const ShownWindowWatch&) = delete;
    ShownWindowWatch& operator=(const ShownWindowWatch&) = delete;

    // The moment the window's centre shows more than the root's black, once
    // it was shown; nothing when `limit` passed first.
    std::optional<Clock::time_point> wait_drawn(std::chrono::milliseconds limit) {
        // Taken before the wait for the window, so both phases share one limit: a window shown
        // after 20 of 30 seconds leaves 10 for drawing.
        const auto deadline = Clock::now() + limit;
        if (!wait(limit)) return std::nullopt;
        // Corner of a 16 x 16 square around the centre. With x = 100 and w = 1000 it is 100 + 500
        // - 8 = 592, covering columns 592 to 607.
        const int x = shown_.x + shown_.w / 2 - 8, y = shown_.y + shown_.h / 2 - 8;
        while (Clock::now() < deadline) {
            // Reading the root gives what the screen shows there, including the windows on top of
            // it. A null image counts as not drawn, and the loop asks again until the deadline.
            XImage* image = XGetImage(display_, root_, x, y, 16, 16, AllPlanes, ZPixmap);
            // Read before the pixels are scanned, so the scan adds nothing to the figure.
            const auto at = Clock::now();
            bool drawn = false;
            for (int py = 0; image && py < 16 && !drawn; ++py)
                for (int px = 0; px < 16 && !drawn; ++px) drawn = XGetPixel(image, px, py) != 0;
            if (image) XDestroyImage(image);
            if (drawn) return at;
        }
        return std::nullopt;
    }

    // The moment the window was shown, or nothing when `limit` passed first.
    std::optional<Clock::time_point> wait(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            // Xlib's own queue must be empty before poll, which sees the socket alone. The
            // property request in opaque() can pull events off the socket into that queue, and
            // poll would then sleep although they are waiting.
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (handle(e)) {
                    // Kept apart from last_, which the next event overwrites, because wait_drawn
                    // needs this window's geometry.
                    shown_ = last_;
                    return Clock::now();
                }
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            // The cast drops fractions, so 0.4 ms left becomes 0 and would make the loop spin,
            // while a negative value would make poll wait without end. The lower bound of 1 rules
            // out both.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ::poll(&fd, 1, static_cast<int>(std::max<long long>(1, left.count())));
        }
        return std::nullopt;
    }

private:
    struct Top {
        int x = 0, y = 0, w = 0, h = 0;
        bool mapped = false;
    };

    // Brings the table up to date with one event, then returns true if that event's window now
    // meets every condition. The conditions may be met in whatever order, since each kind of
    // change leads to the same test.
    bool handle(const XEvent& e) {
        Window w = 0;
        switch (e.type) {
            case CreateNotify:
                if (e.xcreatewindow.parent != root_) return false;
                w = e.xcreatewindow.window;
                tops_[w] = {e.xcreatewindow.x, e.xcreatewindow.y, e.xcreatewindow.width, e.xcreatewindow.height, false};
                // A program may map its window transparent and make it opaque later. Without this
                // subscription that last step would cause no event.
                XSelectInput(display_, w, PropertyChangeMask);
                break;
            case ConfigureNotify:
                w = e.xconfigure.window;
                if (auto it = tops_.find(w); it != tops_.end())
                    it->second = {e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height,
                                  it->second.mapped};
                break;
            case MapNotify:
                w = e.xmap.window;
                if (auto it = tops_.find(w); it != tops_.end()) it->second.mapped = true;
                break;
            case UnmapNotify:
                w = e.xunmap.window;
                if (auto it = tops_.find(w); it != tops_.end()) it->second.mapped = false;
                break;
            // Forgets the window, so a later one with the same id does not inherit its geometry or
            // mapped state.
            case DestroyNotify: tops_.erase(e.xdestroywindow.window); return false;
            case PropertyNotify: w = e.xproperty.window; break;
            default: return false;
        }
        auto it = tops_.find(w);
        // Windows that existed before the watch are not in the table and are never reported.
        if (it == tops_.end()) return false;
        const Top& t = it->second;
        last_ = t;
        // One visible pixel is enough: with w = 1000, x = -999 passes and x = -1000 fails. The
        // opacity test comes last because it costs a round trip to the server.
        return t.mapped && t.w >= width_ && t.h >= height_ && t.x < screen_w_ && t.y < screen_h_ && t.x + t.w > 0 &&
               t.y + t.h > 0 && opaque(w);
    }

    // A window without the property counts as opaque: the request succeeds with no items, and
    // result stays true.
    bool opaque(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, w, opacity_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) != Success)
            return true;
        bool result = true;
        // Format-32 items come as longs: compare the low 32 bits only.
        if (data && count == 1 && format == 32)
            result = (*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul) == 0xFFFFFFFFul;
        if (data) XFree(data);
        return result;
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    Atom opacity_ = 0;
    int screen_w_ = 0, screen_h_ = 0, width_, height_;
    std::map<Window, Top> tops_;
    Top last_, shown_; // the top-level looked at last; the one shown
};

} // namespace

// The kernel gives the value in kB, and stod stops at the unit: "VmRSS: 51200 kB" yields 50. A
// file that cannot be opened, or has no such line, yields nothing.
std::optional<double> resident_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return std::nullopt;
}

ShownStart start_and_show(const std::string& display, const testing_support::ChildOptions& options, int width,
                          int height) {
    ShownWindowWatch watch(display, width, height);
    const auto start = Clock::now();
    testing_support::ChildProcess child(options);
    auto shown = watch.wait(std::chrono::seconds(30));
    ShownStart result;
    if (shown) {
        result.shown_ms = std::chrono::duration<double, std::milli>(*shown - start).count();
        // Lasts as long as the child does. Each sample replaces the idle figure, so the last one
        // before the end remains.
        while (child.running()) {
            if (auto mb = resident_mb(child.pid()); mb && *mb > 0) {
                result.idle_rss_mb = *mb;
                result.peak_rss_mb = std::max(result.peak_rss_mb, *mb);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    auto ended = child.wait(std::chrono::seconds(30));
    // Checked ahead of the exit status, so a program that failed before showing a window is
    // reported as not shown, with its error output.
    if (!shown) throw std::runtime_error("the window was not shown: " + child.stderr_text());
    if (!ended || ended->code != 0) throw std::runtime_error("the program did not end cleanly: " + child.stderr_text());
    return result;
}

namespace {
// A start timed to the window shown, or to the window drawn.
double timed_start(const std::string& display, const testing_support::ChildOptions& options, int width, int height,
                   bool drawn) {
    ShownWindowWatch watch(display, width, height);
    const auto start = Clock::now();
    testing_support::ChildProcess child(options);
    // Either way the limit is 30 seconds in total, with showing and drawing together in the second
    // case.
    auto at = drawn ? watch.wait_drawn(std::chrono::seconds(30)) : watch.wait(std::chrono::seconds(30));
    auto ended = child.wait(std::chrono::seconds(30));
    if (!at)
        throw std::runtime_error(std::string("the window was not ") + (drawn ? "drawn: " : "shown: ") +
                                 child.stderr_text());
    if (!ended || ended->code != 0) throw std::runtime_error("the program did not end cleanly: " + child.stderr_text());
    return std::chrono::duration<double, std::milli>(*at - start).count();
}
} // namespace

double start_to_drawn_ms(const std::string& display, const testing_support::ChildOptions& options, int width,
                         int height) {
    return timed_start(display, options, width, height, true);
}

double start_to_shown_ms(const std::string& display, const testing_support::ChildOptions& options, int width,
                         int height) {
    return timed_start(display, options, width, height, false);
}
