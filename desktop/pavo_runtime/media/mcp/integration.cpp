/*
 * Turns what the task store holds for one agent turn into media records for the reply.
 * collect_completed_media_records polls the store, then walks the turn's tasks and after them its
 * presented assets, keeping entries with an accepted kind and a path that safe_artifact_path lets
 * through. task_record and presented_record map their different dictionaries onto one
 * RecordFields, from which media_record builds the item. One set of seen (kind, path) pairs spans
 * both loops, so a file the turn both made and presented yields only the task's record.
 */
#include "pavo_runtime/media/mcp/integration.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/mcp/worker_liveness.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::mcp {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;
using pavo_state::MediaItem;
using pavo_state::MediaItemRef;

namespace {

// The match is exact, so callers lower the text first. A kind of "music" is refused: such a result
// has to call itself "audio" to be collected.
bool accepted_kind(const std::string& kind) {
    return kind == "video" || kind == "image" || kind == "audio";
}

// With HOME=/home/u, "~/a.png" becomes "/home/u/a.png"; a relative path is taken from the working
// directory. weakly_canonical follows links and folds ".." but accepts a tail that does not exist,
// so a missing file is left for the caller to detect.
fs::path resolved(const std::string& raw) {
    std::string expanded = raw;
    if (expanded.starts_with("~")) {
        const char* home = std::getenv("HOME");
        expanded = std::string(home ? home : "") + expanded.substr(1);
    }
    return fs::weakly_canonical(fs::absolute(expanded));
}

// A numeric text read whole ("12abc" is no number: the call fails); white
// space around it is allowed.
template <class N>
N whole_text_number(const std::string& text) {
    const std::string_view trimmed = pavo_base::strip(text);
    std::size_t used = 0;
    const std::string digits(trimmed);
    N n{};
    if constexpr (std::is_floating_point_v<N>) n = std::stod(digits, &used);
    else n = std::stoll(digits, &used);
    // stoll and stod stop quietly at the first character they cannot use. For an integer, "1.5"
    // reads as 1 with used = 1 against a size of 3, so it throws instead of passing as 1. Empty
    // text already throws inside the conversion.
    if (used != digits.size()) throw std::invalid_argument("not a number: " + digits);
    return n;
}

double real_or_zero(const Value& v) {
    if (is_empty(v)) return 0.0;
    if (v.is_number()) return v.as_double();
    // Returns 1 without reading the flag, which relies on is_empty having caught false above.
    if (v.is_bool()) return 1.0;
    return whole_text_number<double>(text_form(v));
}

std::int64_t int_or_zero(const Value& v) {
    if (is_empty(v)) return 0;
    if (v.is_int()) return v.as_int();
    // Cuts toward zero, so 1999.9 gives 1999. The same fraction as text is not cut: "1999.9"
    // throws, and the exception leaves collect_completed_media_records.
    if (v.is_double()) return static_cast<std::int64_t>(std::trunc(v.as_double()));
    if (v.is_bool()) return 1;
    return whole_text_number<std::int64_t>(text_form(v));
}

// One task without a terminal status is enough to keep the collector waiting; an empty list counts
// as finished.
bool unfinished(const std::vector<Dict>& tasks) {
    for (const Dict& t : tasks)
        if (!is_terminal_status(text_form(t.get("status")))) return true;
    return false;
}

// What one media record says beside its kind and accepted path.
struct RecordFields {
    std::string media_id, artifact_id, name, url;
    // The Value members hold raw input: media_record checks the poster path and converts the
    // durations, so the two mappers need not.
    Value poster_path;
    std::string model, task_id, source_task_id, provider_task_id, conversation_id, turn_id;
    Value duration_seconds, duration_ms;
    std::string mime_type, title;
    Value has_audio;
};

// `path` must already have come through safe_artifact_path, since it is stored unchecked. Id, type
// and URL are each written under two names from one source, and both must stay equal.
MediaItemRef media_record(const std::string& kind, const std::string& path, const RecordFields& f) {
    MediaItemRef record = MediaItemRef::make();
    record.set(&MediaItem::id, f.media_id);
    record.set(&MediaItem::media_id, f.media_id);
    record.set(&MediaItem::artifact_id, f.artifact_id);
    record.set(&MediaItem::type, kind);
    record.set(&MediaItem::media_type, kind);
    record.set(&MediaItem::name, f.name.empty() ? fs::path(path).filename().string() : f.name);
    record.set(&MediaItem::local_path, path);
    record.set(&MediaItem::url, f.url);
    record.set(&MediaItem::result_url, f.url);
    // A poster that fails the check becomes "" and the record is still delivered, whereas a
    // failing main file drops the whole entry.
    record.set(&MediaItem::poster_path, safe_artifact_path(f.poster_path));
    record.set(&MediaItem::status, "completed");
    record.set(&MediaItem::model, f.model);
    record.set(&MediaItem::task_id, f.task_id);
    record.set(&MediaItem::source_task_id, f.source_task_id);
    record.set(&MediaItem::provider_task_id, f.provider_task_id);
    record.set(&MediaItem::conversation_id, f.conversation_id);
    record.set(&MediaItem::turn_id, f.turn_id);
    record.set(&MediaItem::duration_seconds, real_or_zero(f.duration_seconds));
    record.set(&MediaItem::duration_ms, int_or_zero(f.duration_ms));
    record.set(&MediaItem::mime_type, f.mime_type);
    record.set(&MediaItem::title, f.title);
    // "has_audio" exactly as the result holds it, null when it holds none: a
    // flag is the field's own kind, anything else stays under its key as read.
    Dict tree = record.tree();
    tree.set("has_audio", f.has_audio);
    tree.set("source", "pavo-media-mcp");
    return MediaItemRef::take_tree(std::move(tree));
}

// Where both dictionaries can supply a value, the result wins and the task fills the gap.
MediaItemRef task_record(const Dict& task, const Dict& result, const std::string& kind, const std::string& path) {
    const Value conversation = task.get("conversation_id");
    const Value task_id = task.get("task_id");
    RecordFields f;
    // The fallback id is built from conversation, task id and path alone, with no clock or counter
    // among the inputs.
    f.media_id = is_empty(result.get("media_id")) ? stable_id("media-", {conversation, task_id, path})
                                                  : text_form(result.get("media_id"));
    f.artifact_id = is_empty(result.get("artifact_id")) ? stable_id("artifact-", {conversation, task_id, path})
                                                        : text_form(result.get("artifact_id"));
    f.name = text_form(result.get("filename"));
    f.url = text_form(first_set(result.get("result_url"), first_set(result.get("source_url"), result.get("uri"))));
    f.poster_path = result.get("poster_path");
    f.model = text_form(first_set(result.get("model"), task.get("model")));
    f.task_id = text_form(task_id);
    f.source_task_id = text_form(first_set(result.get("source_task_id"), task_id));
    // The result's own "task_id" is read as the provider's id here; the store's task id comes from
    // the task and goes to f.task_id above.
    f.provider_task_id = text_form(first_set(result.get("provider_task_id"), result.get("task_id")));
    f.conversation_id = text_form(first_set(result.get("conversation_id"), conversation));
    f.turn_id = text_form(first_set(result.get("turn_id"), task.get("turn_id")));
    f.duration_seconds = result.get("duration_seconds");
    f.duration_ms = result.get("duration_ms");
    f.mime_type = text_form(result.get("mime_type"));
    f.title = text_form(result.get("title"));
    f.has_audio = result.get("has_audio");
    return media_record(kind, path, f);
}

// Durations and the audio flag sit in the nested "metadata", unlike in a task result. The turn is
// the one being collected, whatever turn the asset itself may name.
MediaItemRef presented_record(const Dict& asset, const std::string& kind, const std::string& path,
                              const std::string& turn) {
    const Dict metadata = dict_or_empty(asset.get("metadata"));
    RecordFields f;
    f.media_id = text_form(asset.get("media_id"));
    f.artifact_id = text_form(asset.get("artifact_id"));
    f.name = text_form(asset.get("filename"));
    f.url = text_form(asset.get("result_url"));
    f.poster_path = asset.get("poster_path");
    f.model = text_form(asset.get("model"));
    f.task_id = f.source_task_id = text_form(asset.get("source_task_id"));
    f.provider_task_id = text_form(asset.get("provider_task_id"));
    f.conversation_id = text_form(asset.get("conversation_id"));
    f.turn_id = turn;
    f.duration_seconds = metadata.get("duration_seconds");
    f.duration_ms = metadata.get("duration_ms");
    f.mime_type = text_form(asset.get("mime_type"));
    f.has_audio = metadata.get("has_audio");
    MediaItemRef record = media_record(kind, path, f);
    // Sets a presented item apart from one the turn generated, as both carry the status
    // "completed".
    record.set(&MediaItem::reused, true);
    return record;
}

} // namespace

std::string safe_artifact_path(const Value& value) {
    const std::string raw(pavo_base::strip(text_form(value)));
    if (raw.empty()) return "";
    try {
        const fs::path candidate = resolved(raw);
        // The root is resolved the same way as the candidate; otherwise a link in the root's own
        // path would make every comparison fail.
        const fs::path root = resolved(media::generation::artifact_root().string());
        auto c = candidate.begin();
        // Compares whole components, not characters: under a root "/data/art", the file
        // "/data/artwork/a.png" is refused because "artwork" differs from "art", though the
        // strings share a prefix. A candidate shorter than the root runs out first and is refused
        // too.
        for (auto r = root.begin(); r != root.end(); ++r, ++c)
            if (c == candidate.end() || *c != *r) return "";
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) return "";
        const auto size = fs::file_size(candidate, ec);
        // ec has to be tested before the size: on failure file_size returns the largest unsigned
        // value, which would pass as greater than zero.
        return !ec && size > 0 ? candidate.string() : "";
    } catch (const std::exception& caught) {
        // A path that cannot be judged is none, without a word.
        pavo_base::drop_error(caught, "an unjudged path is no path");
        return "";
    }
}

std::vector<MediaItemRef> collect_completed_media_records(const std::string& turn_id, double wait,
                                                          const std::function<bool()>& stop) {
    MediaTaskStore store;
    // A negative wait counts as zero, and the steady clock keeps the deadline unaffected by
    // changes to the system time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, wait)));
    std::vector<Dict> tasks = store.list_turn(turn_id);
    // An empty `stop` must not be called, hence the test before it. Running out of time is no
    // error: the status filter below leaves unfinished tasks out. With a wait of 0 the loop body
    // never runs, so the first listing is used as it is.
    while (!tasks.empty() && unfinished(tasks) && std::chrono::steady_clock::now() < deadline && !(stop && stop())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        tasks = store.list_turn(turn_id);
        // The waiting turn started these workers itself: one that died fails
        // its task here instead of holding the turn for the whole wait.
        for (Dict& task : tasks) task = checked_task(store, task);
    }
    std::vector<MediaItemRef> records;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Dict& task : tasks) {
        if (task.get("status") != Value("completed")) continue;
        const Dict result = dict_or_empty(task.get("result"));
        const std::string kind = pavo_base::lower(
            text_form(first_set(result.get("media_type"), first_set(result.get("kind"), task.get("kind")))));
        if (!accepted_kind(kind)) continue;
        const std::string path = safe_artifact_path(result.get("local_path"));
        // An empty path is rejected before the insert, so it never enters the set. Lowering makes
        // "/x/A.png" and "/x/a.png" count as one file, of which the first is kept.
        if (path.empty() || !seen.insert({kind, pavo_base::lower(path)}).second) continue;
        records.push_back(task_record(task, result, kind, path));
    }
    // Read after the wait, so assets presented meanwhile are included. No status is checked here;
    // the file test alone decides.
    for (const Dict& asset : store.list_presented_assets(turn_id)) {
        const std::string kind =
            pavo_base::lower(text_form(first_set(asset.get("kind"), first_set(asset.get("media_type"), ""))));
        if (!accepted_kind(kind)) continue;
        const std::string path = safe_artifact_path(asset.get("local_path"));
        if (path.empty() || !seen.insert({kind, pavo_base::lower(path)}).second) continue;
        records.push_back(presented_record(asset, kind, path, turn_id));
    }
    return records;
}

} // namespace pavo_runtime::media::mcp
