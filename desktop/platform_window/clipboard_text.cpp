#include "platform_window/clipboard_text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform_window {
namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Waits for the next event of `win` that `wanted` accepts; false at the deadline.
bool wait_for(Display* dpy, Window win, Clock::time_point deadline, const std::function<bool(const XEvent&)>& wanted) {
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.xany.window == win && wanted(ev)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) < 0) return false;
    }
}

enum class Read { Ok, TooLarge, Failed };

// Appends the whole of `prop` (read in pieces, then deleted) to `out`.
Read append_property(Display* dpy, Window win, Atom prop, std::size_t max_bytes, std::string& out, Atom* type_out) {
    long offset = 0; // in 32-bit units, as the protocol counts
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // 64 K units a request keeps each reply well under any server's request size.
        if (XGetWindowProperty(dpy, win, prop, offset, 65536, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) != Success)
            return Read::Failed;
        std::unique_ptr<unsigned char, int (*)(void*)> hold(data, XFree);
        if (type_out) *type_out = type;
        const std::size_t bytes = items * static_cast<std::size_t>(format / 8);
        if (out.size() + bytes > max_bytes) return Read::TooLarge;
        if (data && bytes) out.append(reinterpret_cast<const char*>(data), bytes);
        if (after == 0) break;
        offset += static_cast<long>(bytes / 4);
    }
    XDeleteProperty(dpy, win, prop);
    return Read::Ok;
}

// Whether two resources belong to one client: every resource id carries its
// client's bits above the mask the server gives all clients (read from the
// connection set-up; Xlib keeps it private).
bool same_client(unsigned long a, unsigned long b) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool same = false;
    if (connection && !xcb_connection_has_error(connection)) {
        const std::uint32_t mask = xcb_get_setup(connection)->resource_id_mask;
        same = mask != 0 && (a & ~static_cast<unsigned long>(mask)) == (b & ~static_cast<unsigned long>(mask));
    }
    if (connection) xcb_disconnect(connection);
    return same;
}

} // namespace

ClipboardText read_clipboard_text(std::size_t max_bytes, std::chrono::milliseconds timeout, unsigned long own_window) {
    ClipboardText result;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    Display* dpy = display.get();
    if (!dpy) return result;
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom incr = XInternAtom(dpy, "INCR", False);
    const Atom prop = XInternAtom(dpy, "PAVO_CLIPBOARD_TEXT", False);
    const Window owner = XGetSelectionOwner(dpy, clipboard);
    if (owner == None) {
        result.outcome = ClipboardText::Outcome::Empty;
        return result;
    }
    if (own_window != 0 && same_client(owner, own_window)) {
        result.outcome = ClipboardText::Outcome::OwnedHere;
        return result;
    }
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, win, PropertyChangeMask);
    const Clock::time_point deadline = Clock::now() + timeout;

    XConvertSelection(dpy, clipboard, utf8, prop, win, CurrentTime);
    XFlush(dpy);
    XEvent notify{};
    if (!wait_for(dpy, win, deadline, [&](const XEvent& ev) {
            if (ev.type != SelectionNotify) return false;
            notify = ev;
            return true;
        }))
        return result;
    if (notify.xselection.property == None) {
        result.outcome = ClipboardText::Outcome::Empty; // the owner has no text to give
        return result;
    }

    std::string text;
    Atom type = None;
    Read read = append_property(dpy, win, prop, max_bytes, text, &type);
    if (read == Read::Ok && type == incr) {
        // Incremental transfer: the owner writes a piece each time the
        // property is deleted, and an empty piece ends it. The deletion that
        // asks for the first piece was done by append_property.
        text.clear();
        XFlush(dpy);
        for (;;) {
            if (!wait_for(dpy, win, deadline, [&](const XEvent& ev) {
                    return ev.type == PropertyNotify && ev.xproperty.atom == prop &&
                           ev.xproperty.state == PropertyNewValue;
                }))
                return result;
            const std::size_t before = text.size();
            read = append_property(dpy, win, prop, max_bytes, text, nullptr);
            XFlush(dpy);
            if (read != Read::Ok || text.size() == before) break;
        }
    }
    if (read == Read::TooLarge) {
        result.outcome = ClipboardText::Outcome::TooLarge;
        return result;
    }
    if (read == Read::Failed) return result;
    result.outcome = text.empty() ? ClipboardText::Outcome::Empty : ClipboardText::Outcome::Ok;
    result.text = std::move(text);
    return result;
}

} // namespace platform_window
