// A chat message's media items as the conversation page shows them. Opening
// and revealing them is the media cards' (the view's owner hands those in).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_state/refs.h"

namespace pavo_ui::web_view {

using MediaText = std::optional<std::string> pavo_state::MediaItem::*;

// The message's "media" (else "artifacts") items of a known kind (audio,
// video, image, file), each a shallow copy whose "type" is that kind.
std::vector<pavo_state::MediaItemRef> message_media(const pavo_state::MessageRef& message);
// The text of the first of `fields` the item shows (`Ref::text`); "" when none.
std::string first_text(const pavo_state::MediaItemRef& item, std::initializer_list<MediaText> fields);
// The existing regular file a path names ("~" for the home folder), resolved;
// none otherwise. Never throws.
std::optional<std::filesystem::path> local_file(std::string_view path);
// The existing regular file an item names ("local_path", else "path").
std::optional<std::filesystem::path> local_media_path(const pavo_state::MediaItemRef& item);
// The file URI of the item's local file, else its first non-empty "url",
// "uri", "video_url" or "image_url", trimmed; "" when none.
std::string media_location(const pavo_state::MediaItemRef& item);

} // namespace pavo_ui::web_view
