// The input method, opened once.
//
// When Tk opens the display it opens an input method (XOpenIM) and then asks
// Xlib to tell it when one becomes available (XRegisterIMInstantiateCallback),
// in case none was. Xlib answers that registration by opening a second input
// method only to test, closing it, and calling Tk back at once when it opened:
// Tk then opens a third one and forgets the first. With Xlib's own processing
// of keys (no input-method server, the usual case), each open reads the
// locale's compose table (~12-15 ms each): the registration takes ~25-30 of
// the ~80 ms Tk takes to start. The program's definitions here (which Tk's calls reach before
// Xlib's) drop that registration when the input method Tk opened on that
// display just before is open and offers a style Tk uses: the callback would
// have replaced it with an equal one. A start without a usable input method
// (a named server not running) registers as before and is called back when
// the server comes; so does every later registration (Tk registers again when
// a server goes away).
#include "input_method.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <dlfcn.h>

#include <exception>
#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex g_mutex;
// Per display, the input method Tk's latest XOpenIM gave, until the next
// registration, unregistration or close.
std::map<Display*, XIM> g_opened;

template <class Fn>
Fn xlib(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// Whether `im` offers a style Tk picks: preedit and status drawn by nobody or
// preedit at the cursor.
bool usable(XIM im) {
    XIMStyles* styles = nullptr;
    if (XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) != nullptr || !styles) return false;
    bool found = false;
    for (unsigned short i = 0; i < styles->count_styles && !found; ++i) {
        const XIMStyle s = styles->supported_styles[i];
        found = s == (XIMPreeditNothing | XIMStatusNothing) || s == (XIMPreeditPosition | XIMStatusNothing);
    }
    XFree(styles);
    return found;
}

// The input method opened on `display` just before, taken.
XIM take_opened(Display* display) {
    std::lock_guard lock(g_mutex);
    const auto it = g_opened.find(display);
    if (it == g_opened.end()) return nullptr;
    const XIM im = it->second;
    g_opened.erase(it);
    return im;
}

// The step waiting for the input method, and what it threw inside Tk's
// start (UI thread only).
std::function<void()> g_step;
std::exception_ptr g_step_error;

} // namespace

namespace app {

void when_input_method_opened(std::function<void()> step) {
    g_step = std::move(step);
}

void run_input_method_step() {
    if (auto error = std::exchange(g_step_error, nullptr)) std::rethrow_exception(error);
    if (auto step = std::exchange(g_step, nullptr)) step();
}

} // namespace app

extern "C" XIM XOpenIM(Display* display, XrmDatabase db, char* res_name, char* res_class) {
    using Fn = XIM (*)(Display*, XrmDatabase, char*, char*);
    static const Fn open = xlib<Fn>("XOpenIM");
    const XIM im = open(display, db, res_name, res_class);
    {
        std::lock_guard lock(g_mutex);
        g_opened[display] = im;
    }
    if (auto step = std::exchange(g_step, nullptr)) {
        // Nothing may be thrown through Tk's C code: the error waits for
        // run_input_method_step.
        try {
            step();
        } catch (...) {
            g_step_error = std::current_exception();
        }
    }
    return im;
}

extern "C" Status XCloseIM(XIM im) {
    using Fn = Status (*)(XIM);
    static const Fn close = xlib<Fn>("XCloseIM");
    {
        std::lock_guard lock(g_mutex);
        std::erase_if(g_opened, [im](const auto& opened) { return opened.second == im; });
    }
    return close(im);
}

extern "C" Bool XRegisterIMInstantiateCallback(Display* display, XrmDatabase db, char* res_name, char* res_class,
                                               XIDProc callback, XPointer client_data) {
    using Fn = Bool (*)(Display*, XrmDatabase, char*, char*, XIDProc, XPointer);
    static const Fn register_callback = xlib<Fn>("XRegisterIMInstantiateCallback");
    if (const XIM im = take_opened(display); im && usable(im)) return True;
    return register_callback(display, db, res_name, res_class, callback, client_data);
}

extern "C" Bool XUnregisterIMInstantiateCallback(Display* display, XrmDatabase db, char* res_name, char* res_class,
                                                 XIDProc callback, XPointer client_data) {
    using Fn = Bool (*)(Display*, XrmDatabase, char*, char*, XIDProc, XPointer);
    static const Fn unregister_callback = xlib<Fn>("XUnregisterIMInstantiateCallback");
    take_opened(display);
    return unregister_callback(display, db, res_name, res_class, callback, client_data);
}
