// The Tcl/Tk binding of the desktop program.
//
// How the files fit together:
//   tk.h         values, arguments and calls: every Tk call passes its words as
//                separate Tcl objects (Tcl_EvalObjv); no text is spliced into a script.
//   interp.cpp   the embedded interpreter (one per process, on the UI thread), the
//                main loop, update/update_idletasks.
//   commands.h   C++ callbacks as Tcl commands, event bindings (with `break`).
//   timers.h     after / after_idle / cancel on the Tk timer queue.
//   ui.h         tk::post: hand work from any thread to the UI thread, in order.
//   handle.h     widget handles that know whether their widget still exists and
//                carry a property bag cleared when it is destroyed.
//   fonts.h, clipboard.h, dnd.h, dialogs.h: the smaller services.
//
// Only the UI thread (the thread that created the interpreter) may call into Tk;
// calls from another thread throw std::logic_error instead of corrupting Tcl.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Tcl_Obj;
struct Tcl_Interp;

namespace tk {

// A Tcl error (the interpreter's result text).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reference-counted Tcl value, read in the form the caller needs.
class Value {
public:
    Value() = default;
    explicit Value(Tcl_Obj* obj); // takes a new reference
    Value(const Value& other);
    Value(Value&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Value& operator=(Value other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~Value();

    Tcl_Obj* obj() const { return obj_; }
    bool empty() const;
    std::string str() const;
    long long to_int() const; // throws Error when not an integer
    double to_double() const; // throws Error when not a number
    bool to_bool() const;     // Tcl's boolean forms
    std::optional<long long> try_int() const;
    std::vector<Value> list() const; // throws Error when not a list
    std::vector<std::string> str_list() const;

private:
    Tcl_Obj* obj_ = nullptr;
};

// One word of a Tk call. Texts stay one word whatever they contain; a vector of
// texts becomes one Tcl list word.
class Arg {
public:
    Arg(const char* text);
    Arg(std::string_view text);
    Arg(const std::string& text) : Arg(std::string_view(text)) {}
    Arg(int v) : Arg(static_cast<long long>(v)) {}
    Arg(long v) : Arg(static_cast<long long>(v)) {}
    Arg(unsigned v) : Arg(static_cast<long long>(v)) {}
    Arg(long long v);
    Arg(double v);
    Arg(bool v);
    Arg(const Value& v);
    Arg(const std::vector<std::string>& list);
    Arg(const std::vector<Arg>& list);
    Arg(const Arg& other);
    Arg& operator=(Arg other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~Arg();

    Tcl_Obj* obj() const { return obj_; }

private:
    Tcl_Obj* obj_;
};

using Args = std::vector<Arg>;

// Runs one Tcl command whose words are the given arguments; returns its result or
// throws Error with the interpreter's message.
Value call(std::initializer_list<Arg> words);
Value call(const Args& words);
// The same, but reports failure as nullopt instead of throwing (for calls whose
// failure the caller ignores, such as on a window that may already be gone).
std::optional<Value> try_call(std::initializer_list<Arg> words);

// ---- interpreter and main loop ----

// The embedded interpreter with Tk loaded. Construct one on the thread that will be
// the UI thread; it throws Error when no display can be opened. Destroying it
// destroys every window, stops tk::post deliveries and deletes the interpreter.
class Interp {
public:
    Interp();
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    Tcl_Interp* raw() const { return interp_; }

private:
    Tcl_Interp* interp_ = nullptr;
};

// True while an interpreter exists (on any thread).
bool has_interp();
// The current interpreter; throws std::logic_error when none exists or when called
// from another thread than the UI thread.
Tcl_Interp* interp();
bool on_ui_thread();
// Counts interpreters made in this process: caches of Tk objects (images, fonts,
// loaded packages) compare it to know whether their objects still exist.
unsigned long interp_generation();

// Runs the event loop until quit() is called or the main window is destroyed.
void mainloop();
void quit();
// Processes every pending event (`update`) / only idle tasks (`update idletasks`).
void update();
void update_idletasks();
// Processes events for about `ms` milliseconds (test and tool helper).
void pump(int ms);
// Lets Tk finish its layout and drawing and the X server catch up: pending
// events and idle work run, then a round trip to the server brings every event
// it made meanwhile (exposure, configuration, input sent by other clients),
// handled in turn, until a round trip brings none (test and tool helper).
void settle();
// True while the root window "." exists.
bool main_window_exists();
// Gives the memory that Tcl, Tk and the program have freed back to the
// system where whole pages of it are free (after many widgets went).
void give_back_freed_memory();
// Tcl's blocks lie in pages of one size each, and a page goes back to the
// system once all of its blocks are free: blocks that stay are kept out of
// the pages of blocks that go in bulk. While one of these lives on a thread,
// the blocks Tcl and Tk allocate there come from a heap kept for them.
// What Tk keeps for the program's life (a window name, a named font).
class LastingBlocks {
public:
    LastingBlocks();
    ~LastingBlocks();
    LastingBlocks(const LastingBlocks&) = delete;
    LastingBlocks& operator=(const LastingBlocks&) = delete;
};
// The contents of a view that go with it (a Markdown view's lines, tags and
// frames as it renders).
class ViewContentBlocks {
public:
    ViewContentBlocks();
    ~ViewContentBlocks();
    ViewContentBlocks(const ViewContentBlocks&) = delete;
    ViewContentBlocks& operator=(const ViewContentBlocks&) = delete;
};
// Tk keeps the last part of every window name it has seen for the program's
// life: called before the window is created, a name not seen before is kept
// among the lasting blocks, not in a page of the window's own short-lived
// ones that it would hold once they are freed (UI thread).
void keep_window_name(const std::string& last_part);

} // namespace tk
