// The files a user attaches to a conversation: each becomes one record of the
// conversation's "attachments" list. Reference images and videos are complete
// when added; a document gets a "parsing" placeholder that the document service
// fills in place once it has parsed it. Only names, types and sizes are looked
// at here; nothing is read or copied on the window's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_app::attachments {

inline constexpr int kMaxImages = 9;
inline constexpr std::uintmax_t kMaxImageBytes = 10485760;
inline constexpr int kMaxVideos = 3;
inline constexpr std::uintmax_t kMaxVideoBytes = 52428800;
// At most this many refusals are listed in the one warning.
inline constexpr std::size_t kListedRefusals = 8;

// The lower-cased text after the last dot of the path's last component, when
// that dot is neither its first nor its last character; else "".
std::string file_type(std::string_view path);
bool is_document_type(std::string_view type);
bool is_image_type(std::string_view type);
bool is_video_type(std::string_view type);

struct Ingested {
    // Documents among the new records, with the path each is parsed from.
    struct Document {
        pavo_base::Dict placeholder;
        std::string source;
    };
    std::vector<pavo_base::Dict> added; // in the order given
    std::vector<Document> documents;
    std::vector<std::string> refused; // "<name>：<reason>"
    bool usable = false;              // false: nothing but blank entries
};

// Validates `selected` against the records already in `existing` (the image
// and video limits count them) and makes the new records.
Ingested ingest(const pavo_base::List& existing, const std::vector<std::string>& selected);

// The warning's text: the first refusals, one a line.
std::string refusal_text(const std::vector<std::string>& refused);

// The status colour of a chip.
std::string_view status_colour(std::string_view status);

} // namespace pavo_app::attachments
