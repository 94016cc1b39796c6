// What the window's extensions change and add: the window's replaceable
// behaviour (its slots) and the named components built with the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_window.h"

namespace pavo_app::window {

// A part of the window that an extension adds. It is built once the window's
// own components stand (before the first page is shown) and told when the
// window closes, in the reverse order of registration. What it needs of the
// window it is given when it is made.
class WindowComponent {
public:
    virtual ~WindowComponent() = default;
    virtual void build() = 0;
    virtual void close() {}
};

// A slot that extensions wrap, each once, in their install order. The window
// sets the base; wrap() puts a named layer around what stands, and the layer
// is handed the function inside it, to call where it must (or not). A call
// runs the outermost layer: the extension installed last decides first and
// runs the earlier ones from inside. Copying takes the chain as it stands.
class LayeredSlot {
public:
    using Layer = std::function<void(const std::function<void()>& inner)>;

    LayeredSlot() = default;
    // Replaces the whole chain by `base` (the window's own function, or an
    // extension's that calls none of the earlier ones).
    LayeredSlot& operator=(std::function<void()> base) {
        base_ = std::move(base);
        layers_.clear();
        return *this;
    }
    // Replaces the base alone: the layers wrapped so far stay around it.
    void set_base(std::function<void()> base) { base_ = std::move(base); }
    void wrap(std::string name, Layer layer) { layers_.push_back({std::move(name), std::move(layer)}); }

    void operator()() const { run(layers_.size()); }
    explicit operator bool() const { return base_ || !layers_.empty(); }
    // The layers' names from the outermost in, then "window" for the base.
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) out.push_back(it->first);
        if (base_) out.emplace_back("window");
        return out;
    }

private:
    // Runs the chain of the `depth` innermost layers around the base.
    void run(size_t depth) const {
        if (depth == 0) {
            if (base_) base_();
            return;
        }
        layers_[depth - 1].second([this, depth] { run(depth - 1); });
    }
    std::function<void()> base_;
    std::vector<std::pair<std::string, Layer>> layers_;
};

// Replaceable behaviour for the window extensions. Each keeps the previous
// function when it wraps it.
struct WindowSlots {
    std::function<void()> minimize;
    // Shows the chat page: by default the window's own plain page; the chat
    // view extension puts the conversation view in its place, and four
    // extensions wrap it (see ui_patches for their order); order() names the
    // chain as it stands.
    LayeredSlot show_chat;
    // Draws the shown conversation again on the chat view (the web view
    // routes it to itself); unset, the chat page in force draws it.
    std::function<void()> render_messages;
    // Fills row 0 of a newly built chat page (the conversation area); by
    // default the widget chat view.
    std::function<void(ctk::CTkFrame& page)> build_chat_area;
    // Fills row 1 of a newly built chat page with the composer: by default
    // the window's plain composer (input box, attach, access notice, model
    // and agent menus, send); the composer extension puts its own in place.
    std::function<void(ctk::CTkFrame& page)> build_composer;
    // Takes the files the user picked to attach to the conversation. The
    // default keeps their paths in the state's "files" list.
    std::function<void(const std::vector<std::string>& paths)> ingest_chat_paths;
    // Takes the profile and two-wallet record the silent refresh fetched
    // (the account panel sets it; by default the profile is kept alone).
    std::function<void(const pavo_base::Value& me, const pavo_base::Value& wallets)> set_me;
    // The "技能" entry of the sidebar: by default the window's own skills
    // page; the skills-page extensions put theirs in place.
    std::function<void()> show_skills;
    // The search page (Ctrl+K and the sidebar's "搜索").
    std::function<void()> show_search;
    // Empties the content area before another page; the default keeps
    // the cached chat and settings pages hidden.
    std::function<void()> clear_content;
    // Shows an agent's request for permission and answers it through one of
    // the two callbacks (the contract of pavo_runtime::core::PermissionBanner). By
    // default the composer's banner, which the plain composer cannot draw;
    // the web view asks in its page, the composer extension in its banner.
    using ShowPermission = std::function<pavo_runtime::core::AgentWindow::Presented(
        const pavo_base::Dict& request, std::function<void()> on_yes, std::function<void()> on_no)>;
    ShowPermission show_permission_banner;
};

// The slots and the component registry of the window, as the extensions see
// them.
class WindowExtensions {
public:
    WindowSlots slots;

    // Adds an extension's component under its own name; false (and nothing
    // added) when the name is taken. Components added after the window is
    // built are built at once.
    virtual bool add_component(std::string name, std::unique_ptr<WindowComponent> component) = 0;
    virtual WindowComponent* component(std::string_view name) const = 0;
    // Notes that the extension `name` is installed on this window; false when
    // it already was (an extension wraps a window's slots once).
    virtual bool mark_installed(std::string_view name) = 0;

protected:
    WindowExtensions() = default;
    ~WindowExtensions() = default;
    WindowExtensions(const WindowExtensions&) = delete;
    WindowExtensions& operator=(const WindowExtensions&) = delete;
};

} // namespace pavo_app::window
