/*
 * Sorts the paths a user picked by suffix, size and count, without opening a file. Each non-blank
 * path ends as a finished media record, as a placeholder for a document still to be parsed, or as
 * a refusal line. The media limits start from the records passed in and nothing is kept between
 * calls, so a caller has to add the new records to its list before the next ingest, or the limits
 * count too low.
 */
#include "pavo_app/attachments.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pavo_base/text.h"
#include "pavo_runtime/codex_event_stream.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app::attachments {
namespace {

std::string new_id(std::string_view prefix) {
    std::string id(prefix);
    for (char c : pavo_runtime::codex_event_stream::new_uuid4())
        if (c != '-') id.push_back(c);
    return id;
}

// A value that is not a string reads as empty, so such a media_kind counts towards neither limit.
std::string text(const Value& v) {
    return v.is_string() ? v.as_string() : std::string();
}

} // namespace

std::string file_type(std::string_view path) {
    const std::string name = fs::path(std::string(path)).filename().string();
    const auto dot = name.rfind('.');
    // "a.tar.GZ" gives "gz", while "README", ".env" and "notes." give "", which ingest refuses as
    // unsupported.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string type = name.substr(dot + 1);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of non-ASCII names can be.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type;
}

bool is_document_type(std::string_view t) {
    for (std::string_view d : {"pdf", "docx", "xlsx", "pptx", "txt", "md", "csv", "json", "zip"})
        if (t == d) return true;
    return false;
}
bool is_image_type(std::string_view t) {
    return t == "jpg" || t == "jpeg" || t == "png" || t == "webp";
}
bool is_video_type(std::string_view t) {
    return t == "mp4" || t == "mov";
}

Ingested ingest(const List& existing, const std::vector<std::string>& selected) {
    Ingested out;
    int images = 0, videos = 0;
    for (const Value& r : existing.items()) {
        const std::string kind = text(r.get("media_kind"));
        images += kind == "image";
        videos += kind == "video";
    }
    for (const std::string& entry : selected) {
        if (pavo_base::strip(entry).empty()) continue;
        // Set before the type check, so a selection whose files are all refused still counts as
        // usable.
        out.usable = true;
        const std::string name = fs::path(entry).filename().string();
        const std::string type = file_type(entry);
        if (!is_document_type(type) && !is_image_type(type) && !is_video_type(type)) {
            out.refused.push_back(name + "：不支持的文件类型");
            continue;
        }
        std::error_code ec;
        std::uintmax_t size = fs::file_size(entry, ec);
        // A failed size query becomes 0: media is then refused just like an empty file, but a
        // document still gets its placeholder.
        if (ec) size = 0;
        const bool image = is_image_type(type);
        if (image || is_video_type(type)) {
            // A reference, so the increment below advances the right counter. With 7 images
            // present, two more are taken and a third is refused.
            int& count = image ? images : videos;
            if (count >= (image ? kMaxImages : kMaxVideos)) {
                out.refused.push_back(image ? name + "：参考图片最多 9 张" : name + "：参考视频最多 3 个");
                continue;
            }
            if (size == 0) {
                out.refused.push_back(name + "：无法读取文件");
                continue;
            }
            // The limit itself is allowed: an image of exactly 10485760 bytes passes.
            if (size > (image ? kMaxImageBytes : kMaxVideoBytes)) {
                out.refused.push_back(image ? name + "：单张参考图片不能超过 10 MB"
                                            : name + "：单个参考视频不能超过 50 MB");
                continue;
            }
            const fs::path resolved = fs::weakly_canonical(fs::absolute(entry, ec), ec);
            out.added.push_back(Dict{{"file_id", new_id(image ? "image-" : "video-")},
                                     {"file_name", name},
                                     {"file_type", type},
                                     {"media_kind", image ? "image" : "video"},
                                     {"source_path", resolved.string()},
                                     {"size_bytes", static_cast<long long>(size)},
                                     {"status", "ready"},
                                     {"warnings", List()}});
            // Reached only after every check, so a refused file uses up no place.
            ++count;
            continue;
        }
        Dict placeholder{{"file_id", new_id("pending-")},
                         {"file_name", name},
                         {"file_type", type},
                         {"size_bytes", static_cast<long long>(size)},
                         {"status", "parsing"},
                         {"warnings", List()}};
        out.added.push_back(placeholder);
        // Both lists carry the same file_id, which ties the source path to its record.
        out.documents.push_back({placeholder, entry});
    }
    return out;
}

std::string refusal_text(const std::vector<std::string>& refused) {
    std::string out;
    // With 10 refusals the first 8 appear and the rest are dropped silently.
    for (std::size_t i = 0; i < refused.size() && i < kListedRefusals; ++i) {
        if (i) out += "\n";
        out += refused[i];
    }
    return out;
}

std::string_view status_colour(std::string_view status) {
    if (status == "parsed" || status == "ready") return "#55B986";
    if (status == "failed") return "#E06C75";
    // Covers "parsing" and any unknown status.
    return "#E4B45C";
}

} // namespace pavo_app::attachments
