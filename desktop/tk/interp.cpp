#include "tk/tk.h"

#include <tcl.h>
#include <X11/Xproto.h>
#include <tk.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "tk/internal.h"

namespace tk {

namespace {

std::atomic<Tcl_Interp*> g_interp{nullptr};
std::thread::id g_ui_thread;
std::atomic<unsigned long> g_generation{0};
bool g_quit = false;

// A request about another program's window that has gone in the meantime (a
// drag source that quit mid-drop, a selection requestor that closed): there
// is nobody left to answer, and Xlib's own report would end the program.
int peer_window_gone(ClientData, XErrorEvent*) {
    return 0;
}

Tcl_Obj* new_string(std::string_view s) {
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

} // namespace

// ---- Value ----

Value::Value(Tcl_Obj* obj) : obj_(obj) {
    if (obj_) Tcl_IncrRefCount(obj_);
}
Value::Value(const Value& other) : obj_(other.obj_) {
    if (obj_) Tcl_IncrRefCount(obj_);
}
Value::~Value() {
    if (obj_) Tcl_DecrRefCount(obj_);
}
bool Value::empty() const {
    if (!obj_) return true;
    int len = 0;
    Tcl_GetStringFromObj(obj_, &len);
    return len == 0;
}
std::string Value::str() const {
    if (!obj_) return {};
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj_, &len);
    return std::string(s, static_cast<size_t>(len));
}
std::optional<long long> Value::try_int() const {
    if (!obj_) return std::nullopt;
    Tcl_WideInt v = 0;
    if (Tcl_GetWideIntFromObj(nullptr, obj_, &v) == TCL_OK) return static_cast<long long>(v);
    double d = 0;
    if (Tcl_GetDoubleFromObj(nullptr, obj_, &d) == TCL_OK) return static_cast<long long>(d);
    return std::nullopt;
}
long long Value::to_int() const {
    auto v = try_int();
    if (!v) throw Error("expected integer but got \"" + str() + "\"");
    return *v;
}
double Value::to_double() const {
    double d = 0;
    if (!obj_ || Tcl_GetDoubleFromObj(nullptr, obj_, &d) != TCL_OK)
        throw Error("expected floating-point number but got \"" + str() + "\"");
    return d;
}
bool Value::to_bool() const {
    int b = 0;
    if (!obj_ || Tcl_GetBooleanFromObj(nullptr, obj_, &b) != TCL_OK)
        throw Error("expected boolean value but got \"" + str() + "\"");
    return b != 0;
}
std::vector<Value> Value::list() const {
    std::vector<Value> out;
    if (!obj_) return out;
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(nullptr, obj_, &n, &items) != TCL_OK) throw Error("not a list: " + str());
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.emplace_back(items[i]);
    return out;
}
std::vector<std::string> Value::str_list() const {
    std::vector<std::string> out;
    for (const auto& v : list()) out.push_back(v.str());
    return out;
}

// ---- Arg ----

Arg::Arg(const char* text) : obj_(new_string(text ? std::string_view(text) : std::string_view())) {
    Tcl_IncrRefCount(obj_);
}
Arg::Arg(std::string_view text) : obj_(new_string(text)) {
    Tcl_IncrRefCount(obj_);
}
Arg::Arg(long long v) : obj_(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v))) {
    Tcl_IncrRefCount(obj_);
}
Arg::Arg(double v) : obj_(Tcl_NewDoubleObj(v)) {
    Tcl_IncrRefCount(obj_);
}
Arg::Arg(bool v) : obj_(Tcl_NewIntObj(v ? 1 : 0)) {
    Tcl_IncrRefCount(obj_);
}
Arg::Arg(const Value& v) : obj_(v.obj() ? v.obj() : Tcl_NewObj()) {
    Tcl_IncrRefCount(obj_);
}
Arg::Arg(const std::vector<std::string>& list) : obj_(Tcl_NewListObj(0, nullptr)) {
    Tcl_IncrRefCount(obj_);
    for (const auto& s : list) Tcl_ListObjAppendElement(nullptr, obj_, new_string(s));
}
Arg::Arg(const std::vector<Arg>& list) : obj_(Tcl_NewListObj(0, nullptr)) {
    Tcl_IncrRefCount(obj_);
    for (const auto& a : list) Tcl_ListObjAppendElement(nullptr, obj_, a.obj());
}
Arg::Arg(const Arg& other) : obj_(other.obj_) {
    Tcl_IncrRefCount(obj_);
}
Arg::~Arg() {
    Tcl_DecrRefCount(obj_);
}

// ---- calls ----

namespace {

Value run(Tcl_Obj* const* objv, int objc, bool throw_on_error, bool* ok) {
    Tcl_Interp* ip = interp();
    int code = Tcl_EvalObjv(ip, objc, const_cast<Tcl_Obj**>(objv), TCL_EVAL_GLOBAL);
    Value result(Tcl_GetObjResult(ip));
    Tcl_ResetResult(ip);
    if (ok) *ok = code == TCL_OK;
    if (code != TCL_OK && throw_on_error) throw Error(result.str());
    return result;
}

template <class Range>
Value run_range(const Range& words, bool throw_on_error, bool* ok) {
    Tcl_Obj* small[16];
    std::vector<Tcl_Obj*> big;
    Tcl_Obj** objv = small;
    size_t n = words.size();
    if (n > 16) {
        big.resize(n);
        objv = big.data();
    }
    size_t i = 0;
    for (const auto& w : words) objv[i++] = w.obj();
    return run(objv, static_cast<int>(n), throw_on_error, ok);
}

} // namespace

Value call(std::initializer_list<Arg> words) {
    return run_range(words, true, nullptr);
}
Value call(const Args& words) {
    return run_range(words, true, nullptr);
}
std::optional<Value> try_call(std::initializer_list<Arg> words) {
    bool ok = false;
    Value v = run_range(words, false, &ok);
    if (!ok) return std::nullopt;
    return v;
}

// ---- interpreter ----

namespace {

// Ctrl+A selects the whole text of every entry and text box, as on Windows
// and on the Linux desktops; Tk's X11 default of Emacs' line start would make
// "Ctrl+A, type" keep the old text in front of the new. The virtual events are
// what every class binding (Entry, TEntry, Spinbox, Text) listens to, so one
// change reaches them all.
bool select_all_on_control_a(Tcl_Interp* interp) {
    static constexpr const char* kChanges[][4] = {
        {"delete", "<<LineStart>>", "<Control-Key-a>", "<Control-Lock-Key-A>"},
        {"delete", "<<SelectLineStart>>", "<Control-Key-A>", "<Control-Lock-Key-a>"},
        {"add", "<<SelectAll>>", "<Control-Key-a>", "<Control-Lock-Key-A>"},
    };
    for (const auto& change : kChanges) {
        Tcl_Obj* words[5] = {Tcl_NewStringObj("event", -1), Tcl_NewStringObj(change[0], -1),
                             Tcl_NewStringObj(change[1], -1), Tcl_NewStringObj(change[2], -1),
                             Tcl_NewStringObj(change[3], -1)};
        for (auto* w : words) Tcl_IncrRefCount(w);
        const int status = Tcl_EvalObjv(interp, 5, words, TCL_EVAL_GLOBAL);
        for (auto* w : words) Tcl_DecrRefCount(w);
        if (status != TCL_OK) return false;
    }
    return true;
}

// ttk's scripts (its widgets' bindings and its themes, some 4 ms of Tk's
// start) are read when the program first uses a themed widget, not while Tk
// starts: the window's own widgets are not themed ones. Tk's start-up script
// reads them when ::ttk::library is set; while Tk starts, a write trace holds
// the folder back and leaves the variable empty.
// (The trace is given the name as the script spelled it, "library" inside
// the namespace: the variable is named in full here.)
char* hold_ttk_library(ClientData held, Tcl_Interp* interp, const char*, const char*, int) {
    if (const char* value = Tcl_GetVar2(interp, "::ttk::library", nullptr, TCL_GLOBAL_ONLY); value && *value) {
        *static_cast<std::string*>(held) = value;
        Tcl_SetVar2(interp, "::ttk::library", nullptr, "", TCL_GLOBAL_ONLY);
    }
    return nullptr;
}

// Once Tk is up: the folder back in ::ttk::library and ::auto_path, the named
// fonts of ttk's fonts.tcl made (every Tk widget's defaults name them), and
// each ttk command (and the public procedures of its scripts) a stand-in that
// reads the scripts, puts the commands back and runs the call.
constexpr const char* kTtkOnFirstUse = R"tcl(
    set i [lsearch -exact $::auto_path ""]
    if {$i >= 0} {lset ::auto_path $i $library}
    set ::ttk::library $library
    uplevel #0 [list source -encoding utf-8 [file join $library fonts.tcl]]
    namespace eval ::tk::ttk_later {
        variable commands {}
        variable stand_ins {}
    }
    foreach command [info commands ::ttk::*] {
        set name [namespace tail $command]
        rename $command ::tk::ttk_later::$name
        lappend ::tk::ttk_later::commands $name
    }
    set ::tk::ttk_later::stand_ins [concat $::tk::ttk_later::commands {setTheme themes takefocus ThemeChanged}]
    proc ::tk::ttk_later::load {} {
        variable commands
        variable stand_ins
        foreach name $stand_ins {rename ::ttk::$name {}}
        foreach name $commands {rename ::tk::ttk_later::$name ::ttk::$name}
        set stand_ins {}
        uplevel #0 [list source -encoding utf-8 [file join $::ttk::library ttk.tcl]]
    }
    foreach name $::tk::ttk_later::stand_ins {
        proc ::ttk::$name args "::tk::ttk_later::load; uplevel 1 \[linsert \$args 0 [list ::ttk::$name]\]"
    }
)tcl";

bool read_ttk_on_first_use(Tcl_Interp* interp, const std::string& library) {
    Tcl_Obj* words[4] = {Tcl_NewStringObj("apply", -1), Tcl_NewListObj(0, nullptr),
                         Tcl_NewStringObj(library.data(), static_cast<int>(library.size())), nullptr};
    Tcl_ListObjAppendElement(nullptr, words[1], Tcl_NewStringObj("library", -1));
    Tcl_ListObjAppendElement(nullptr, words[1], Tcl_NewStringObj(kTtkOnFirstUse, -1));
    for (int i = 0; i < 3; ++i) Tcl_IncrRefCount(words[i]);
    const int status = Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL);
    for (int i = 0; i < 3; ++i) Tcl_DecrRefCount(words[i]);
    return status == TCL_OK;
}

} // namespace

Interp::Interp() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!detail::tcl_heap_ready()) throw std::logic_error("no heap for Tcl");
        Tcl_FindExecutable(nullptr);
    });
    if (g_interp.load()) throw std::logic_error("a Tk interpreter already exists");
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK) {
        std::string msg = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        throw Error("Tcl initialisation failed: " + msg);
    }
    std::string ttk_library;
    Tcl_Eval(interp_, "namespace eval ::ttk {}");
    Tcl_TraceVar2(interp_, "::ttk::library", nullptr, TCL_TRACE_WRITES, hold_ttk_library, &ttk_library);
    const int tk_status = Tk_Init(interp_);
    Tcl_UntraceVar2(interp_, "::ttk::library", nullptr, TCL_TRACE_WRITES, hold_ttk_library, &ttk_library);
    if (tk_status != TCL_OK) {
        std::string msg = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        throw Error("Tk initialisation failed: " + msg);
    }
    if (!ttk_library.empty() && !read_ttk_on_first_use(interp_, ttk_library)) {
        std::string msg = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        throw Error("Tk's themed widgets not set up: " + msg);
    }
    // A script error of an event or idle handler is written on standard
    // error: Tk's own report is a dialog that can open behind the window's
    // dialogs and hold the mouse of the whole window.
    {
        Tcl_Obj* words[4] = {Tcl_NewStringObj("proc", -1), Tcl_NewStringObj("::bgerror", -1),
                             Tcl_NewStringObj("message", -1),
                             Tcl_NewStringObj("catch {puts stderr \"\\[pavo-tk\\] background error: $message\"}", -1)};
        for (auto* w : words) Tcl_IncrRefCount(w);
        Tcl_EvalObjv(interp_, 4, words, TCL_EVAL_GLOBAL);
        for (auto* w : words) Tcl_DecrRefCount(w);
    }
    // The name other programs `send` to (a screen reader, a test) is put in
    // the display's registry before Tk writes it on its communication
    // window. A later interpreter of this process (the start notice, after
    // the window's) reuses that window, which lists no name by then, and a
    // client reading the registry in between (its `winfo interps` strikes
    // a name the window does not list) would drop the name for good: named
    // again now that the window lists it, it is back in the registry.
    Tcl_Eval(interp_, "catch {tk appname [tk appname]}");
    if (!select_all_on_control_a(interp_)) {
        std::string msg = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        throw Error("Tk key bindings not set: " + msg);
    }
    if (Tk_Window main = Tk_MainWindow(interp_)) {
        for (int request : {X_SendEvent, X_GetProperty})
            Tk_CreateErrorHandler(Tk_Display(main), BadWindow, request, -1, peer_window_gone, nullptr);
        detail::limit_closed_fonts(Tk_Display(main), detail::kClosedFontsKept);
    }
    g_ui_thread = std::this_thread::get_id();
    g_quit = false;
    ++g_generation;
    g_interp.store(interp_);
    detail::on_interp_created();
}

Interp::~Interp() {
    // Stop accepting posts first, so that a worker never queues work for a
    // thread whose interpreter is going away.
    detail::on_interp_destroying();
    // Idle work that Tk queued for windows being destroyed may fail once the
    // application is gone; that is expected and not worth a report.
    {
        Tcl_Obj* words[4] = {Tcl_NewStringObj("proc", -1), Tcl_NewStringObj("::bgerror", -1),
                             Tcl_NewStringObj("args", -1), Tcl_NewStringObj("", -1)};
        for (auto* w : words) Tcl_IncrRefCount(w);
        Tcl_EvalObjv(interp_, 4, words, TCL_EVAL_GLOBAL);
        for (auto* w : words) Tcl_DecrRefCount(w);
    }
    if (Tk_MainWindow(interp_)) {
        Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
        for (auto* w : words) Tcl_IncrRefCount(w);
        Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
        for (auto* w : words) Tcl_DecrRefCount(w);
    }
    // Let Tk finish its destroy-time idle work before the interpreter goes.
    while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {}
    detail::on_interp_destroyed();
    g_interp.store(nullptr);
    Tcl_DeleteInterp(interp_);
}

bool has_interp() {
    return g_interp.load() != nullptr;
}

Tcl_Interp* interp() {
    Tcl_Interp* ip = g_interp.load();
    if (!ip) throw std::logic_error("no Tk interpreter");
    if (std::this_thread::get_id() != g_ui_thread)
        throw std::logic_error("Tk called from a thread other than the UI thread");
    return ip;
}

unsigned long interp_generation() {
    return g_generation.load();
}

bool on_ui_thread() {
    return g_interp.load() && std::this_thread::get_id() == g_ui_thread;
}

bool main_window_exists() {
    return Tk_MainWindow(interp()) != nullptr;
}

void mainloop() {
    interp();
    g_quit = false;
    while (!g_quit && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
    g_quit = false;
}

void quit() {
    g_quit = true;
}

void update() {
    interp();
    while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {}
}

void update_idletasks() {
    interp();
    while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_IDLE_EVENTS)) {}
}

void settle() {
    Display* display = Tk_Display(Tk_MainWindow(interp()));
    for (int round = 0; round < 100; ++round) {
        update();
        XSync(display, False);
        if (XPending(display) == 0) break;
    }
    update();
}

void pump(int ms) {
    interp();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tk
