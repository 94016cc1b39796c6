// Marker lines are found by one scan over the lines, linear in the text.
#include "pavo_runtime/media/media_marker.h"

#include <filesystem>
#include <set>
#include <utility>

#include "pavo_artifacts/random_id.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/media_gateway.h"

namespace pavo_runtime::media::generation {

using pavo_base::Dict;
using pavo_base::Value;
using pavo_state::MediaItem;
using pavo_state::MediaItemRef;

namespace {

// A half-open byte range into the scanned text, so end - start is the length and an empty line has
// start == end.
struct Line {
    std::size_t start;
    std::size_t end; // before its line feed
};

// Gives one line more than there are line feeds, so the result is never empty: "" yields {0,0} and
// "a\n" yields {0,1} and {2,2}. A carriage return stays part of its line.
std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            out.push_back({start, text.size()});
            return out;
        }
        out.push_back({start, feed});
        start = feed + 1;
    }
}

// White space is any Unicode white space (U+3000 and U+00A0 among it).
bool blank(std::string_view line) {
    return pavo_base::strip(line).empty();
}

// The JSON text of a marker line (from the "{" after the prefix to the line's
// last "}"), or nothing when the line is no marker.
std::optional<std::string_view> marker_json(std::string_view line) {
    // Stripping first lets an indented marker, or one that ends in a carriage return, still count.
    std::string_view body = pavo_base::strip(line);
    if (!body.starts_with(MEDIA_RESULT_PREFIX)) return std::nullopt;
    body.remove_prefix(MEDIA_RESULT_PREFIX.size());
    // The size test comes first because front() and back() are undefined on an empty view. Only
    // the outer braces are checked, so the stripper also removes a marker whose JSON is broken.
    // The returned view points into the caller's text and must not outlive it.
    if (body.size() < 2 || body.front() != '{' || body.back() != '}') return std::nullopt;
    return body;
}

// A falsy value becomes "" instead of its printed form, so callers can test for a missing field
// with empty().
std::string text_if_valued(const Value& value) {
    return pavo_base::truthy(value) ? pavo_base::to_str(value) : std::string();
}

std::string first_valued(const Dict& marker, std::string_view a, std::string_view b) {
    std::string out = text_if_valued(marker.get(a));
    return out.empty() ? text_if_valued(marker.get(b)) : out;
}

// A number as it is, a text holding a number parsed; anything else (a marker
// written by hand with "5 秒") is 0.0, so one bad marker loses nothing else.
double duration_of(const Value& value) {
    if (!pavo_base::truthy(value)) return 0.0;
    if (value.is_number()) return value.as_double();
    if (value.is_bool()) return value.as_bool() ? 1.0 : 0.0;
    // A text is trimmed before parsing, so " 12.5 " counts as 12.5.
    if (const std::string* text = value.if_string()) {
        std::string trimmed(pavo_base::strip(*text));
        if (const auto parsed = pavo_base::whole_double(trimmed)) return *parsed;
    }
    return 0.0;
}

std::string uuid4_text() {
    // The offsets need 32 digits without dashes, cut as 8-4-4-4-12; substr would throw on a text
    // too short to reach offset 20.
    std::string hex = pavo_artifacts::random_uuid_hex();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

} // namespace

std::string encode_media_result_marker(const MediaGenerationResult& result) {
    // An unset has_audio is written as null, which keeps "unknown" apart from false. The keys
    // source_url and task_id are the second choices that extract_media_records looks up.
    Dict object{{"kind", result.kind},
                {"model", result.model},
                {"local_path", result.local_path},
                {"source_url", result.source_url},
                {"task_id", result.task_id},
                {"poster_path", result.poster_path},
                {"duration_seconds", pavo_state::value_of(result.duration_seconds)},
                {"has_audio", result.has_audio ? Value(*result.has_audio) : Value()}};
    return std::string(MEDIA_RESULT_PREFIX) +
           pavo_base::to_json(object, pavo_base::JsonFormat{.item_separator = ",", .key_separator = ":"});
}

// Copies the stretches between markers into `out`, then squeezes line feeds and trims. For
// "a\n\nM\n\nb", with M a marker, the first append takes "a\n" and the rest starts at the feed
// before b, giving "a\n\nb". Neighbouring paragraphs therefore stay separate.
std::string strip_media_result_markers(std::string_view text) {
    const std::vector<Line> lines = lines_of(text);
    auto line = [&](std::size_t k) { return text.substr(lines[k].start, lines[k].end - lines[k].start); };
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0; // text before this is in `out` or removed
    // Stops the upward walk at lines an earlier marker has already consumed. Without it
    // lines[j].start could fall below `copied`, and the unsigned subtraction in the append would
    // wrap round and copy removed text again.
    std::size_t floor = 0;  // first line not yet removed or copied past
    for (std::size_t i = 0; i < lines.size();) {
        if (!marker_json(line(i))) {
            ++i;
            continue;
        }
        // The removal takes the blank lines directly above and below; the line
        // feed before the next text line stays.
        std::size_t j = i;
        while (j > floor && blank(line(j - 1))) --j;
        out.append(text.substr(copied, lines[j].start - copied));
        std::size_t m = i + 1;
        while (m < lines.size() && blank(line(m))) ++m;
        // Only blank lines follow the marker, so marking everything as copied makes the final
        // append add nothing.
        if (m == lines.size()) {
            copied = text.size();
            break;
        }
        // Resuming at the end of the last removed line, not at the start of line m, keeps the line
        // feed that separates the two remaining texts.
        copied = lines[m - 1].end;
        floor = m;
        i = m;
    }
    if (copied < text.size()) out.append(text.substr(copied));

    // This pass covers the whole text, including text that held no marker. Only directly adjacent
    // feeds form a run: "a\n\n\n\nb" becomes "a\n\nb", but a line holding a space breaks the run.
    std::string squeezed;
    squeezed.reserve(out.size());
    for (std::size_t pos = 0; pos < out.size();) {
        if (out[pos] != '\n') {
            squeezed += out[pos++];
            continue;
        }
        std::size_t run = out.find_first_not_of('\n', pos);
        if (run == std::string::npos) run = out.size();
        squeezed.append(std::min<std::size_t>(run - pos, 2), '\n');
        pos = run;
    }
    // Also drops the feed left at the front when the first line was a marker.
    return std::string(pavo_base::strip(squeezed));
}

std::vector<MediaItemRef> extract_media_records(const std::vector<std::string>& texts) {
    std::vector<MediaItemRef> records;
    // Shared by all texts, so a file repeated in a later text is skipped and the first marker
    // supplies the record. The key holds the kind too: one path marked as both image and video
    // gives two records. Paths that differ only in letter case count as the same file.
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& text : texts) {
        const std::vector<Line> lines = lines_of(text);
        for (const Line& l : lines) {
            std::optional<std::string_view> json = marker_json(std::string_view(text).substr(l.start, l.end - l.start));
            if (!json) continue;
            auto parsed = pavo_base::parse_json(*json);
            if (!parsed || !parsed->is_dict()) continue;
            const Dict marker = parsed->as_dict();
            // Trimmed and lower-cased before the check, so " Video " is accepted and stored as
            // "video".
            const std::string kind = pavo_base::lower(pavo_base::strip(text_if_valued(marker.get("kind"))));
            if (kind != "video" && kind != "image" && kind != "audio") continue;
            const std::string local_path = safe_artifact_path(marker.get("local_path"));
            if (local_path.empty()) continue;
            // Comes after the path check, so a rejected marker doesn't take the place of a later
            // valid one.
            if (!seen.insert({kind, pavo_base::lower(local_path)}).second) continue;
            const std::string media_id = text_if_valued(marker.get("media_id"));
            const std::string artifact_id = text_if_valued(marker.get("artifact_id"));
            // Accepts either key; result_url wins when both have a value.
            const std::string url = first_valued(marker, "result_url", "source_url");
            const std::string task_id = first_valued(marker, "source_task_id", "task_id");
            // Points into `marker`, so it is usable only within this iteration. A null pointer
            // means the key is absent.
            const Value* has_audio = marker.find("has_audio");
            MediaItemRef record = MediaItemRef::make();
            // The random fallback differs on each reading, so a marker that carries neither id
            // gets a new one every time its text is extracted.
            record.set(&MediaItem::id, !media_id.empty()      ? media_id
                                       : !artifact_id.empty() ? artifact_id
                                                              : uuid4_text());
            // Both ids are stored even when empty; `id` is the one that has a fallback.
            record.set(&MediaItem::media_id, media_id);
            record.set(&MediaItem::artifact_id, artifact_id);
            record.set(&MediaItem::type, kind);
            record.set(&MediaItem::media_type, kind);
            record.set(&MediaItem::name, std::filesystem::path(local_path).filename().string());
            record.set(&MediaItem::local_path, local_path);
            record.set(&MediaItem::url, url);
            record.set(&MediaItem::result_url, url);
            // A poster path that is turned down leaves this field empty but keeps the record,
            // unlike local_path, which decides whether there is a record at all.
            record.set(&MediaItem::poster_path, safe_artifact_path(marker.get("poster_path")));
            record.set(&MediaItem::status, "completed");
            record.set(&MediaItem::model, text_if_valued(marker.get("model")));
            record.set(&MediaItem::task_id, task_id);
            record.set(&MediaItem::source_task_id, task_id);
            record.set(&MediaItem::provider_task_id, text_if_valued(marker.get("provider_task_id")));
            record.set(&MediaItem::conversation_id, text_if_valued(marker.get("conversation_id")));
            record.set(&MediaItem::mime_type, text_if_valued(marker.get("mime_type")));
            record.set(&MediaItem::duration_seconds, duration_of(marker.get("duration_seconds")));
            // The marker's own value, whatever it is (null when it has none).
            Dict tree = record.tree();
            tree.set("has_audio", has_audio ? *has_audio : Value());
            tree.set("source", "pavo-newapi-media-agent-tool");
            records.push_back(MediaItemRef::of(Value(tree)));
        }
    }
    return records;
}

} // namespace pavo_runtime::media::generation
