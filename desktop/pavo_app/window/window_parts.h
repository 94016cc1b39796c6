// The faces of the main window that its components and extensions use, one
// small interface per concern. Each is implemented by the component that owns
// what it answers for, and the window hands them out; a component is handed
// the ones it works with (one face, or WindowFaces of several), never the
// window itself.
#pragma once

#include <filesystem>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/window/window_extensions.h"
#include "pavo_app/window/window_services.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_runtime/skills/store_settings.h"

namespace pavo_app::chat_page {
class ChatPage;
}
namespace pavo_app::composer {
class Composer;
}

namespace pavo_app::window {

class WindowChrome;

// The name a page change's cover takes in the content area (a number
// follows): the page built behind it is its sibling and is raised above it.
inline constexpr const char* PAGE_COVER_NAME = "_pavo_page_cover";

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
    // cached pages and `kept`, which are only hidden, and a page change's
    // cover (a child named PAGE_COVER_NAME...), which stays as it is.
    virtual void clear_content_keeping(const std::vector<std::string>& kept) = 0;
    // Drops the chat page; it is built anew, at once when it is on screen.
    virtual void reload_chat_page() = 0;
    // Drops the chat page (the composer keeps its draft); the next show of
    // the chat page builds it anew.
    virtual void drop_chat_page() = 0;
    // The conversation view's chat page (the paged conversation and the
    // composer), built once and shown again: what the chat view extension
    // puts in place of the window's own page.
    virtual void show_chat_view() = 0;

protected:
    ~WindowPages() = default;
};

// The top-level window as the owner of dialogs, pop-ups and timers (the
// frame's: chrome.h).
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
// the two views (messages and composer) that draw them (the window
// conversation's: window_conversation.h).
class ConversationAccess {
public:
    // The current state document (a handle on the shared document; read and
    // change it under the application-state lock).
    virtual pavo_state::StateRef app_state() = 0;
    // The shown conversation (made when the document has none).
    virtual pavo_state::ConversationRef session() = 0;
    virtual void save_state() = 0;
    virtual const window_state::StatePaths& state_paths() const = 0;
    // The signed-in account whose document is shown ("" signed out); none
    // while that is not the account's whole document (not read yet, or its
    // file could not be used and a fresh one stands in for it).
    virtual std::optional<std::string> document_owner() const = 0;
    // The folder of the running program (the web view's helper and page
    // files, the chooser program and the catalog lie there).
    virtual const std::filesystem::path& program_folder() const = 0;
    // Where the skill store reads and installs, and whom it trusts.
    virtual const pavo_runtime::skills::StoreSettings& skill_store() const = 0;
    // What the window hands each of its components.
    virtual WindowServices services() = 0;
    virtual pavo_runtime::core::ConversationObservers& view() = 0;
    virtual chat_page::ChatPage& chat_page() = 0;
    // The composer's model and agent menus changed (false when refused).
    virtual bool model_changed(const std::string& value) = 0;
    virtual bool agent_changed(const std::string& value) = 0;
    // The flat skill catalog the agent turns read (set by the skills page).
    virtual const pavo_base::List& skills() const = 0;
    virtual void set_skills(pavo_base::List skills) = 0;

protected:
    ~ConversationAccess() = default;
};

// The composer under the chat page, as the extensions that reshape it or
// type into it reach it: the window's one composer, whichever build of it
// (slots.build_composer) the chat page shows.
class ComposerAccess {
public:
    virtual composer::Composer& composer() = 0;

protected:
    ~ComposerAccess() = default;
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

// True when `Face` is one of `Faces`.
template <class Face, class... Faces>
inline constexpr bool names_face = (std::same_as<Face, Faces> || ...);

namespace detail {
// One face held by reference, which a WindowFaces hands out by itself.
template <class Face>
struct FaceRef {
    Face& face;
    operator Face&() const { return face; } // NOLINT(google-explicit-constructor): the face itself
};
} // namespace detail

// The faces of the window that one component or install works with, by
// reference: `WindowFaces<OwnerWindow, ConversationAccess>` in a header says
// that it reaches those two and nothing else. Made from the components that
// own them, from one that has them all, or from faces that include them (the
// window's WindowParts, App::faces()); it converts to each face it holds and
// names each by an accessor (only those it holds compile). Cheap to copy.
template <class... Face>
struct WindowFaces : detail::FaceRef<Face>... {
    // NOLINTBEGIN(google-explicit-constructor): a window, or more of its faces, is these faces
    template <class Window>
    WindowFaces(Window& window) requires(std::convertible_to<Window&, Face&>&&...) : detail::FaceRef<Face>{window}... {}
    template <class... Other>
    WindowFaces(const WindowFaces<Other...>& wider) requires(names_face<Face, Other...>&&...)
        : detail::FaceRef<Face>{wider.template get<Face>()}... {}
    // NOLINTEND(google-explicit-constructor)
    // Each face from the component that owns it.
    explicit WindowFaces(Face&... faces) requires(sizeof...(Face) > 1) : detail::FaceRef<Face>{faces}... {}

    template <class F>
    F& get() const requires names_face<F, Face...> {
        return static_cast<const detail::FaceRef<F>&>(*this).face;
    }

    WindowExtensions& extensions() const requires names_face<WindowExtensions, Face...> {
        return get<WindowExtensions>();
    }
    WindowPages& pages() const requires names_face<WindowPages, Face...> { return get<WindowPages>(); }
    OwnerWindow& owner() const requires names_face<OwnerWindow, Face...> { return get<OwnerWindow>(); }
    ConversationAccess& conversation() const requires names_face<ConversationAccess, Face...> {
        return get<ConversationAccess>();
    }
    AccountAccess& account() const requires names_face<AccountAccess, Face...> { return get<AccountAccess>(); }
    composer::Composer& composer() const requires names_face<ComposerAccess, Face...> {
        return get<ComposerAccess>().composer();
    }
};

// Every face of the window: what the extension list hands each install
// (startup.h), which passes on only the faces that install works with. No
// component holds it.
using WindowParts =
    WindowFaces<WindowExtensions, WindowPages, OwnerWindow, ConversationAccess, AccountAccess, ComposerAccess>;

} // namespace pavo_app::window
