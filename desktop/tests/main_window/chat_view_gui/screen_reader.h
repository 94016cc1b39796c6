// The screen as another client reads it (a screen grab, a compositor): the
// light pixels of a part of it (the answers' text on the dark page) and
// whether a row there holds a light run of 220 pixels or more (the bar some
// answers end with). Read from a connection of the test's own, so a thread
// of the test can take pictures while the window's thread works.
#pragma once

#include <string>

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
