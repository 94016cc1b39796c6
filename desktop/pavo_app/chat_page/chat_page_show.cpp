// The chat page coming on the screen again.
#include "pavo_app/chat_page/chat_page.h"

#include "pavo_app/chat_page/conversation_paging.h"
#include "tk/tk.h"

namespace pavo_app::chat_page {

void ChatPage::shown_again() {
    if (!shown()) return;
    std::string key;
    {
        // The reference ends with this block; only the key string outlives it into the layout
        // below.
        const pavo_state::ConversationRef session = services_.session();
        key = conversation::render_key(session);
    }
    const bool open_at_bottom = key != last_visible_key_;
    last_visible_key_ = key;
    scroll_.lay_out();
    // Laying out runs pending Tk work, which may destroy the page.
    if (!shown()) return;
    if (open_at_bottom) scroll_.scroll_to_bottom(true);
    // Repeats the move after the settle delay, when row heights may have changed.
    scroll_.schedule_layout_refresh(open_at_bottom);
}

} // namespace pavo_app::chat_page
