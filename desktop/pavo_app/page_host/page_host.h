// The pages of the window's content area: which one shows, the chat page
// (conversation and composer) built once and hidden while another page
// shows, the search page, the cached settings page, and the clear between
// them. The window's navigation face (WindowPages) is this component.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/window/window_extensions.h"
#include "pavo_app/window/window_parts.h"

// ChatPage, Composer and WindowChrome are declared with the faces.
namespace pavo_app::window {
class WindowRegistry;
}
namespace pavo_app::attachment_input {
class AttachmentInput;
}
namespace pavo_app::search {
class SearchPage;
}
namespace pavo_app::sidebar {
class Sidebar;
}

namespace pavo_app::page_host {

class PageHost final : public window::WindowPages {
public:
    struct Needs {
        window::WindowRegistry& extensions;
        window::WindowChrome& chrome;
        sidebar::Sidebar& sidebar;
        chat_page::ChatPage& chat;
        composer::Composer& composer;
        search::SearchPage& search;
        attachment_input::AttachmentInput& attachment_input;
        // Redraws the composer's chips of the shown conversation's attachments.
        std::function<void()> render_attachments;
        // True while an agent starts or switches (the composer's controls stay locked).
        std::function<bool()> agent_busy;
        // The cached settings page's frames that a clear hides instead of
        // destroying (the page, a transition cover in progress), and hiding them.
        std::function<std::vector<std::string>()> cached_pages;
        std::function<void()> hide_cached_pages;
        // Shows the settings page with `section`, behind the page cover when
        // it comes from another page; false when there is no settings page.
        std::function<bool(ctk::CTkFrame& content, const std::string& section, bool from_other_page)> show_settings;
    };
    explicit PageHost(Needs needs);

    // ---- WindowPages ----
    const std::string& page() const override { return page_; }
    void set_page(const std::string& page) override;
    void show_settings(const std::string& section = "pricing") override;
    void clear_content() override;
    void clear_content_keeping(const std::vector<std::string>& kept) override;
    void reload_chat_page() override;
    // The conversation view's page built, or shown again, and the keyboard
    // given to the composer.
    void show_chat_view() override { show_chat(); }

    void show_chat();
    // The window's own search page (the base of slots.show_search).
    void build_search_page();
    void show_search();
    void show_skills();
    // The next show_chat builds the chat page anew (another account's state).
    void drop_chat_page() override;

private:
    // Moves the keyboard to the content area when a widget of `page` (a Tk
    // path) holds it.
    void take_keyboard_from(const std::string& page);
    // The keyboard to `widget` (a Tk path) of the window, wherever in the
    // window it was.
    void give_keyboard(const std::string& widget);

    Needs needs_;
    std::string page_ = "chat";
    std::shared_ptr<ctk::CTkFrame> chat_frame_;
};

// The chat view extension: the conversation view's page in place of the
// window's own, keeping the layers already wrapped around the show.
void install_chat_view(window::WindowFaces<window::WindowExtensions, window::WindowPages> window);

} // namespace pavo_app::page_host
