// What the files of the window module share: the display connection to use.
#pragma once

#include <X11/Xlib.h>
#include <tcl.h>
#include <tk.h>

#include "tk/tk.h"

namespace platform_window::detail {

inline int ignore_x_error(ClientData, XErrorEvent*) {
    return 0;
}

// Tk's own display connection when Tk runs, else a short-lived one. On Tk's
// connection a window that goes between being found and being asked about
// (its owner closing it, the window manager dropping its frame) makes the
// request fail, which the callers handle, instead of Xlib's default handler
// ending the program.
class DisplayRef {
public:
    // `error` is the X error code to ignore; -1 ignores every error (a focus
    // request for a window that was unmapped meanwhile fails with BadMatch).
    explicit DisplayRef(int error = BadWindow) {
        if (tk::on_ui_thread()) {
            if (Tk_Window main = Tk_MainWindow(tk::interp())) {
                display_ = Tk_Display(main);
                trap_ = Tk_CreateErrorHandler(display_, error, -1, -1, ignore_x_error, nullptr);
            }
        }
        if (!display_) {
            display_ = XOpenDisplay(nullptr);
            owned_ = display_ != nullptr;
        }
    }
    ~DisplayRef() {
        if (trap_) Tk_DeleteErrorHandler(trap_);
        if (owned_) XCloseDisplay(display_);
    }
    DisplayRef(const DisplayRef&) = delete;
    DisplayRef& operator=(const DisplayRef&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_ = nullptr;
    Tk_ErrorHandler trap_ = nullptr;
    bool owned_ = false;
};

} // namespace platform_window::detail
