// C++ callbacks as Tcl commands, and event bindings.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tk/tk.h"

namespace tk {

// What a binding handler tells Tk: go on with the widget's other binding tags, or
// stop here (Tcl's `break`).
enum class Flow { Continue, Break };

// A command's result: a value, or `break` (when used as a binding script).
using CommandFn = std::function<Value(const std::vector<Value>& args)>;

// Registers `fn` as a new Tcl command with a generated name (never user text) and
// returns the name. Exceptions thrown by `fn` become Tcl errors; tk::BreakSignal
// becomes `break`.
std::string create_command(CommandFn fn);
// Deletes a command made by create_command; does nothing off the UI thread.
void delete_command(const std::string& name);

struct BreakSignal {};

// The fields of a Tk event the program reads. Fields that the event kind does not
// carry are 0 / empty.
struct Event {
    std::string widget;         // %W
    int x = 0, y = 0;           // %x %y
    int x_root = 0, y_root = 0; // %X %Y
    int delta = 0;              // %D (wheel)
    int num = 0;                // %b (button number)
    int width = 0, height = 0;  // %w %h
    int state = 0;              // %s
    int keycode = 0;            // %k
    std::string keysym;         // %K
    std::string chr;            // %A
};

using BindFn = std::function<Flow(const Event&)>;

// Binds `fn` to `sequence` on `tag` (a widget path, a class name or "all"). With
// add=false the binding replaces the tag's binding for that sequence; with add=true
// it runs after the bindings already there (bind's "+" form). The command made for
// the handler is deleted when the widget is destroyed.
void bind_flow(const std::string& tag, const std::string& sequence, BindFn fn, bool add = false);

template <class F>
void bind(const std::string& tag, const std::string& sequence, F&& fn, bool add = false) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, const Event&>, Flow>) {
        bind_flow(tag, sequence, BindFn(std::forward<F>(fn)), add);
    } else {
        bind_flow(
            tag, sequence,
            [f = std::forward<F>(fn)](const Event& e) {
                f(e);
                return Flow::Continue;
            },
            add);
    }
}

// Removes every binding of `sequence` on `tag`.
void unbind(const std::string& tag, const std::string& sequence);

// Reads an event out of the words of a binding script (the %-fields above, in order).
Event parse_event(const std::vector<Value>& args);

} // namespace tk
