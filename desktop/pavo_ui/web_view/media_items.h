// A chat message's media items as the conversation page shows them. Opening
// and revealing them is the media cards' (the view's owner hands those in).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pavo_base/value.h"

namespace pavo_ui::web_view {

// The message's "media" (else "artifacts") items of a known kind (audio,
// video, image, file), each a shallow copy whose "type" is that kind.
pavo_base::List message_media(const pavo_base::Dict& message);
// The existing regular file an item names ("local_path", else "path"),
// resolved; none otherwise. Never throws.
std::optional<std::filesystem::path> local_media_path(const pavo_base::Dict& item);
// The file URI of the item's local file, else its first non-empty "url",
// "uri", "video_url" or "image_url", trimmed; "" when none.
std::string media_location(const pavo_base::Dict& item);

} // namespace pavo_ui::web_view
