// The window's own chat page, what the window shows while the chat view
// extensions are not in force (missing or failed at install): a scrollable
// message area above the composer, every message of the shown conversation
// drawn as a plain rounded bubble (the user's blue on the right, the
// assistant's card on the left), or the new-task hint when it has none.
// Every show builds the page anew; a change of the shown conversation's
// messages draws all of them again.
#pragma once

#include <memory>
#include <string>

#include "ctk/ctk.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "tk/timers.h"

namespace pavo_app::chat_base {

inline constexpr const char* BASE_CHAT_PAGE = "pavo_base_chat_page";

// What the page works with of the window: the slots (the composer's build),
// the page switch, the frame's content area, the shown conversation and its
// changes, and the composer, whose widgets go with the page.
using BaseChatWindow = window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow,
                                           window::ConversationAccess, window::ComposerAccess>;

class BaseChatPage : public window::WindowComponent, public pavo_runtime::core::ConversationObserver {
public:
    explicit BaseChatPage(BaseChatWindow window);
    ~BaseChatPage() override;

    // Hears the shown conversation's changes.
    void build() override;
    void close() override;

    // Marks the chat page and its sidebar entry, empties the content area,
    // and builds the message area (row 0) with the conversation and the
    // composer (row 1).
    void show_chat();
    // Empties the message area and draws the shown conversation: a bubble
    // per message in stored order, or the new-task hint. No scrolling.
    void render_messages();
    // One message as a bubble at the bottom of the message area.
    void bubble(const pavo_state::MessageRef& message);

    // True while the page's message area is on screen.
    bool shown() const;
    const std::shared_ptr<ctk::CTkScrollableFrame>& msg_area() const { return msg_area_; }

    // ---- ConversationObserver: the page is drawn again when it shows ----
    void message_added(const pavo_state::MessageRef& message) override;
    void message_changed(const pavo_state::MessageRef& message, pavo_runtime::core::MessageChange change) override;
    void turn_state_changed(const pavo_runtime::core::TurnState&) override {}

private:
    // A running answer's text changes many times a second: the page is drawn
    // again at most once per interval, the last change always.
    void render_paced();

    BaseChatWindow window_;
    std::shared_ptr<ctk::CTkScrollableFrame> msg_area_;
    bool subscribed_ = false;
    tk::TimerId paced_timer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::chat_base
