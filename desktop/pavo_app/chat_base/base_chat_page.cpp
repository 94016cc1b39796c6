/*
 * Shows the conversation as plain bubbles in a scrollable area and draws it anew whenever its
 * messages change. build subscribes to the conversation view, and show_chat creates the area and
 * the composer. Observer calls end in render_messages, which empties the area and makes a bubble
 * per message; streaming changes reach it through a single timer. close ends the subscription and
 * cancels that timer, after which build may be called again.
 */
#include "pavo_app/chat_base/base_chat_page.h"

#include "pavo_app/window/chrome.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/look/internal.h"
#include "pavo_ui/palette.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_state/refs.h"
#include "tk/tk.h"

using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::Message;
using pavo_state::MessageRef;

namespace palette = pavo_ui::palette;

namespace pavo_app::chat_base {
using look::S;

namespace {

// The user's own bubble and its sender line; only this page draws them.
constexpr std::string_view USER_BUBBLE = "#2F64D8";
constexpr std::string_view USER_SENDER = "#DCE7FF";
// How often a running answer draws the page again at most.
constexpr int kStreamPaceMs = 250;

} // namespace

BaseChatPage::BaseChatPage(BaseChatWindow window) : window_(window) {}

// The shared flag is cleared first, because a timer callback holds its own copy and can then tell
// that the page is gone. Cancelling needs a live interpreter, which may have ended before the
// page.
BaseChatPage::~BaseChatPage() {
    *alive_ = false;
    if (paced_timer_ && tk::has_interp()) tk::after_cancel(paced_timer_);
}

void BaseChatPage::build() {
    // A second build without a close in between must not subscribe twice, or each change would be
    // heard twice.
    if (subscribed_) return;
    window_.conversation().view().subscribe(*this);
    subscribed_ = true;
}

// Works without a build before it and when called twice. The timer id is zeroed even when no
// interpreter is left, since render_paced takes a nonzero id for a pending draw.
void BaseChatPage::close() {
    if (subscribed_) window_.conversation().view().unsubscribe(*this);
    subscribed_ = false;
    if (paced_timer_ && tk::has_interp()) tk::after_cancel(paced_timer_);
    paced_timer_ = 0;
}

bool BaseChatPage::shown() const {
    // The pointer outlives the widget when the content area is cleared for another page, so the
    // widget itself is asked as well.
    return msg_area_ && msg_area_->exists();
}

void BaseChatPage::show_chat() {
    window_.pages().set_page("chat");
    // The area is emptied before the grid is set up and filled. Row 0 has the weight and takes the
    // spare height; row 1 keeps the height the composer asks for.
    window_.pages().clear_content();
    ctk::CTkFrame& content = window_.owner().chrome().content();
    content.grid_rowconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(1, {{"weight", 0}});
    content.grid_columnconfigure(0, {{"weight", 1}});
    msg_area_ = ctk::CTkScrollableFrame::create(content, {{"fg_color", "transparent"},
                                                          {"corner_radius", 0},
                                                          {"scrollbar_button_color", S(palette::BORDER)},
                                                          {"scrollbar_button_hover_color", S(palette::CARD3)}});
    msg_area_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}, {"padx", 86}, {"pady", ctk::Pad{10, 6}}});
    render_messages();
    window_.extensions().slots.build_composer(content);
}

void BaseChatPage::render_messages() {
    if (!shown()) return;
    // Bubbles are packed one below the other, so what was drawn before has to go first or the new
    // ones would pile up under it.
    for (const std::string& child : msg_area_->winfo_children()) tk::try_call({"destroy", child});
    const ConversationRef session = window_.conversation().session();
    const auto messages = session.rows(&Conversation::messages);
    if (messages.size() == 0) {
        ctk::CTkLabel::create(
            *msg_area_, {{"text", "新建任务"}, {"font", palette::font(24, "bold")}, {"text_color", S(palette::TEXT)}})
            ->pack({{"pady", ctk::Pad{120, 8}}});
        ctk::CTkLabel::create(*msg_area_, {{"text", "输入需求、选择技能或添加文件，开始一次任务。"},
                                           {"font", palette::font(11)},
                                           {"text_color", S(palette::MUTED)}})
            ->pack();
        return;
    }
    for (MessageRef message : messages) bubble(message);
}

void BaseChatPage::bubble(const MessageRef& message) {
    {
        const ConversationRef session = window_.conversation().session();
        pavo_runtime::core::message_model::ensure_message_identity(message, session.text(&Conversation::id));
    }
    // Any role other than "user" is drawn as the assistant's card and labelled "Pavo".
    const bool user = message.text(&Message::role) == "user";
    auto row = ctk::CTkFrame::create(*msg_area_, {{"fg_color", "transparent"}});
    row->pack({{"fill", "x"}, {"pady", 8}});
    auto card = ctk::CTkFrame::create(*row, {{"fg_color", user ? S(USER_BUBBLE) : S(palette::CARD)},
                                             {"corner_radius", 16},
                                             {"border_width", user ? 0 : 1},
                                             {"border_color", S(palette::BORDER)}});
    // The 120 on the far side keeps even a wide bubble away from the opposite edge, so the two
    // senders stay apart.
    if (user) card->pack({{"anchor", "e"}, {"padx", ctk::Pad{120, 0}}});
    else card->pack({{"anchor", "w"}, {"padx", ctk::Pad{0, 120}}});
    ctk::CTkLabel::create(*card, {{"text", user ? "你" : "Pavo"},
                                  {"font", palette::font(9, "bold")},
                                  {"text_color", user ? S(USER_SENDER) : S(palette::MUTED)}})
        ->pack({{"anchor", "w"}, {"padx", 14}, {"pady", ctk::Pad{10, 0}}});
    ctk::CTkLabel::create(*card, {{"text", message.text(&Message::content)},
                                  {"font", palette::font(12)},
                                  {"text_color", user ? S(palette::WHITE) : S(palette::TEXT2)},
                                  {"wraplength", 620},
                                  {"justify", "left"}})
        ->pack({{"anchor", "w"}, {"padx", 14}, {"pady", ctk::Pad{4, 12}}});
}

void BaseChatPage::message_added(const MessageRef&) {
    render_messages();
}

// Only streaming changes are paced. Any other change is drawn at once, even while a paced draw is
// pending; that one then simply draws again.
void BaseChatPage::message_changed(const MessageRef&, pavo_runtime::core::MessageChange change) {
    if (change == pavo_runtime::core::MessageChange::stream) render_paced();
    else render_messages();
}

void BaseChatPage::render_paced() {
    // One pending draw serves all changes until it fires, as it reads the messages only then.
    // Changes at 0, 100 and 200 ms give a single draw at 250 ms, with the last text in it.
    if (!shown() || paced_timer_) return;
    auto alive = alive_;
    paced_timer_ = tk::after(kStreamPaceMs, [this, alive] {
        if (!*alive) return;
        // Zeroed before drawing, so that a change from now on can set the next timer.
        paced_timer_ = 0;
        render_messages();
    });
}

} // namespace pavo_app::chat_base
