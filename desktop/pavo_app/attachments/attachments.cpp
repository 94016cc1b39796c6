/*
 * Checks picked files by type, count and size, turns the accepted ones into attachment records,
 * and builds the texts that such a record shows. ingest comes first: an image or video is "ready"
 * at once, while a document gets a "parsing" placeholder that is also handed out with its path for
 * parsing. attachment_record later turns the parser's result into a full record. The display
 * functions read a record's fields through the small helpers near the top and take their wording
 * from its media kind and status word. Nothing is remembered between calls, so the limits are
 * counted afresh from the records passed in.
 */
#include "pavo_app/attachments/attachments.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "pavo_base/local_time.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/codex_event_stream.h"

namespace fs = std::filesystem;
using pavo_base::Value;
using pavo_state::Attachment;

namespace pavo_app::attachments {
namespace {

// Appends the UUID without its dashes, so "image-" is followed by 32 hex digits. The prefix
// carries meaning: summary_box takes an id that starts with "pending-" for a document not yet
// stored.
std::string new_id(std::string_view prefix) {
    std::string id(prefix);
    for (char c : pavo_runtime::core::codex_event_stream::new_uuid4())
        if (c != '-') id.push_back(c);
    return id;
}

// The field's text when it holds one, else "".
std::string text(const AttachmentRef& record, std::optional<std::string> Attachment::*field) {
    const std::string* s = record.string(field);
    return s ? *s : std::string();
}

// The field's text form when it holds a true value, else "".
template <class T>
std::string plain(const AttachmentRef& record, std::optional<T> Attachment::*field) {
    return record.flag(field) ? record.text(field) : std::string();
}

// A record whose media_kind is missing or no text matches no kind. The placeholders that ingest
// makes for documents rely on this, since they leave the field unset.
bool is_kind(const AttachmentRef& record, std::string_view kind) {
    const std::string* media = record.string(&Attachment::media_kind);
    return media && *media == kind;
}

} // namespace

std::string file_type(std::string_view path) {
    const std::string name = fs::path(std::string(path)).filename().string();
    const auto dot = name.rfind('.');
    // ".profile" (dot first), "report." (dot last) and "README" (no dot) have no type; "a.tar.GZ"
    // gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string type = name.substr(dot + 1);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // the bytes of a UTF-8 name can be as plain char.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type;
}

// The match is exact, so the argument must be lower case already, as file_type returns it: "pdf"
// is accepted, "PDF" is not.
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

// Each entry passes the checks in a fixed order: blank, type, count, readable, size. The first one
// it fails decides the refusal text, and the other entries go on.
Ingested ingest(const Records& existing, const std::vector<std::string>& selected) {
    Ingested out;
    int images = 0, videos = 0;
    // The counters start from the conversation's records and grow with each accepted entry, so a
    // limit holds across both. With 8 images attached and 3 more picked, the first is added and
    // the other two are refused.
    for (const AttachmentRef r : existing) {
        const std::string kind = text(r, &Attachment::media_kind);
        images += kind == "image";
        videos += kind == "video";
    }
    for (const std::string& entry : selected) {
        if (pavo_base::strip(entry).empty()) continue;
        // Set before the checks: a refused file still counts as a usable entry, and only a list of
        // nothing but blanks leaves this false.
        out.usable = true;
        const std::string name = fs::path(entry).filename().string();
        const std::string type = file_type(entry);
        if (!is_document_type(type) && !is_image_type(type) && !is_video_type(type)) {
            out.refused.push_back(name + "：不支持的文件类型");
            continue;
        }
        std::error_code ec;
        std::uintmax_t size = fs::file_size(entry, ec);
        // On an error file_size returns the largest possible value, which would read as a huge
        // file. As 0 it makes an image or video unreadable below, while a document still gets its
        // placeholder.
        if (ec) size = 0;
        const bool image = is_image_type(type);
        if (image || is_video_type(type)) {
            // A reference, so that the increment after acceptance reaches the right counter.
            // Refused files leave the loop earlier and use up no slot.
            int& count = image ? images : videos;
            if (count >= (image ? kMaxImages : kMaxVideos)) {
                out.refused.push_back(image ? name + "：参考图片最多 9 张" : name + "：参考视频最多 3 个");
                continue;
            }
            // An empty file and one whose size could not be read both end here.
            if (size == 0) {
                out.refused.push_back(name + "：无法读取文件");
                continue;
            }
            // The limit itself is allowed: an image of 10485760 bytes passes, one of 10485761 is
            // refused.
            if (size > (image ? kMaxImageBytes : kMaxVideoBytes)) {
                out.refused.push_back(image ? name + "：单张参考图片不能超过 10 MB"
                                            : name + "：单个参考视频不能超过 50 MB");
                continue;
            }
            // The path is stored absolute with links resolved, the same form made_from computes
            // for its comparison.
            const fs::path resolved = fs::weakly_canonical(fs::absolute(entry, ec), ec);
            AttachmentRef media = AttachmentRef::make();
            media.set(&Attachment::file_id, new_id(image ? "image-" : "video-"));
            media.set(&Attachment::file_name, name);
            media.set(&Attachment::file_type, type);
            media.set(&Attachment::media_kind, image ? "image" : "video");
            media.set(&Attachment::source_path, resolved.string());
            media.set(&Attachment::size_bytes, static_cast<long long>(size));
            media.set(&Attachment::status, "ready");
            media.set(&Attachment::warnings, std::vector<std::string>());
            out.added.push_back(media);
            ++count;
            continue;
        }
        // The placeholder has neither source_path nor media_kind. So made_from falls back to its
        // name, and is_media is false for it.
        AttachmentRef placeholder = AttachmentRef::make();
        placeholder.set(&Attachment::file_id, new_id("pending-"));
        placeholder.set(&Attachment::file_name, name);
        placeholder.set(&Attachment::file_type, type);
        placeholder.set(&Attachment::size_bytes, static_cast<long long>(size));
        placeholder.set(&Attachment::status, "parsing");
        placeholder.set(&Attachment::warnings, std::vector<std::string>());
        out.added.push_back(placeholder);
        // The entry goes along as it was picked, not resolved.
        out.documents.push_back({placeholder, entry});
    }
    return out;
}

bool made_from(const AttachmentRef& record, std::string_view path) {
    const std::string* source = record.string(&Attachment::source_path);
    if (source && !source->empty()) {
        // Equal texts settle it without touching the file system. Otherwise the path is resolved
        // the way ingest did it, so a relative path or a link to the same file matches too.
        if (*source == path) return true;
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(fs::absolute(fs::path(std::string(path)), ec), ec);
        // A path that cannot be resolved counts as no match.
        return !ec && resolved.string() == *source;
    }
    const std::string* name = record.string(&Attachment::file_name);
    return name && !name->empty() && fs::path(std::string(path)).filename().string() == *name;
}

// media_kind is left unset, so a parsed document is never shown as a reference image or video.
pavo_state::Attachment attachment_record(const pavo_documents::DocumentRecord& parsed) {
    using pavo_base::Value;
    pavo_state::Attachment a;
    a.file_id = parsed.file_id;
    a.file_name = parsed.file_name;
    a.file_type = parsed.file_type;
    a.source_path = parsed.source_path;
    a.stored_path = parsed.stored_path;
    a.size_bytes = pavo_state::Number(parsed.size_bytes);
    a.parser = parsed.parser;
    a.status = parsed.status;
    a.pages_or_slides = Value(parsed.pages_or_slides);
    a.sections = Value(parsed.sections);
    a.paragraphs = Value(parsed.paragraphs);
    a.tables = Value(parsed.tables);
    a.styles = Value(parsed.styles);
    a.metadata = Value(parsed.metadata);
    std::vector<std::string> warnings;
    // A warning that is not a string is stored in its text form, because the record's list holds
    // strings only.
    for (const Value& w : parsed.warnings) warnings.push_back(w.is_string() ? w.as_string() : pavo_base::to_str(w));
    a.warnings = std::move(warnings);
    a.scanned_pages = Value(parsed.scanned_pages);
    a.needs_ocr = Value(parsed.needs_ocr);
    a.summary = parsed.summary;
    a.chunk_count = Value(parsed.chunk_count);
    a.created_at = Value(parsed.created_at);
    a.updated_at = Value(parsed.updated_at);
    a.schema_version = Value(parsed.schema_version);
    return a;
}

std::vector<std::string> regular_files(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        std::error_code ec;
        // With the error_code overload a missing or unreachable path yields false instead of an
        // exception, so one bad entry does not lose the others.
        if (!p.empty() && fs::is_regular_file(p, ec)) out.push_back(p);
    }
    return out;
}

std::string pasted_picture_name(std::time_t when, std::string_view uuid) {
    const std::string stamp = pavo_base::local_time_text("%Y%m%d-%H%M%S", when);
    std::string hex;
    for (char c : uuid) {
        // Eight digits are enough; a uuid with fewer hex digits gives a shorter part, without
        // padding.
        if (hex.size() == 8) break;
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return "clipboard-" + std::string(stamp) + "-" + hex + ".png";
}

std::string refusal_text(const std::vector<std::string>& refused) {
    std::string out;
    // Refusals past the limit are dropped without a note: of 10, the first 8 are listed. The line
    // break goes before every entry but the first, so none trails.
    for (std::size_t i = 0; i < refused.size() && i < kListedRefusals; ++i) {
        if (i) out += "\n";
        out += refused[i];
    }
    return out;
}

std::string status_of(const AttachmentRef& record) {
    // plain gives "" for a missing, null or empty value alike, and left_out_of_turn therefore
    // treats a record without a status as still parsing.
    const std::string status = plain(record, &Attachment::status);
    return status.empty() ? "parsing" : status;
}

std::string status_text(std::string_view status) {
    if (status == "parsed") return "已解析";
    if (status == "ready") return "已添加";
    if (status == "failed") return "解析失败";
    if (status == "parsing") return "正在解析";
    if (status == "needs_ocr") return "需要 OCR";
    return std::string(status);
}

std::string_view status_colour(std::string_view status) {
    if (status == "parsed" || status == "ready") return GREEN;
    if (status == "failed") return RED;
    return AMBER;
}

namespace {

// The stored size in bytes: a number (a fraction cut off), or the digits a
// service wrote as text; 0 for anything else.
long long bytes_of(const AttachmentRef& record) {
    if (const auto n = record.get(&Attachment::size_bytes))
        return n->is_integer() ? std::get<std::int64_t>(n->value) : static_cast<long long>(std::get<double>(n->value));
    // Reached when the field holds no number: the text " 2048 " is stripped and gives 2048, and
    // text that is no whole number gives 0.
    return pavo_base::whole_integer(pavo_base::strip(record.text(&Attachment::size_bytes))).value_or(0);
}

// "name：why", or `why` alone when it names the file already (“name”).
std::string with_name(const std::string& name, const std::string& why) {
    if (why.find("“" + name + "”") != std::string::npos) return why;
    return name + "：" + why;
}

// Rounds to one digit: 1.96 becomes "2.0". The callers pass a long long divided by 1024 or
// 1048576, at most 18 characters here, so the buffer is ample.
std::string one_decimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string name_of(const AttachmentRef& record, std::string_view fallback = "附件") {
    const std::string name = plain(record, &Attachment::file_name);
    return name.empty() ? std::string(fallback) : name;
}

} // namespace

bool is_media(const AttachmentRef& record) {
    return is_kind(record, "image") || is_kind(record, "video");
}

// The unit is chosen before rounding, so 1048575 bytes read "1024.0 KB" and 1048576 read "1.0 MB".
// A negative size shows as "0.0 KB".
std::string size_text(long long size) {
    if (size >= 1048576) return one_decimal(static_cast<double>(size) / 1048576.0) + " MB";
    return one_decimal(static_cast<double>(std::max(0LL, size)) / 1024.0) + " KB";
}

std::string size_text(const AttachmentRef& record) {
    return size_text(bytes_of(record));
}

std::string kind_text(const AttachmentRef& record) {
    if (is_kind(record, "image")) return "参考图片";
    if (is_kind(record, "video")) return "参考视频";
    return pavo_base::upper(plain(record, &Attachment::file_type));
}

std::string detail_text(const AttachmentRef& record) {
    return kind_text(record) + " · " + size_text(record) + " · " + status_text(status_of(record));
}

std::vector<std::string> warnings_of(const AttachmentRef& record) {
    // Every element counts: one that is no text shows in its text form.
    return record.shown_texts(&Attachment::warnings);
}

// Takes the first warning that is not blank, flattens its lines, shortens it and then adds the
// file name, which does not count towards the length.
std::string warning_line(const AttachmentRef& record) {
    const std::vector<std::string> warnings = warnings_of(record);
    std::string first;
    for (const std::string& w : warnings)
        if (!pavo_base::strip(w).empty()) {
            first = w;
            break;
        }
    if (first.empty()) return {};
    // One line: a worker's error output may span several.
    std::string flat;
    // Lines are trimmed and blank ones dropped, then joined by one space: "Error\n\n  at x"
    // becomes "Error at x".
    for (std::string_view line : pavo_base::splitlines(first)) {
        line = pavo_base::strip(line);
        if (line.empty()) continue;
        if (!flat.empty()) flat += " ";
        flat += line;
    }
    constexpr std::size_t kLongest = 90;
    // Length is counted in code points, not bytes, so a Chinese character is never split. 90 of
    // them stay as they are; 91 become the first 90 and "…".
    if (pavo_base::cp_length(flat) > kLongest) flat = std::string(pavo_base::cp_slice(flat, 0, kLongest)) + "…";
    return with_name(name_of(record), flat);
}

// Three cases in this order: media, a document the service cannot summarise yet or that failed,
// and a stored document. Only the last one calls summary.
SummaryBox summary_box(const AttachmentRef& record, const std::function<pavo_documents::DocumentSummary()>& summary) {
    if (is_media(record)) {
        const bool image = is_kind(record, "image");
        const std::string title = image ? "参考图片" : "参考视频";
        // Unlike size_text this stays in MB for small files: 524288 bytes show as "0.5 MB".
        const std::string size = one_decimal(static_cast<double>(bytes_of(record)) / 1048576.0) + " MB";
        std::string text = "文件：" + name_of(record, title) + "\n大小：" + size + "\n路径：" +
                           plain(record, &Attachment::source_path) + "\n\n";
        text += image ? "生成图片或视频时可由 Pavo Media MCP 自动转成 Base64 并转交当前下拉选择的媒体模型；最多 9 "
                        "张，支持 JPG、PNG、WebP。"
                      : "生成视频时会作为 Seedance reference_video 输入；最多 3 个，支持 MP4、MOV。";
        return {title, text};
    }
    const std::string file_id = plain(record, &Attachment::file_id);
    // The raw status is read here, not status_of, whose "parsing" default plays no part: a
    // document with a real id and no status is still asked for its summary.
    const std::string* status = record.string(&Attachment::status);
    if (file_id.empty() || file_id.starts_with("pending-") || (status && *status == "failed")) {
        const std::string text = pavo_base::join(warnings_of(record), "\n");
        return {"附件解析状态", text.empty() ? "文件仍在解析中。" : text};
    }
    // The service's record of the stored document, its content cut short.
    pavo_documents::DocumentSummary got;
    try {
        // summary reports failure by throwing. An exception derived from std::exception becomes
        // the error box with its message; anything else passes on to the caller.
        got = summary();
    } catch (const std::exception& e) {
        return {"附件摘要", e.what(), true};
    }
    std::string text = "文件：" + got.file_name + "\n状态：" + got.status + "\n解析器：" + got.parser +
                       "\n页/幻灯片/工作表：" + std::to_string(got.pages_or_slides) + "\n表格：" +
                       std::to_string(got.tables);
    if (!got.warnings.empty()) text += "\n警告：" + pavo_base::join(got.warnings, "；");
    std::string body = got.summary;
    if (body.empty()) body = "暂无摘要";
    // The first 1800 code points are kept, so the cut never falls inside a character.
    text += "\n\n" + std::string(pavo_base::cp_slice(body, 0, 1800));
    return {"附件解析摘要", text};
}

std::vector<std::string> left_out_of_turn(const Records& records) {
    std::vector<std::string> out;
    for (const AttachmentRef r : records) {
        // Images and videos are skipped whatever their status. A document that is "needs_ocr" gets
        // no line either, since just "failed" and "parsing" are reported.
        if (is_media(r)) continue;
        const std::string status = status_of(r);
        if (status == "failed") {
            std::string why;
            // The first warning that is not blank becomes the reason; later ones are ignored once
            // why is filled.
            for (const std::string& w : warnings_of(r))
                if (why.empty() && !pavo_base::strip(w).empty()) why = w;
            out.push_back(with_name(name_of(r), why.empty() ? "解析失败" : why));
        } else if (status == "parsing") {
            out.push_back(name_of(r) + "：仍在解析中");
        }
    }
    return out;
}

} // namespace pavo_app::attachments
