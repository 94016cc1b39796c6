#include "tk/handle.h"

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "tk/internal.h"
#include "tk/tk.h"

namespace tk {

struct Handle::State {
    std::string path;
    bool alive = true;
    std::map<std::string, std::any> props;
    std::vector<std::function<void()>> on_destroy;
};

namespace {

std::unordered_map<std::string, std::shared_ptr<Handle::State>> g_states;

void destroyed(Handle::State& st) {
    if (!st.alive) return;
    st.alive = false;
    st.props.clear();
    auto actions = std::move(st.on_destroy);
    st.on_destroy.clear();
    for (auto& fn : actions) {
        try {
            fn();
        } catch (const std::exception& e) {
            // A clean-up failure must not stop the others.
            std::fprintf(stderr, "[pavo-tk] a widget's clean-up failed: %s\n", e.what());
        }
    }
}

void structure_proc(ClientData cd, XEvent* ev) {
    if (ev->type != DestroyNotify) return;
    auto* raw = static_cast<Handle::State*>(cd);
    auto it = g_states.find(raw->path);
    std::shared_ptr<Handle::State> keep;
    if (it != g_states.end() && it->second.get() == raw) {
        keep = it->second;
        g_states.erase(it);
    }
    destroyed(*raw);
}

std::shared_ptr<Handle::State> state_for(const std::string& path, bool throw_missing) {
    Tcl_Interp* ip = interp();
    Tk_Window main = Tk_MainWindow(ip);
    Tk_Window win = main ? Tk_NameToWindow(ip, path.c_str(), main) : nullptr;
    Tcl_ResetResult(ip);
    if (!win) {
        if (throw_missing) throw Error("bad window path name \"" + path + "\"");
        return nullptr;
    }
    auto it = g_states.find(path);
    if (it != g_states.end() && it->second->alive) return it->second;
    auto st = std::make_shared<Handle::State>();
    st->path = path;
    g_states[path] = st;
    Tk_CreateEventHandler(win, StructureNotifyMask, structure_proc, st.get());
    return st;
}

} // namespace

Handle Handle::of(const std::string& path) {
    Handle h;
    h.state_ = state_for(path, true);
    return h;
}

Handle Handle::find(const std::string& path) {
    Handle h;
    h.state_ = state_for(path, false);
    return h;
}

const std::string& Handle::path() const {
    static const std::string empty;
    return state_ ? state_->path : empty;
}
bool Handle::alive() const {
    return state_ && state_->alive;
}
bool Handle::has(const std::string& key) const {
    return state_ && state_->props.count(key) != 0;
}
std::any Handle::get(const std::string& key) const {
    if (!state_) return {};
    auto it = state_->props.find(key);
    return it == state_->props.end() ? std::any() : it->second;
}
void Handle::set(const std::string& key, std::any value) {
    if (state_ && state_->alive) state_->props[key] = std::move(value);
}
void Handle::on_destroy(std::function<void()> fn) const {
    if (!state_ || !state_->alive) {
        fn();
        return;
    }
    state_->on_destroy.push_back(std::move(fn));
}

namespace detail {
void handles_reset() {
    auto states = std::move(g_states);
    g_states.clear();
    for (auto& [path, st] : states) destroyed(*st);
}
} // namespace detail

} // namespace tk
