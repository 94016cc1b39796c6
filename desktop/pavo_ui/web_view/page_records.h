// A chat message as the conversation page shows it: one flat page record
// ("id", "role", "content", "ts", "running", "events", "approval", "tokens",
// "media", "pictures"), with each local media file registered with the view's
// media server, every https picture address it names announced to the server
// ("pictures": address -> the server's URL for it), and the message's media
// items kept for the page's open requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_ui::web_view {

class LocalMediaServer;

// The event rows a message shows (the runtime's public events: new maps made
// for the page), handed in by the window so that this module stays below the
// runtime.
using EventRows = std::function<pavo_base::List(pavo_state::MessageRef message)>;
struct RecordContext {
    LocalMediaServer& server;
    const EventRows& events;
    // A page record's id → the media items its entries were built from.
    std::map<std::string, std::vector<pavo_state::MediaItemRef>>& media_records;
    // A still of a local video that names no poster of its own: a picture
    // file, or "" when none can be made (may be null or empty: no still).
    const std::function<std::string(const std::filesystem::path& video)>* video_still = nullptr;
};

// A page record as the bridge builds it, before it is written for the page.
struct PageRecord {
    std::string id, role, content;
    // The characters the page's content leaves out (0: shown whole), and the
    // length the page already has when `content` brings only what it gained.
    std::int64_t omitted = 0;
    std::optional<std::int64_t> content_from;
    double ts = 0;
    bool running = false;
    // The rows, the approval, the media entries and the pictures are the page's open maps.
    pavo_base::List events;
    pavo_base::Value approval;
    std::string tokens;
    pavo_base::List media;
    pavo_base::Dict pictures;
    // Whether a text of it is windowed (its content or a streamed row's):
    // the whole stays with the program, for opening and copying.
    bool windowed = false;

    // The map the page gets, its keys in the page's order.
    pavo_base::Dict dict() const;
};

// The page record of `message`; `index` gives the id of a message without one.
// Errors of registering a file reach the caller.
PageRecord page_record(pavo_state::MessageRef message, std::int64_t index, RecordContext& context);
// The same, as the map the page gets.
pavo_base::Dict serialize_message(pavo_state::MessageRef message, std::int64_t index, RecordContext& context);

// A tolerant non-negative integer from a field's text: empty, negative,
// non-numeric or non-finite texts give 0; numbers are truncated.
std::int64_t safe_int(std::string_view text);
// `ts` as seconds; 0.0 when empty or not a number.
double safe_double(std::string_view text);

} // namespace pavo_ui::web_view
