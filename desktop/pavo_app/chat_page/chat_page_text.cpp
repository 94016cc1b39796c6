// What a drawn row of the chat page gives its reader: its answer copied, its
// whole text opened when the view shows it cut, and the paths tests read.
#include <map>

#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/look/internal.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_ui/text_window.h"
#include "platform/link_opener.h"
#include "tk/clipboard.h"
#include "tk/tk.h"

using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::Message;
using pavo_state::MessageRef;
namespace fs = std::filesystem;

namespace pavo_app::chat_page {

namespace {

// How long a copy button shows its acknowledgement.
constexpr int kCopyAckMs = 900;

} // namespace

void ChatPage::copy_text(const std::string& text, const std::shared_ptr<ctk::CTkButton>& button) {
    tk::clipboard_set(text);
    if (!button || !button->exists()) return;
    // The button acknowledges the copy for a moment.
    const std::string old = std::get<std::string>(button->cget("text"));
    button->configure({{"text", "✓"}});
    std::weak_ptr<ctk::CTkButton> weak = button;
    tk::after(kCopyAckMs, [weak, old] {
        if (auto b = weak.lock(); b && b->exists()) b->configure({{"text", old}});
    });
}

void ChatPage::open_whole_text(const std::string& key) {
    const std::optional<fs::path> account = whole_texts_ ? whole_texts_() : std::nullopt;
    if (!account) return;
    const ConversationRef session = services_.session();
    const MessageRef found =
        pavo_runtime::core::message_model::find_message(session.rows(&Conversation::messages), key);
    if (!found) return;
    namespace tw = pavo_ui::text_window;
    // Texts of messages the account no longer holds go first, as the web
    // view's do: a text lives as long as its message.
    std::map<std::string, std::vector<std::string>> named;
    for (const ConversationRef conversation : services_.state().rows(&pavo_state::AccountState::sessions)) {
        auto& ids = named[conversation.text(&Conversation::id)];
        for (const MessageRef message : conversation.rows(&Conversation::messages))
            ids.push_back(message.text(&Message::message_id));
    }
    tw::prune_whole_texts(*account, named);
    const auto file = tw::save_whole_text(tw::whole_texts_folder(*account, session.text(&Conversation::id)), key,
                                          found.text(&Message::content));
    if (file) platform::open_link(file->string());
    else if (services_.toast) services_.toast("全文未能写入文件。");
}

// ---- what tests look at ----

std::vector<std::string> ChatPage::drawn_keys() const {
    return order_;
}

std::string ChatPage::row_path(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? std::string() : it->second.frame->path();
}

std::string ChatPage::answer_box_path(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() || !it->second.head.box ? std::string() : it->second.head.box->textbox_path();
}

std::string ChatPage::message_text_path(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? std::string() : it->second.text_path();
}

std::string ChatPage::message_end_text_path(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? std::string() : it->second.end_text_path();
}

std::string ChatPage::hint_text() const {
    return hint_label_ && hint_label_->exists() ? std::get<std::string>(hint_label_->cget("text")) : std::string();
}

std::size_t ChatPage::pending_timers() const {
    std::size_t n = scroll_.pending_timers();
    n += fit_timer_ && tk::timer_pending(fit_timer_);
    n += drop_timer_ && tk::timer_pending(drop_timer_);
    return n;
}

} // namespace pavo_app::chat_page
