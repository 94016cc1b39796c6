// The chat page: the scrolling list of the shown conversation's messages, one
// bubble each (the user's on the right), or the empty conversation's greeting
// with its prompt suggestions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ctk/ctk.h"
#include "pavo_app/window_services.h"

namespace pavo_app {

class ChatPage {
public:
    // `use_prompt` puts a suggestion's text into the composer.
    ChatPage(WindowServices services, std::function<void(const std::string&)> use_prompt);

    // Fills row 0 of the content frame (the composer takes row 1).
    void build(ctk::CTkFrame& content);
    // The widgets went with the content frame's children.
    void forget() { messages_frame_.reset(); }
    bool shown() const { return messages_frame_ && messages_frame_->exists(); }

    // Draws the shown conversation anew.
    void render_messages();
    // Adds one message's bubble at the end.
    void append_message(const pavo_base::Dict& message);
    // Scrolls to the end once the pending layout is done.
    void schedule_scroll_bottom();
    // The message list's size, for the window's reveal check.
    std::optional<std::string> layout_signature() const;

private:
    void bubble(const pavo_base::Dict& message);

    WindowServices services_;
    std::function<void(const std::string&)> use_prompt_;
    std::shared_ptr<ctk::CTkScrollableFrame> messages_frame_;
};

} // namespace pavo_app
