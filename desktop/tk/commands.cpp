#include "tk/commands.h"

#include <tcl.h>

#include <cstdio>
#include <memory>
#include <unordered_map>

#include "tk/handle.h"
#include "tk/internal.h"

namespace tk {

namespace {

struct CommandData {
    CommandFn fn;
};

unsigned long long g_next_command = 0;
std::unordered_map<std::string, Tcl_Command> g_commands;
// Commands behind the bindings of each (tag, sequence), so that a replaced or
// removed binding also drops its command.
std::unordered_map<std::string, std::vector<std::string>> g_bindings;

std::string binding_key(const std::string& tag, const std::string& sequence) {
    return tag + '\n' + sequence;
}

void drop_binding_commands(const std::string& key) {
    auto it = g_bindings.find(key);
    if (it == g_bindings.end()) return;
    auto names = std::move(it->second);
    g_bindings.erase(it);
    for (const auto& n : names) delete_command(n);
}

// A command's failure goes back to Tcl as its result: the script that called
// it (a binding, an `after`) gets the error and Tcl reports it.
int command_failed(Tcl_Interp* ip, const char* what) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(what, -1));
    return TCL_ERROR;
}

int command_proc(ClientData cd, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
    auto* data = static_cast<CommandData*>(cd);
    std::vector<Value> args;
    args.reserve(static_cast<size_t>(objc > 0 ? objc - 1 : 0));
    for (int i = 1; i < objc; ++i) args.emplace_back(objv[i]);
    // Keep the callable alive even if it deletes its own command while running.
    CommandFn fn = data->fn;
    try {
        Value v = fn(args);
        if (v.obj()) Tcl_SetObjResult(ip, v.obj());
        return TCL_OK;
    } catch (const BreakSignal&) {
        return TCL_BREAK;
    } catch (const std::exception& e) {
        return command_failed(ip, e.what());
    } catch (...) {
        std::fputs("[pavo-tk] a command failed with an error of no known type\n", stderr);
        Tcl_SetObjResult(ip, Tcl_NewStringObj("unknown C++ exception", -1));
        return TCL_ERROR;
    }
}

void delete_proc(ClientData cd) {
    delete static_cast<CommandData*>(cd);
}

// The words after the command name in every binding script, parsed by parse_event.
constexpr const char* kEventFields = " %W %x %y %X %Y %D %b %w %h %s %k %K %A";
// <Configure> fires for every resize of every widget: only its own fields are
// substituted (the others stay 0), which keeps resizing a large page cheap.
constexpr const char* kConfigureFields = " %W 0 0 0 0 0 0 %w %h";

int field_int(const std::vector<Value>& a, size_t i) {
    if (i >= a.size()) return 0;
    auto v = a[i].try_int();
    return v ? static_cast<int>(*v) : 0;
}

} // namespace

std::string create_command(CommandFn fn) {
    Tcl_Interp* ip = interp();
    std::string name = "::pavo::cmd" + std::to_string(++g_next_command);
    auto* data = new CommandData{std::move(fn)};
    Tcl_Command tok = Tcl_CreateObjCommand(ip, name.c_str(), command_proc, data, delete_proc);
    g_commands[name] = tok;
    return name;
}

void delete_command(const std::string& name) {
    // Off the UI thread (a widget object released by a worker) the command stays
    // until the interpreter goes; destructors must not throw.
    if (!on_ui_thread()) return;
    auto it = g_commands.find(name);
    if (it == g_commands.end()) return;
    Tcl_Command tok = it->second;
    g_commands.erase(it);
    Tcl_DeleteCommandFromToken(interp(), tok);
}

Event parse_event(const std::vector<Value>& a) {
    Event e;
    if (!a.empty()) e.widget = a[0].str();
    e.x = field_int(a, 1);
    e.y = field_int(a, 2);
    e.x_root = field_int(a, 3);
    e.y_root = field_int(a, 4);
    e.delta = field_int(a, 5);
    e.num = field_int(a, 6);
    e.width = field_int(a, 7);
    e.height = field_int(a, 8);
    e.state = field_int(a, 9);
    e.keycode = field_int(a, 10);
    if (a.size() > 11) e.keysym = a[11].str();
    if (a.size() > 12) e.chr = a[12].str();
    if (e.keysym == "??") e.keysym.clear();
    if (e.chr == "??") e.chr.clear();
    return e;
}

void bind_flow(const std::string& tag, const std::string& sequence, BindFn fn, bool add) {
    std::string name = create_command([fn = std::move(fn)](const std::vector<Value>& args) -> Value {
        if (fn(parse_event(args)) == Flow::Break) throw BreakSignal{};
        return Value();
    });
    // The script holds only our generated command name and Tk's %-fields; Tk
    // quotes every substituted field as one word.
    std::string script = (add ? "+" : "") + name + (sequence == "<Configure>" ? kConfigureFields : kEventFields);
    try {
        call({"bind", tag, sequence, script});
    } catch (...) {
        delete_command(name);
        throw;
    }
    std::string key = binding_key(tag, sequence);
    if (!add) drop_binding_commands(key);
    bool first = !g_bindings.count(key);
    g_bindings[key].push_back(name);
    if (first && !tag.empty() && tag[0] == '.') {
        Handle h = Handle::find(tag);
        if (h) h.on_destroy([key] { drop_binding_commands(key); });
    }
}

void unbind(const std::string& tag, const std::string& sequence) {
    call({"bind", tag, sequence, ""});
    drop_binding_commands(binding_key(tag, sequence));
}

namespace detail {
void commands_reset() {
    g_commands.clear();
    g_bindings.clear();
}
} // namespace detail

} // namespace tk
