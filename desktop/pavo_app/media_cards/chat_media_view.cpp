/*
 * Supplies the two callbacks through which a chat row shows media: one counts a message's usable
 * items, the other draws their gallery. Both rest on message_media, so a count of zero and a null
 * gallery go together.
 */
#include "pavo_app/media_cards/chat_media_view.h"

#include "pavo_app/media_cards/media_gallery.h"
#include "pavo_app/media_cards/message_media.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::media_cards {

chat_page::MessageRow::MediaView chat_media_view() {
    chat_page::MessageRow::MediaView view;
    view.count = [](const pavo_state::MessageRef& message) { return message_media(message).size(); };
    view.draw = [](ctk::CTkFrame& parent, const pavo_state::MessageRef& media) -> std::shared_ptr<ctk::Widget> {
        GalleryStyle style;
        style.font = std::string(palette::FONT);
        return render_media_gallery(parent, media, style);
    };
    return view;
}

} // namespace pavo_app::media_cards
