// The widget chat view's media: a message's item count and its gallery.
#pragma once

#include "pavo_app/chat_page/message_row.h"

namespace pavo_app::media_cards {

chat_page::MessageRow::MediaView chat_media_view();

} // namespace pavo_app::media_cards
