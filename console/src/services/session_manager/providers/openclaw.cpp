// OpenClaw: JSON Lines transcripts in <openclaw>/agents/<agent>/sessions, with
// display names in that folder's index "sessions.json".
#include <system_error>

#include "language/language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "openclaw_config/openclaw_config.h"
#include "services/session_manager/providers/common.h"
#include "services/session_manager/providers/reading.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"

namespace brindle::services::session_manager::providers::openclaw {

namespace u = reading;

namespace {

// Lists, reads and deletes sessions stored as JSON Lines transcripts, one file per session.
// Scanning walks the agent folders, loads each folder's index once for display names, and builds
// one listing entry per transcript from a few lines at its start and end. Reading messages goes
// through the transcript itself and does not consult the index. Deleting checks the file against
// the session id, drops its entries from the index and only then removes the transcript, so an
// index error leaves the transcript in place.
constexpr std::string_view kMessageIdTrailer = "\n[message_id:";

std::string message_content(const json::Value& line) {
    const json::Value* message = line.find("message");
    if (!message || !message->is_object()) return {};
    const json::Value* content = message->find("content");
    return content ? u::extract_text(*content) : std::string{};
}

// Maps session id to display name. The index only improves titles here, so a missing, unreadable
// or malformed one gives an empty map and the sessions are still listed. When two entries share a
// sessionId, the one visited last wins.
std::map<std::string, std::string> display_names(const fs::path& sessions) {
    std::map<std::string, std::string> names;
    const fs::path index = sessions / "sessions.json";
    if (!u::is_real_file(index)) return names;
    auto text = u::read_whole_file(index);
    if (!text) return names;
    auto doc = u::parse_object(*text);
    if (!doc) return names;
    for (const auto& [key, value] : doc->as_object()) {
        if (!value.is_object()) continue;
        const std::string* id = u::text_member(value, "sessionId");
        const std::string* name = u::text_member(value, "displayName");
        if (id && name && !name->empty()) names[*id] = *name;
    }
    return names;
}

} // namespace

fs::path agents_dir() {
    return openclaw_config::get_openclaw_dir() / "agents";
}

// Returns nullopt when the file cannot be read, or when neither its lines nor its name gives a
// usable id. The names are optional: delete_session calls this without them, since it needs no
// title.
std::optional<SessionMeta> parse_session(const fs::path& file, const std::map<std::string, std::string>* names) {
    auto lines = u::read_head_tail_lines(file, 10, 30);
    if (!lines) return std::nullopt;
    std::optional<std::string> id, cwd, first_user, first_message;
    std::optional<std::int64_t> created, last_active;
    for (const auto& text : lines->head) {
        auto line = u::parse_object(text);
        if (!line) continue;
        // The first head line whose timestamp parses sets the creation time, whatever its type;
        // one that does not parse leaves the search open for the next line.
        if (!created)
            if (const json::Value* ts = line->find("timestamp")) created = u::parse_timestamp_ms(*ts);
        const std::string* type = u::text_member(*line, "type");
        if (type && *type == "session") {
            if (!id)
                if (const std::string* v = u::text_member(*line, "id")) id = *v;
            if (!cwd)
                if (const std::string* v = u::text_member(*line, "cwd")) cwd = *v;
        }
        if (type && *type == "message" && line->find("message")) {
            std::string t = message_content(*line);
            // Drops the trailer before trimming, so "Fix it\n[message_id: 42]" counts as "Fix it",
            // and a message holding nothing but the trailer becomes empty and is passed over.
            if (auto cut = t.find(kMessageIdTrailer); cut != std::string::npos) t.resize(cut);
            std::string trimmed(::brindle::text::unicode_trim(t));
            if (!trimmed.empty()) {
                const std::string* role = u::text_member(*line->find("message"), "role");
                // The two are kept apart because they feed different fields: the first user text
                // can become the title, while the first text of any role becomes the summary. If
                // an assistant line "Hello" precedes a user line "Fix it", the title is "Fix it"
                // and the summary "Hello".
                if (!first_user && role && *role == "user") first_user = trimmed;
                if (!first_message) first_message = trimmed;
            }
        }
        if (id && cwd && created && first_user && first_message) break;
    }
    // Walks the tail backwards and stops at the first timestamp that parses, so a broken or
    // half-written last line falls back to the one before it.
    for (auto it = lines->tail.rbegin(); it != lines->tail.rend() && !last_active; ++it)
        if (auto line = u::parse_object(*it))
            if (const json::Value* ts = line->find("timestamp")) last_active = u::parse_timestamp_ms(*ts);
    // Without a session line in the head, the file name supplies the id: "abc.jsonl" gives "abc".
    // A name that is not valid UTF-8 is refused, as the id is handed on as text.
    if (!id) {
        const std::string stem = file.stem().native();
        if (!u::valid_utf8(stem)) return std::nullopt;
        id = stem;
    }
    SessionMeta meta;
    meta.provider_id = "openclaw";
    meta.session_id = *id;
    // Title order: display name from the index, then the first user text, then the base name of
    // the working directory. With none of these the title stays unset.
    if (names)
        if (auto found = names->find(*id); found != names->end()) meta.title = u::truncate_summary(found->second, 80);
    if (!meta.title) {
        if (first_user) meta.title = u::truncate_summary(*first_user, 80);
        else if (cwd) meta.title = u::path_basename(*cwd);
    }
    if (first_message) meta.summary = u::truncate_summary(*first_message, 160);
    meta.project_dir = cwd;
    meta.created_at = created;
    meta.last_active_at = last_active;
    meta.source_path = u::path_text(file);
    return meta;
}

std::vector<SessionMeta> scan_sessions() {
    std::vector<SessionMeta> out;
    const fs::path root = agents_dir();
    if (!u::is_real_dir(root)) return out;
    for (const auto& agent : u::list_subfolders(root)) {
        const fs::path sessions = agent / "sessions";
        if (!u::is_real_dir(sessions)) continue;
        const auto names = display_names(sessions);
        std::error_code ec;
        fs::directory_iterator it(sessions, ec), end;
        // A folder that cannot be opened costs only that agent's sessions; the scan goes on with
        // the next agent.
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code tec;
            // fs::status follows links, so a link to a regular .jsonl file is listed too. Its
            // error goes to a separate code, because ec belongs to the iterator and would end the
            // loop.
            if (fs::status(it->path(), tec).type() != fs::file_type::regular || !u::has_extension(it->path(), "jsonl"))
                continue;
            if (auto meta = parse_session(it->path(), &names)) out.push_back(std::move(*meta));
        }
    }
    return out;
}

Messages load_messages(const fs::path& file) {
    return map_object_lines(file, [](const json::Value& line) -> std::optional<SessionMessage> {
        const std::string* type = u::text_member(line, "type");
        const json::Value* message = line.find("message");
        // Lines of other types, such as the session header, yield nullopt and so produce no
        // message.
        if (!type || *type != "message" || !message) return std::nullopt;
        const std::string* role = u::text_member(*message, "role");
        SessionMessage m;
        m.role = role ? *role : "unknown";
        // The transcript's own role name is mapped to the one the session messages use; other
        // roles pass through unchanged.
        if (m.role == "toolResult") m.role = "tool";
        m.content = message_content(line);
        if (const json::Value* ts = line.find("timestamp")) m.ts = u::parse_timestamp_ms(*ts);
        return m;
    });
}

// One match is enough: an entry goes if its sessionId equals the id or its sessionFile equals the
// path text exactly. Values that are not objects cannot name a session and are kept. An index that
// is not an object is left as it is.
void remove_index_entries(json::Value& index, std::string_view session_id, std::string_view session_file) {
    json::Object* obj = index.if_object();
    if (!obj) return;
    json::Object kept;
    for (auto& [key, value] : *obj) {
        if (value.is_object()) {
            const std::string* id = u::text_member(value, "sessionId");
            const std::string* file = u::text_member(value, "sessionFile");
            if ((id && *id == session_id) || (file && *file == session_file)) continue;
        }
        // Values are moved out of the old object, which is therefore unusable until the assignment
        // after the loop replaces it.
        kept.push_back_unique(key, std::move(value));
    }
    *obj = std::move(kept);
}

Deleted delete_session(const fs::path& file, std::string_view session_id) {
    if (auto ok = check_session_file(file, session_id, "OpenClaw", [](const fs::path& f) { return parse_session(f); });
        !ok)
        return std::unexpected(ok.error());
    // The index sits beside the transcript, in the same folder that scan_sessions reads names
    // from. A missing index is normal and leads straight to removing the file.
    const fs::path index = file.parent_path() / "sessions.json";
    const std::string index_shown = u::path_text(index);
    std::error_code ec;
    const auto type = fs::symlink_status(index, ec).type();
    if (!ec && type != fs::file_type::not_found) {
        // The index is rewritten in place; one that is a link would lead the
        // write out of the session folder.
        if (type != fs::file_type::regular)
            return std::unexpected(
                language::text("Failed to read OpenClaw sessions index " + index_shown + ": not a regular file",
                               "读取 OpenClaw 会话索引 " + index_shown + " 失败: 不是普通文件"));
        auto text = u::read_whole_file(index);
        if (!text)
            return std::unexpected(language::text(
                "Failed to read OpenClaw sessions index " + index_shown + ": " + u::os_error_text(text.error()),
                "读取 OpenClaw 会话索引 " + index_shown + " 失败: " + u::os_error_text(text.error())));
        // Stricter than display_names: an index that cannot be read or parsed stops the deletion,
        // because writing it back would lose the entries of other sessions.
        auto doc = json::parse(*text);
        if (!doc)
            return std::unexpected(language::text(
                "Failed to parse OpenClaw sessions index " + index_shown + ": " + doc.error().to_string(),
                "解析 OpenClaw 会话索引 " + index_shown + " 失败: " + doc.error().to_string()));
        if (!doc->is_object())
            return std::unexpected(language::text(
                "Failed to parse OpenClaw sessions index " + index_shown + ": invalid type: expected a JSON object",
                "解析 OpenClaw 会话索引 " + index_shown + " 失败: 类型无效，应为 JSON 对象"));
        remove_index_entries(*doc, session_id, u::path_text(file));
        // Written back even when no entry matched. Should removing the transcript fail afterwards,
        // the session is still listed, since scanning goes by files, but without its display name.
        if (auto written = file_layer::write_text_atomic(index, json::to_pretty_string(*doc)); !written)
            return std::unexpected(language::text("Failed to update OpenClaw sessions index " + index_shown + ": " +
                                                      language::shown_text(written.error()),
                                                  "更新 OpenClaw 会话索引 " + index_shown +
                                                      " 失败: " + language::shown_text(written.error())));
    }
    // Last step, reached only once the index no longer names the session or there was none to
    // change.
    return remove_session_file(file, "OpenClaw");
}

} // namespace brindle::services::session_manager::providers::openclaw
