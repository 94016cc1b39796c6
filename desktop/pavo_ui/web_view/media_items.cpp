/*
 * Picks out the media items of a message and finds where each one's content lies. message_media
 * filters and normalizes the items; local_media_path and media_location then read the path or
 * address fields of an item through first_text. Paths are trimmed, expanded and resolved against
 * the disk on each call, so an answer holds only for that moment.
 */
#include "pavo_ui/web_view/media_items.h"

#include <cstdlib>

#include "pavo_base/text.h"
#include "pavo_ui/web_view/codec.h"

namespace fs = std::filesystem;
using pavo_state::MediaItem;
using pavo_state::MediaItemRef;
using pavo_state::Message;
using pavo_state::MessageRef;

namespace pavo_ui::web_view {
namespace {

// With HOME as /home/u, "~/a.png" becomes "/home/u/a.png". "~bob/a.png" stays as it is, and so
// does any path when HOME is unset.
fs::path expand(std::string_view raw) {
    std::string text(raw);
    if (!text.empty() && text[0] == '~') {
        const char* home = std::getenv("HOME");
        if (home && (text.size() == 1 || text[1] == '/')) text = std::string(home) + text.substr(1);
    }
    return fs::path(text);
}

} // namespace

std::vector<MediaItemRef> message_media(const MessageRef& message) {
    const auto field = message.flag(&Message::media) ? &Message::media : &Message::artifacts;
    std::vector<MediaItemRef> items;
    // A single item stored as a map counts as a list of one.
    if (MediaItemRef single = message.single(field)) items.push_back(single);
    else
        for (MediaItemRef item : message.rows(field)) items.push_back(item);
    std::vector<MediaItemRef> out;
    for (const MediaItemRef& item : items) {
        std::string kind = first_text(item, {&MediaItem::type});
        // `kind` is looked at only when `type` is empty: an item of an unknown type is dropped
        // even if its `kind` is "image".
        if (kind.empty()) kind = first_text(item, {&MediaItem::kind});
        kind = pavo_base::lower(pavo_base::strip(kind));
        if (kind != "audio" && kind != "video" && kind != "image" && kind != "file") continue;
        // The type is set on a copy so that the message's own item keeps the spelling it came
        // with.
        MediaItemRef copy = MediaItemRef::make();
        copy.update_from(item);
        copy.set(&MediaItem::type, kind);
        out.push_back(copy);
    }
    return out;
}

std::string first_text(const MediaItemRef& item, std::initializer_list<MediaText> fields) {
    for (MediaText field : fields)
        if (std::string text = item.text(field); !text.empty()) return text;
    return "";
}

std::optional<fs::path> local_file(std::string_view path) {
    std::string raw(pavo_base::strip(path));
    if (raw.empty()) return std::nullopt;
    std::error_code ec;
    // canonical fails on a missing file and follows symbolic links, so the check below tests the
    // link's target.
    fs::path resolved = fs::canonical(fs::absolute(expand(raw), ec), ec);
    if (ec || !fs::is_regular_file(resolved, ec) || ec) return std::nullopt;
    return resolved;
}

std::optional<fs::path> local_media_path(const MediaItemRef& item) {
    return local_file(first_text(item, {&MediaItem::local_path, &MediaItem::path}));
}

std::string media_location(const MediaItemRef& item) {
    std::string raw(pavo_base::strip(first_text(item, {&MediaItem::local_path, &MediaItem::path})));
    if (!raw.empty()) {
        std::error_code ec;
        // Unlike canonical, this accepts a path whose last parts are missing; the regular file
        // check then turns it down and the web addresses get their turn.
        fs::path resolved = fs::weakly_canonical(fs::absolute(expand(raw), ec), ec);
        if (!ec && fs::is_regular_file(resolved, ec)) return file_uri(resolved);
    }
    return std::string(pavo_base::strip(
        first_text(item, {&MediaItem::url, &MediaItem::uri, &MediaItem::video_url, &MediaItem::image_url})));
}

} // namespace pavo_ui::web_view
