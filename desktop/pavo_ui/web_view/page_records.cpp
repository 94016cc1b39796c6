#include "pavo_ui/web_view/page_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "pavo_base/text.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/content_filter.h"
#include "pavo_ui/web_view/media_items.h"
#include "pavo_ui/web_view/media_server.h"
#include "pavo_ui/text_window.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::ActivityRow;
using pavo_state::MediaItem;
using pavo_state::MediaItemRef;
using pavo_state::Message;
using pavo_state::MessageRef;

namespace pavo_ui::web_view {
namespace {

std::optional<double> number_of(std::string_view shown) {
    std::string text(pavo_base::strip(shown));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    // strtod reads hexadecimal forms too; a decimal number has none.
    if (text.find_first_of("xX") != std::string::npos) return std::nullopt;
    return d;
}

// The item's own poster file, if it names one that exists. A local video
// without one gets a still of its picture (the one its card shows): without
// it the page would show the video's first frame, black for many generated
// videos.
std::string poster_url(const MediaItemRef& item, const std::optional<fs::path>& local, RecordContext& context) {
    for (MediaText field : {&MediaItem::poster_path, &MediaItem::thumbnail_path, &MediaItem::cover_path})
        if (auto file = local_file(item.text(field))) return context.server.register_file(*file);
    if (!local || !context.video_still || !*context.video_still) return "";
    if (pavo_base::lower(pavo_base::strip(item.text(&MediaItem::type))) != "video") return "";
    const std::string still = (*context.video_still)(*local);
    const auto file = local_file(still);
    return file ? context.server.register_file(*file) : std::string();
}

Dict media_entry(const MediaItemRef& item, std::int64_t index, const std::string& id, RecordContext& context) {
    LocalMediaServer& server = context.server;
    std::optional<fs::path> local = local_media_path(item);
    std::string location =
        local ? server.register_file(*local, item.text(&MediaItem::mime_type)) : media_location(item);
    std::string type = item.text(&MediaItem::type);
    std::string title = first_text(item, {&MediaItem::title, &MediaItem::name, &MediaItem::filename, &MediaItem::type});
    Dict entry;
    entry.set("type", type.empty() ? "file" : type);
    entry.set("location", location);
    entry.set("poster", poster_url(item, local, context));
    entry.set("title", title.empty() ? "附件" : title);
    entry.set("messageId", id);
    entry.set("index", index);
    entry.set("durationMs", safe_int(item.text(&MediaItem::duration_ms)));
    entry.set("size", local ? static_cast<std::int64_t>(fs::file_size(*local)) : std::int64_t{0});
    entry.set("local", local.has_value());
    return entry;
}

// A data: picture longer than this goes to the page through the media server.
constexpr std::size_t kInlineKept = 64 * 1024;

bool same_ascii_letter(char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b;
}

// Where the address that starts at `at` ends: its first character that
// neither a Markdown destination nor a quoted attribute goes on over.
std::size_t address_end(std::string_view text, std::size_t at) {
    while (at < text.size() && !std::strchr(" \t\r\n)\"'<>]", text[at])) ++at;
    return at;
}

// What closes the construct an address at `at` stands in: ")" after a
// Markdown "](", the quote and ">" after src=" or src='.
std::string closer_before(std::string_view text, std::size_t at) {
    if (at >= 2 && text.substr(at - 2, 2) == "](") return ")";
    if (at >= 1 && (text[at - 1] == '"' || text[at - 1] == '\'')) return std::string(1, text[at - 1]) + ">";
    return "";
}

// True when the address at `at` is a picture's: a Markdown image's
// destination ("![alt](" on its line) or the src of an <img> tag.
bool picture_place(std::string_view text, std::size_t at) {
    const std::size_t line = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::string_view before = text.substr(line == std::string_view::npos ? 0 : line + 1,
                                                at - (line == std::string_view::npos ? 0 : line + 1));
    if (before.ends_with("](")) return before.rfind("![") != std::string_view::npos;
    std::string_view attribute = before;
    if (attribute.ends_with("\"") || attribute.ends_with("'")) attribute.remove_suffix(1);
    if (attribute.size() < 4 || lower_ascii(attribute.substr(attribute.size() - 4)) != "src=") return false;
    const std::size_t tag = before.rfind('<');
    return tag != std::string_view::npos && lower_ascii(before.substr(tag, 4)) == "<img";
}

// The file a file: address names: "file:/path", "file:///path" or
// "file://localhost/path", percent-escapes resolved; nullopt for any other
// host and for a path that holds a NUL.
std::optional<fs::path> file_of_address(std::string_view address) {
    std::string_view rest = address.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string host = lower_ascii(rest.substr(0, slash));
        if (!host.empty() && host != "localhost") return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with("/")) return std::nullopt;
    const std::string path = pavo_base::percent_decoded(rest);
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return fs::path(path);
}

// The text with its pictures' addresses as the page may load them:
// - each long `data:image/` address becomes the media server's URL for its
//   picture, or an empty data: address (the page shows the picture's text)
//   when it is no picture within the bounds; shorter ones stay, the page
//   applies the same bounds to them;
// - a picture's `file:` address becomes the media server's URL for the
//   file's picture, or the empty data: address: the page's document has no
//   address of its own from which WebKit would load a file;
// - while the text still streams (`open_end`), a data: address that runs to
//   its end is a picture still arriving: the empty address, its construct
//   closed, stands there (no part of it is ever drawn as text, and half a
//   picture is never decoded).
std::string pictures_for_page(std::string text, LocalMediaServer& server, bool open_end) {
    static constexpr std::string_view kData = "data:", kPicture = "data:image/", kFile = "file:";
    // Found from the colons: an answer of tens of megabytes has few of them,
    // and every update of a running one is searched.
    auto find = [&](std::size_t from, std::string_view what) {
        const std::size_t colon = what.find(':');
        for (std::size_t at = from + colon; at < text.size(); ++at) {
            const void* hit = std::memchr(text.data() + at, ':', text.size() - at);
            if (!hit) break;
            at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
            const std::size_t start = at - colon;
            if (text.size() - start >= what.size() &&
                std::equal(what.begin(), what.end(), text.begin() + static_cast<std::ptrdiff_t>(start),
                           [](char w, char t) { return same_ascii_letter(t, w); }))
                return start;
        }
        return text.size();
    };
    for (std::size_t at = 0; (at = find(at, kPicture)) < text.size();) {
        const std::size_t end = address_end(text, at);
        std::string url;
        if (open_end && end == text.size()) url = "data:," + closer_before(text, at);
        else if (end - at < kInlineKept) {
            at = end;
            continue;
        } else if ((url = server.register_inline_picture(std::string_view(text).substr(at, end - at))).empty())
            url = "data:,";
        text.replace(at, end - at, url);
        at += url.size();
    }
    for (std::size_t at = 0; (at = find(at, kFile)) < text.size();) {
        const std::size_t end = address_end(text, at);
        if (!picture_place(text, at)) {
            at = end;
            continue;
        }
        std::string url;
        if (!(open_end && end == text.size()))
            if (auto file = file_of_address(std::string_view(text).substr(at, end - at)))
                url = server.register_file_picture(*file);
        if (url.empty()) url = "data:,";
        if (open_end && end == text.size()) url += closer_before(text, at);
        text.replace(at, end - at, url);
        at += url.size();
    }
    // The start of a picture's data: address that is still arriving.
    if (open_end) {
        // Looked for on the last line only: a whole answer searched backwards
        // took tens of milliseconds of every update of a long one.
        const std::size_t line = text.rfind('\n');
        const std::size_t line_start = line == std::string::npos ? 0 : line + 1;
        const std::size_t in_line = std::string_view(text).substr(line_start).rfind("](");
        const std::size_t place = in_line == std::string_view::npos ? std::string::npos : line_start + in_line;
        const std::size_t from = place == std::string::npos ? place : place + 2;
        if (from != std::string::npos && text.size() - from < kData.size() &&
            text.find_first_of(")\n", from) == std::string::npos && picture_place(text, from) &&
            std::equal(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), kData.begin(), same_ascii_letter))
            text.replace(from, std::string::npos, "data:,)");
    }
    return text;
}

// The https pictures the page may show for a message, each with the media
// server's URL that fetches it: the addresses its text and its event rows
// name, and its media items' web pictures and posters.
Dict announced_pictures(const std::string& content, const List& events, const List& media, LocalMediaServer& server) {
    Dict pictures;
    auto announce = [&](std::string_view text) {
        for (const std::string& address : picture_addresses(text)) {
            if (pictures.contains(address)) continue;
            std::string url = server.register_picture(address);
            if (!url.empty()) pictures.set(address, url);
        }
    };
    announce(content);
    // Read in the rows' maps: a row made a record first was a copy of each.
    for (const Value& row : events)
        if (const Dict* shown = row.if_dict()) {
            const Value* text = shown->find(pavo_state::key_of(&ActivityRow::text));
            if (const std::string* held = text ? text->if_string() : nullptr) announce(*held);
            else if (text) announce(pavo_base::text_form(*text));
        }
    for (const Value& entry : media)
        for (std::string_view key : {"location", "poster"}) {
            std::string address = pavo_base::text_form(entry.as_dict().get(key));
            if (lower_ascii(address.substr(0, 8)) != "https://") continue;
            std::string url = server.register_picture(address);
            if (!url.empty()) pictures.set(address, url);
        }
    return pictures;
}

// Windows a long text of the page (see text_window.h): the count of
// characters left out, 0 when it is shown whole.
std::int64_t window_text(std::string& text) {
    const std::optional<text_window::TextWindow> window = text_window::window_of(text);
    if (!window) return 0;
    text = text_window::windowed_text(text, *window);
    return window->omitted;
}

} // namespace

std::int64_t safe_int(std::string_view text) {
    std::optional<double> d = number_of(text);
    if (!d || !std::isfinite(*d)) return 0;
    double t = std::trunc(*d);
    if (t <= 0) return 0;
    if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(t);
}

double safe_double(std::string_view text) {
    return number_of(text).value_or(0.0);
}

PageRecord page_record(MessageRef message, std::int64_t index, RecordContext& context) {
    std::string id = message.text(&Message::message_id);
    if (id.empty()) id = "runtime-message-" + std::to_string(index);
    const bool user = pavo_base::lower(message.text(&Message::role)) == "user";
    // Read in place: a running answer of tens of megabytes is copied here
    // only as often as its filters need.
    const std::string* stored = message.string(&Message::content);
    const std::string other = stored ? std::string() : message.text(&Message::content);
    const std::string_view raw = stored ? std::string_view(*stored) : std::string_view(other);
    const std::vector<MediaItemRef> items = message_media(message);
    context.media_records[id] = items;
    List media;
    for (std::size_t i = 0; i < items.size(); ++i)
        media.push_back(media_entry(items[i], static_cast<std::int64_t>(i), id, context));
    const bool running = message.flag(&Message::_running);
    List events = context.events ? context.events(message) : List();
    // An answer its rows carry shows there, not as the content too: its
    // text (the whole of a finished long answer) is not copied for nothing.
    std::string content = user                       ? std::string(raw)
                          : holds_answer_row(events) ? std::string()
                                                     : visible_assistant_content(raw);
    std::int64_t omitted = 0;
    bool windowed_row = false;
    if (!user) {
        content = pictures_for_page(std::move(content), context.server, running);
        omitted = window_text(content);
        // The streamed answer's rows carry its text: the same for them.
        for (Value& row : events) {
            Dict* shown = row.if_dict();
            if (!shown || pavo_base::text_form(shown->get("type")) != "agentMessage") continue;
            Value* text = shown->find("text");
            if (std::string* s = text ? text->if_string() : nullptr) {
                std::string page_text = pictures_for_page(std::move(*s), context.server, running);
                if (const std::int64_t left_out = window_text(page_text)) {
                    shown->set("omitted", left_out);
                    windowed_row = true;
                }
                shown->set("text", std::move(page_text));
            }
        }
    } else {
        omitted = window_text(content);
    }
    PageRecord record;
    record.pictures = announced_pictures(content, events, media, context.server);
    record.id = std::move(id);
    record.role = user ? "user" : "assistant";
    record.content = std::move(content);
    record.omitted = omitted;
    record.windowed = omitted != 0 || windowed_row;
    record.ts = safe_double(message.text(&Message::ts));
    record.running = running;
    record.events = std::move(events);
    if (running) record.approval = message.raw(&Message::native_approval);
    if (!running) record.tokens = message_tokens(message, raw);
    record.media = std::move(media);
    return record;
}

Dict PageRecord::dict() const {
    Dict record;
    record.set("id", id);
    record.set("role", role);
    record.set("content", content);
    if (omitted) record.set("omitted", omitted);
    record.set("ts", ts);
    record.set("running", running);
    record.set("events", events);
    record.set("approval", approval);
    record.set("tokens", tokens);
    record.set("media", media);
    record.set("pictures", pictures);
    if (content_from) record.set("contentFrom", *content_from);
    return record;
}

Dict serialize_message(MessageRef message, std::int64_t index, RecordContext& context) {
    return page_record(std::move(message), index, context).dict();
}

} // namespace pavo_ui::web_view
