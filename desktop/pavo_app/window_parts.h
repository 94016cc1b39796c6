// The faces of the main window that its components and extensions use, one
// small interface per concern. The window implements them all; a component
// is handed the ones it works with (or WindowParts, for an extension's
// install that reaches several), never the window itself.
#pragma once

#include <filesystem>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/app_state.h"
#include "pavo_app/window_extensions.h"
#include "pavo_app/window_services.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_runtime/skills/store_settings.h"

namespace pavo_app {

class ChatPage;
class Composer;
class WindowChrome;

// Navigation: which page shows and the content area the pages share.
class WindowPages {
public:
    virtual const std::string& page() const = 0;
    // Marks `page` as the one shown and its sidebar entry.
    virtual void set_page(const std::string& page) = 0;
    // The settings page with `section` ("pricing" for an unknown one).
    virtual void show_settings(const std::string& section) = 0;
    virtual void clear_content() = 0;
    // The default clear: destroys the content area's children except the
    // cached pages and `kept`, which are only hidden.
    virtual void clear_content_keeping(const std::vector<std::string>& kept) = 0;
    // Drops the chat page; it is built anew, at once when it is on screen.
    virtual void reload_chat_page() = 0;

protected:
    ~WindowPages() = default;
};

// The top-level window as the owner of dialogs, pop-ups and timers.
class OwnerWindow {
public:
    virtual std::shared_ptr<ctk::CTk> root() const = 0;
    // The frame: its sidebar and content panels.
    virtual const WindowChrome& chrome() const = 0;
    // True once the window has begun to close.
    virtual bool destroy_started() const = 0;
    // A notice in a message box over the window; false when none could show.
    virtual bool toast(const std::string& text) = 0;
    // Runs `step` on the UI thread when it is idle once the window is on the
    // screen (soon, when it is already); dropped when the window closes first.
    virtual void when_shown(std::function<void()> step) = 0;

protected:
    ~OwnerWindow() = default;
};

// The conversation the window shows and the state document behind it, with
// the two views (messages and composer) that draw them.
class ConversationAccess {
public:
    // The current state document (a shared handle; read and change it under
    // the application-state lock).
    virtual pavo_base::Dict app_state() = 0;
    // The shown conversation (made when the document has none).
    virtual pavo_base::Dict session() = 0;
    virtual void save_state() = 0;
    virtual const StatePaths& state_paths() const = 0;
    // The folder of the running program (the web view's helper and page
    // files, the chooser program and the catalog lie there).
    virtual const std::filesystem::path& program_folder() const = 0;
    // Where the skill store reads and installs, and whom it trusts.
    virtual const pavo_runtime::skill_store::StoreSettings& skill_store() const = 0;
    // What the window hands each of its components.
    virtual WindowServices services() = 0;
    virtual pavo_runtime::ConversationObservers& view() = 0;
    virtual ChatPage& chat_page() = 0;
    virtual Composer& composer() = 0;
    // The composer's model and agent menus changed (false when refused).
    virtual bool model_changed(const std::string& value) = 0;
    virtual bool agent_changed(const std::string& value) = 0;
    // The flat skill catalog the agent turns read (set by the skills page).
    virtual const pavo_base::List& skills() const = 0;
    virtual void set_skills(pavo_base::List skills) = 0;

protected:
    ~ConversationAccess() = default;
};

// The signed-in account as the account panel drives it.
class AccountAccess {
public:
    // The signed-in user's profile ({} while signed out).
    virtual const pavo_base::Dict& me() const = 0;
    virtual void signed_in(const pavo_base::Value& me) = 0;
    virtual void signed_out() = 0;
    // Starts the agent once signed in; false when it did not start now.
    virtual bool bootstrap_agent_if_authenticated() = 0;

protected:
    ~AccountAccess() = default;
};

// The faces an extension's install may reach, taken from a window that has
// them all. Cheap to copy: references only. It hands out each face by
// itself, so an install that needs one face takes only that one.
struct WindowParts {
    WindowExtensions& extensions;
    WindowPages& pages;
    OwnerWindow& owner;
    ConversationAccess& conversation;
    AccountAccess& account;

    template <class Window>
    requires std::derived_from<Window, WindowExtensions> && std::derived_from<Window, WindowPages> &&
        std::derived_from<Window, OwnerWindow> && std::derived_from<Window, ConversationAccess> &&
        std::derived_from<Window, AccountAccess>
        WindowParts(Window& window) // NOLINT(google-explicit-constructor): a window is its parts
        : extensions(window), pages(window), owner(window), conversation(window), account(window) {}

    // NOLINTBEGIN(google-explicit-constructor): each face of the window
    operator WindowExtensions&() const { return extensions; }
    operator WindowPages&() const { return pages; }
    operator OwnerWindow&() const { return owner; }
    operator ConversationAccess&() const { return conversation; }
    operator AccountAccess&() const { return account; }
    // NOLINTEND(google-explicit-constructor)
};

} // namespace pavo_app
