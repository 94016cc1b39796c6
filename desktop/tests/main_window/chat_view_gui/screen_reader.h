// The screen as another client reads it (a screen grab, a compositor): the
// light pixels of a part of it (the answers' text on the dark page) and
// whether a row there holds a light run of 220 pixels or more (the bar some
// answers end with). Read from a connection of the test's own, so a thread
// of the test can take pictures while the window's thread works.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/gui_driver.h"
#include "tk/tk.h"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pavo_app::testing_chat {

struct Picture {
    int light = -1;
    bool bar = false;
};

// How the blocks of a part of the screen stand: the tallest band of rows
// where nothing is drawn, the part's top and bottom edges counted as drawn
// (a block undrawn where it stands leaves one), and whether drawn rows reach
// into both its top and its bottom quarter (the blocks fill it).
struct Bands {
    int widest_gap = -1;
    bool filled = false;
};

// The layout's own gaps between an answer's blocks (a table's margins and
// the blank lines around it, a heading's spacing, 80-117 px) stay below
// this; a block left undrawn leaves a taller band (a two-row table 240-320
// px with the gaps beside it, a code block's header strip some 120 px).
inline constexpr int kWidestLayoutGap = 130;

// What a column of an answer's text holds at least (a line of it holds
// thousands of light pixels).
inline constexpr int kTextShown = 400;
// Below this, a picture holds no line of text at all.
inline constexpr int kNoText = 50;

class ScreenReader {
public:
    explicit ScreenReader(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~ScreenReader() {
        if (d_) XCloseDisplay(d_);
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;
    bool open() const { return d_ != nullptr; }
    Display* display() const { return d_; }

    // What the X server holds in `area` now.
    Picture read(XRectangle area) {
        Picture out;
        XImage* image =
            XGetImage(d_, DefaultRootWindow(d_), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
        if (!image) return out;
        out.light = 0;
        for (int row = 0; row < area.height; ++row) {
            int run = 0;
            for (int col = 0; col < area.width; ++col) {
                const unsigned long p = XGetPixel(image, col, row);
                auto at_least = [p](unsigned long v) {
                    return ((p >> 16) & 0xFF) >= v && ((p >> 8) & 0xFF) >= v && (p & 0xFF) >= v;
                };
                out.light += at_least(0x90);
                run = at_least(0xE0) ? run + 1 : 0;
                out.bar = out.bar || run >= 220;
            }
        }
        XDestroyImage(image);
        return out;
    }
    // The bands of `area` now, a row drawn where two of its pixels or more
    // differ from `background` (the page's own colour).
    Bands bands(XRectangle area, unsigned long background) {
        Bands out;
        XImage* image =
            XGetImage(d_, DefaultRootWindow(d_), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
        if (!image) return out;
        auto differs = [background](unsigned long p) {
            for (int shift : {0, 8, 16}) {
                const int a = static_cast<int>((p >> shift) & 0xFF), b = static_cast<int>((background >> shift) & 0xFF);
                if (a - b > 6 || b - a > 6) return true;
            }
            return false;
        };
        int first = -1, last = -1;
        out.widest_gap = 0;
        for (int row = 0; row < area.height; ++row) {
            int drawn = 0;
            for (int col = 0; col < area.width && drawn < 2; ++col) drawn += differs(XGetPixel(image, col, row));
            if (drawn < 2) continue;
            out.widest_gap = std::max(out.widest_gap, row - last - 1);
            if (first < 0) first = row;
            last = row;
        }
        out.widest_gap = std::max(out.widest_gap, area.height - last - 1);
        out.filled = first >= 0 && first < area.height / 4 && last >= area.height - area.height / 4;
        XDestroyImage(image);
        return out;
    }
    // What `area` holds now, row by row as 0xRRGGBB (empty when it cannot be read).
    std::vector<unsigned long> pixels(XRectangle area) {
        std::vector<unsigned long> out;
        XImage* image =
            XGetImage(d_, DefaultRootWindow(d_), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
        if (!image) return out;
        out.reserve(static_cast<std::size_t>(area.width) * area.height);
        for (int row = 0; row < area.height; ++row)
            for (int col = 0; col < area.width; ++col) out.push_back(XGetPixel(image, col, row) & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }
    // The pixel at (x, y) of the screen.
    unsigned long pixel(int x, int y) {
        XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
    // The light pixels in the window `path`'s area, once the server has
    // carried out all the program has sent it.
    int light_pixels(const std::string& path) {
        // Tk's `update idletasks` ends with a round trip to the server.
        tk::call({"update", "idletasks"});
        return read(area_of(path)).light;
    }
    static XRectangle area_of(const std::string& path) {
        namespace gui = test_support::gui;
        return {static_cast<short>(gui::root_x(path)), static_cast<short>(gui::root_y(path)),
                static_cast<unsigned short>(gui::width(path)), static_cast<unsigned short>(gui::height(path))};
    }

private:
    Display* d_;
};

} // namespace pavo_app::testing_chat
