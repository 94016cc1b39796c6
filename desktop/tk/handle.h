// Handles to Tk widgets that know whether the widget still exists.
//
// Every handle to the same widget path shares one state. When Tk destroys the
// window, the state is marked dead, its property bag is cleared and its clean-up
// actions run (deleting the commands made for its bindings, releasing the C++
// object that drew it). A later widget with the same path gets a fresh state.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tk {

class Handle {
public:
    Handle() = default;
    // The handle of an existing widget; throws tk::Error when no such window exists.
    static Handle of(const std::string& path);
    // nullopt-like: an empty handle for a path that does not name a window.
    static Handle find(const std::string& path);

    explicit operator bool() const { return static_cast<bool>(state_); }
    const std::string& path() const;
    // True while the widget exists.
    bool alive() const;

    // Small per-widget properties (markers such as "bound once"), gone with the widget.
    bool has(const std::string& key) const;
    std::any get(const std::string& key) const; // empty any when missing
    void set(const std::string& key, std::any value);
    template <class T>
    T get_or(const std::string& key, T fallback) const {
        auto v = get(key);
        if (auto* p = std::any_cast<T>(&v)) return *p;
        return fallback;
    }

    // Runs `fn` once when the widget is destroyed (immediately if it already is).
    void on_destroy(std::function<void()> fn) const;

    bool operator==(const Handle& o) const { return state_ == o.state_; }

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tk
