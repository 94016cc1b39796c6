// The asset operations of the task store: look-up, registration, presentations.
#include <algorithm>
#include <cmath>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/sqlite_scope.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/values.h"

namespace pavo_runtime::media::mcp {

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// Converts a loosely typed result field: an empty value counts as 0, true as 1, and text is
// stripped before parsing, so " 2.5 " gives 2.5. Text that isn't a number throws with the field's
// name in the message.
double real_of(const Value& v, const char* what) {
    if (is_empty(v)) return 0.0;
    if (v.is_number() || v.is_bool()) return v.is_bool() ? (v.as_bool() ? 1.0 : 0.0) : v.as_double();
    const std::string text(pavo_base::strip(text_form(v)));
    if (const auto d = pavo_base::whole_double(text)) return *d;
    throw pavo_base::ArgumentError(std::string("could not convert ") + what + " to a number: " + text);
}

std::int64_t int_of(const Value& v, const char* what) {
    if (is_empty(v)) return 0;
    if (v.is_int()) return v.as_int();
    // Cuts towards zero instead of rounding: 2.9 gives 2 and -2.9 gives -2.
    if (v.is_double()) return static_cast<std::int64_t>(std::trunc(v.as_double()));
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    const std::string text(pavo_base::strip(text_form(v)));
    if (const auto n = pavo_base::whole_integer(text)) return *n;
    throw pavo_base::ArgumentError(std::string("invalid literal for ") + what + ": " + text);
}

// Decodes each row in place, so the order set by the query is kept.
std::vector<Dict> decoded(std::vector<Dict> rows) {
    for (Dict& r : rows) r = decode_asset(r);
    return rows;
}

} // namespace

// Gives callers one uniform shape: the same value appears under several keys (media_id and id;
// kind, media_type and type; filename and name; result_url and url), and gaps in one column are
// filled from its partner.
Dict decode_asset(Dict row) {
    std::optional<Value> meta = row.pop("metadata_json");
    Value metadata = Dict();
    if (meta) {
        const std::string raw = meta->is_string() && !meta->as_string().empty() ? meta->as_string() : "{}";
        // Text that doesn't parse leaves the empty dict set above, so "metadata" is present in
        // every decoded row.
        if (auto parsed = pavo_base::parse_json(raw)) metadata = *parsed;
    }
    row.set("metadata", metadata);
    // A row with an empty kind and a media_type of "video" reports "video" under all three keys.
    // Such rows can exist because a kind column added later starts out empty.
    const std::string kind = text_form(first_set(row.get("kind"), first_set(row.get("media_type"), "")));
    row.set("kind", kind);
    row.set("media_type", kind);
    row.set("provider_task_id",
            text_form(first_set(row.get("provider_task_id"), first_set(row.get("upstream_task_id"), ""))));
    row.set("id", text_form(row.get("media_id")));
    row.set("type", kind);
    std::string filename = text_form(first_set(row.get("filename"), row.get("name")));
    // With neither a filename nor a name stored, the last part of the local path serves as both.
    if (filename.empty()) filename = last_component(text_form(row.get("local_path")));
    row.set("filename", filename);
    row.set("name", filename);
    row.set("url", text_form(row.get("result_url")));
    // The table has no status column; the fixed value lets an asset be read like a finished task.
    row.set("status", "completed");
    return row;
}

// Inserts the asset or, when its media id is already known, overwrites the stored row. Registering
// the same media again therefore updates one row instead of adding a second.
Dict MediaTaskStore::register_asset(const std::string& conversation_id, const std::string& kind_arg,
                                    const std::string& local_path, const AssetFields& f) {
    // Lowercased before hashing, so that "Image" and "image" lead to the same id.
    const std::string kind = pavo_base::lower(kind_arg);
    // The first non-empty one of provider task id, source task id, local path and result URL
    // identifies the media. With provider task "p7" in conversation "c1", an image is hashed as
    // "c1|image|p7", and a later change of its path doesn't alter the id.
    std::string identity = !f.provider_task_id.empty() ? f.provider_task_id
                           : !f.source_task_id.empty() ? f.source_task_id
                           : !local_path.empty()       ? local_path
                                                       : f.result_url;
    const std::string media_id =
        !f.media_id.empty() ? f.media_id : stable_id("media-", {conversation_id, kind, identity});
    // Hashes the same parts as the media id, so when both are derived they differ only in their
    // prefix.
    const std::string artifact_id =
        !f.artifact_id.empty() ? f.artifact_id : stable_id("artifact-", {conversation_id, kind, identity});
    std::string filename = f.filename;
    if (filename.empty()) filename = local_path.empty() ? media_id : last_component(local_path);
    const double now = now_seconds();
    const std::string metadata = is_empty(f.metadata) ? "{}" : tight_json(f.metadata);
    // The order must match the column list of the INSERT below, 20 values for 20 placeholders. The
    // kind, the filename and the provider task id each appear twice, since each fills a pair of
    // columns.
    const std::vector<Value> values = {media_id,
                                       artifact_id,
                                       conversation_id,
                                       f.turn_id,
                                       f.source_task_id,
                                       f.provider_task_id,
                                       f.source_type.empty() ? std::string("generated") : f.source_type,
                                       kind,
                                       kind,
                                       mime_type_for(kind, local_path, f.mime_type),
                                       local_path,
                                       f.result_url,
                                       f.poster_path,
                                       f.model,
                                       filename,
                                       filename,
                                       f.provider_task_id,
                                       metadata,
                                       now,
                                       now};
    std::vector<Dict> rows;
    {
        std::lock_guard guard(lock_);
        rows = db::with_connection(path_, [&](db::Connection& c) {
            // On a conflict every column is replaced except media_id and created_at, so the first
            // registration time survives while updated_at moves on. Fields left empty by the
            // caller overwrite earlier values too; nothing is merged.
            c.write("INSERT INTO media_assets (media_id, artifact_id, conversation_id, turn_id, source_task_id, "
                    "provider_task_id, source_type, media_type, kind, mime_type, local_path, result_url, poster_path, "
                    "model, name, filename, upstream_task_id, metadata_json, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                    "ON CONFLICT(media_id) DO UPDATE SET artifact_id=excluded.artifact_id, "
                    "conversation_id=excluded.conversation_id, turn_id=excluded.turn_id, "
                    "source_task_id=excluded.source_task_id, provider_task_id=excluded.provider_task_id, "
                    "source_type=excluded.source_type, media_type=excluded.media_type, kind=excluded.kind, "
                    "mime_type=excluded.mime_type, local_path=excluded.local_path, result_url=excluded.result_url, "
                    "poster_path=excluded.poster_path, model=excluded.model, name=excluded.name, "
                    "filename=excluded.filename, upstream_task_id=excluded.upstream_task_id, "
                    "metadata_json=excluded.metadata_json, updated_at=excluded.updated_at",
                    values);
            // Runs on the same connection before the commit, so it sees the row just written and
            // no other writer can change it in between.
            return c.query("SELECT * FROM media_assets WHERE media_id=?", {media_id});
        });
    }
    return rows.empty() ? Dict() : decode_asset(rows.front());
}

// Combines the stored task with its result, registers the media, and returns the result completed
// with the ids and paths as stored. Only media_assets is written; the task's own row and status
// stay as they are.
Dict MediaTaskStore::register_completed_task(const Dict& task, const Dict& result) {
    const std::string local_path = text_form(result.get("local_path"));
    Dict metadata;
    // Unreadable durations throw here, before anything has been written.
    metadata.set("duration_seconds", real_of(result.get("duration_seconds"), "duration_seconds"));
    metadata.set("duration_ms", int_of(result.get("duration_ms"), "duration_ms"));
    metadata.set("has_audio", result.get("has_audio"));
    metadata.set("last_frame_url", text_form(result.get("last_frame_url")));
    metadata.set("last_frame_path", text_form(result.get("last_frame_path")));
    AssetFields f;
    f.turn_id = text_form(task.get("turn_id"));
    f.source_task_id = text_form(task.get("task_id"));
    // The two dicts use "task_id" for different things: in `task` it is this store's id, in
    // `result` the provider's. Swapping them would change the derived media id and break look-ups
    // by either one.
    f.provider_task_id = text_form(result.get("task_id"));
    f.source_type = "generated";
    f.result_url = text_form(first_set(result.get("source_url"), result.get("uri")));
    f.poster_path = text_form(result.get("poster_path"));
    f.model = text_form(first_set(result.get("model"), task.get("model")));
    f.filename = text_form(result.get("filename"));
    if (f.filename.empty()) f.filename = last_component(local_path);
    f.mime_type = text_form(result.get("mime_type"));
    f.artifact_id = text_form(result.get("artifact_id"));
    f.media_id = text_form(result.get("media_id"));
    f.metadata = metadata;
    // What the result reports wins over what was requested; the task's kind is used only when the
    // result names none.
    const std::string kind = pavo_base::lower(text_form(first_set(result.get("kind"), task.get("kind"))));
    const Dict asset = register_asset(text_form(task.get("conversation_id")), kind, local_path, f);
    // Starts from a copy, so keys of the result that aren't in the list below reach the caller
    // unchanged.
    Dict out = result;
    // Pairs of output key and asset key. Taking the values from the registered asset matters where
    // the result lacked them, as with derived ids or a guessed MIME type.
    const std::pair<const char*, const char*> keys[] = {
        {"artifact_id", "artifact_id"},
        {"media_id", "media_id"},
        {"media_type", "kind"},
        {"mime_type", "mime_type"},
        {"local_path", "local_path"},
        {"result_url", "result_url"},
        {"source_task_id", "source_task_id"},
        {"provider_task_id", "provider_task_id"},
        {"conversation_id", "conversation_id"},
        {"turn_id", "turn_id"},
        {"filename", "filename"},
    };
    for (const auto& [key, from] : keys) out.set(key, asset.get(from));
    return out;
}

std::vector<Dict> MediaTaskStore::list_recent_assets(const std::string& conversation_id, std::int64_t limit) {
    // A limit of 0 becomes 1 and 500 becomes 100. The lower bound also matters to SQLite, which
    // takes a negative LIMIT as no limit at all.
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 100);
    return decoded(db::with_connection(path_, [&](db::Connection& c) {
        return c.query("SELECT * FROM media_assets WHERE conversation_id=? ORDER BY updated_at DESC LIMIT ?",
                       {conversation_id, clamped});
    }));
}

// Accepts any of four ids as the reference. Several assets can share a source or provider task id,
// and then the most recently updated one is returned. An empty conversation id searches all
// conversations.
std::optional<Dict> MediaTaskStore::get_asset(const std::string& reference_id, const std::string& conversation_id) {
    std::string sql = "SELECT * FROM media_assets WHERE (media_id=? OR artifact_id=? OR source_task_id=? OR "
                      "provider_task_id=?)";
    // One copy for each of the four id placeholders; the conversation id, if given, must follow
    // them.
    std::vector<Value> values(4, Value(reference_id));
    if (!conversation_id.empty()) {
        sql += " AND conversation_id=?";
        values.push_back(conversation_id);
    }
    sql += " ORDER BY updated_at DESC LIMIT 1";
    auto rows = db::with_connection(path_, [&](db::Connection& c) { return c.query(sql, values); });
    if (rows.empty()) return std::nullopt;
    return decode_asset(rows.front());
}

std::optional<Dict> MediaTaskStore::present_asset(const std::string& reference_id, const std::string& turn_id,
                                                  const std::string& conversation_id) {
    // Resolves the reference before taking the lock, and an unknown one, or one from another
    // conversation when an id is given, ends here without a write.
    auto asset = get_asset(reference_id, conversation_id);
    if (!asset) return std::nullopt;
    std::lock_guard guard(lock_);
    db::with_connection(path_, [&](db::Connection& c) {
        // The primary key is (turn_id, media_id), so presenting an asset twice in one turn is
        // ignored and it keeps its first time and place in the list. The resolved media_id is
        // stored, not the caller's reference, because list_presented_assets joins on it.
        c.write("INSERT OR IGNORE INTO media_presentations (turn_id, media_id, conversation_id, created_at) "
                "VALUES (?, ?, ?, ?)",
                {turn_id, text_form(asset->get("media_id")), conversation_id, now_seconds()});
    });
    return asset;
}

// Gives the assets in the order they were first presented, with their current data, since only the
// link is stored. A presentation without a matching asset row drops out of the join.
std::vector<Dict> MediaTaskStore::list_presented_assets(const std::string& turn_id) {
    return decoded(db::with_connection(path_, [&](db::Connection& c) {
        return c.query("SELECT a.* FROM media_presentations AS p JOIN media_assets AS a ON a.media_id=p.media_id "
                       "WHERE p.turn_id=? ORDER BY p.created_at",
                       {turn_id});
    }));
}

} // namespace pavo_runtime::media::mcp
