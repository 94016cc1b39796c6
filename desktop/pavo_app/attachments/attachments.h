// The files a user attaches to a conversation: each becomes one record of the
// conversation's "attachments" list. Reference images and videos are complete
// when added; a document gets a "parsing" placeholder that the document service
// fills in place once it has parsed it. Only names, types and sizes are looked
// at here; nothing is read or copied on the window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_documents/models.h"
#include "pavo_documents/reports.h"
#include "pavo_state/refs.h"

namespace pavo_app::attachments {

using pavo_state::AttachmentRef;
// A conversation's "attachments" list.
using Records = pavo_state::RefList<pavo_state::Attachment>;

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
        AttachmentRef placeholder;
        std::string source;
    };
    std::vector<AttachmentRef> added; // in the order given
    std::vector<Document> documents;
    std::vector<std::string> refused; // "<name>：<reason>"
    bool usable = false;              // false: nothing but blank entries
};

// Validates `selected` against the records already in `existing` (the image
// and video limits count them) and makes the new records.
Ingested ingest(const Records& existing, const std::vector<std::string>& selected);

// Whether `record` is the attachment made from the picked `path`: its source
// is that file, or (a document that never got stored, which keeps no source)
// its name is the path's last component.
bool made_from(const AttachmentRef& record, std::string_view path);

// The attachment record of a parsed document: the document service's record,
// field for field (its parsed content as the service wrote it), sharing
// nothing with it. A plain record: a parse worker makes it, the window keeps it.
pavo_state::Attachment attachment_record(const pavo_documents::DocumentRecord& parsed);

// The entries that name an existing regular file (links followed), in order:
// folders, missing paths and other kinds of file are dropped.
std::vector<std::string> regular_files(const std::vector<std::string>& paths);

// The file name a pasted picture is stored under: "clipboard-", the local
// time `when` as yyyymmdd-HHMMSS, "-", the first 8 hex digits of `uuid`
// (lower case, dashes skipped), ".png". The time keeps the folder in the
// order the pictures were pasted; the random part keeps two pastes within
// one second apart.
std::string pasted_picture_name(std::time_t when, std::string_view uuid);

// The warning's text: the first refusals, one a line.
std::string refusal_text(const std::vector<std::string>& refused);

// ---- how a record shows ----

// Colours of a record's status: usable, waiting or warned, failed.
inline constexpr std::string_view GREEN = "#55B986";
inline constexpr std::string_view AMBER = "#E4B45C";
inline constexpr std::string_view RED = "#E06C75";

// A reference image or video (its "media_kind" says so).
bool is_media(const AttachmentRef& record);
// The record's status word; a missing or empty one is "parsing".
std::string status_of(const AttachmentRef& record);
// "已解析", "已添加", "解析失败", "正在解析", "需要 OCR"; another word as it is.
std::string status_text(std::string_view status);
// GREEN for "parsed" and "ready", RED for "failed", AMBER for the rest.
std::string_view status_colour(std::string_view status);
// "1.2 MB" from 1048576 bytes up, else "0.5 KB" (one decimal).
std::string size_text(long long size_bytes);
// The size text of an attachment's "size_bytes".
std::string size_text(const AttachmentRef& record);
// "参考图片", "参考视频" or the file type in upper case ("" without one).
std::string kind_text(const AttachmentRef& record);
// Kind, size and status joined by " · ": "PDF · 1.2 MB · 已解析".
std::string detail_text(const AttachmentRef& record);
// The record's warnings as texts (a missing list gives none).
std::vector<std::string> warnings_of(const AttachmentRef& record);
// What the chip row says under a record that has warnings: its name and its
// first warning on one line (cut to a readable length); "" without warnings.
std::string warning_line(const AttachmentRef& record);

// ---- the summary box of a chip ----

struct SummaryBox {
    std::string title;
    std::string text;
    bool error = false; // an error box rather than an information box
};
// The box about one record. A stored document is asked for its summary
// through `summary` (the document service's), whose error becomes an error
// box; images, videos, pending and failed documents are described from the
// record alone and `summary` is not called.
SummaryBox summary_box(const AttachmentRef& record, const std::function<pavo_documents::DocumentSummary()>& summary);

// ---- sending ----

// The documents a turn leaves behind (failed or still parsing), one line
// each: "<name>：<why>".
std::vector<std::string> left_out_of_turn(const Records& records);

} // namespace pavo_app::attachments
