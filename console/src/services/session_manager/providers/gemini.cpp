// Gemini CLI: one chat file per session in <gemini>/tmp/<project>/chats, with the
// project's folder in <gemini>/tmp/<project>/.project_root. Older CLIs write
// "session-*.json" (one JSON document); newer ones append records to
// "session-*.jsonl": a metadata line (sessionId, projectHash, startTime...),
// one line per message (with an `id`), and change lines ({"$set": metadata},
// {"$patch": message changes}, {"$rewindTo": id}). Both read as the document.
#include <algorithm>
#include <system_error>

#include "gemini_config/gemini_config.h"
#include "json/reader.h"
#include "services/session_manager/providers/common.h"
#include "services/session_manager/providers/reading.h"
#include "language/language.h"

namespace brindle::services::session_manager::providers::gemini {

namespace u = reading;

fs::path tmp_dir() {
    return gemini_config::get_gemini_dir() / "tmp";
}

namespace {

bool is_message(const json::Value& r) {
    return u::text_member(r, "id") && !r.find("$patch");
}

// Applies one {"id", "content"?, "toolCalls"?} change to the message it names.
void apply_patch(std::vector<json::Value>& messages, const json::Value& patch) {
    const std::string* id = u::text_member(patch, "id");
    if (!id) return;
    for (auto& m : messages) {
        if (!(u::text_member(m, "id") && *u::text_member(m, "id") == *id)) continue;
        if (const json::Value* content = patch.find("content"); content && !content->is_null())
            m.as_object().insert_or_assign("content", *content);
        const json::Value* calls = patch.find("toolCalls");
        json::Value* own = m.as_object().find("toolCalls");
        if (calls && calls->is_array() && own && own->is_array())
            for (const auto& c : calls->as_array()) {
                const std::string* cid = c.is_object() ? u::text_member(c, "id") : nullptr;
                const json::Value* result = cid ? c.find("result") : nullptr;
                if (!result) continue;
                for (auto& mine : own->as_array())
                    if (mine.is_object() && u::text_member(mine, "id") && *u::text_member(mine, "id") == *cid)
                        mine.as_object().insert_or_assign("result", *result);
            }
        return;
    }
}

void erase_id(std::vector<json::Value>& messages, const std::string& id) {
    std::erase_if(messages,
                  [&](const json::Value& m) { return u::text_member(m, "id") && *u::text_member(m, "id") == id; });
}

// Folds the records of a .jsonl session into the document a .json session holds.
std::optional<json::Value> fold_jsonl(std::string_view text) {
    json::Object meta;
    std::vector<json::Value> messages;
    auto take_messages = [&](const json::Value& list) {
        messages.clear();
        for (const auto& m : list.as_array())
            if (m.is_object() && is_message(m)) messages.push_back(m);
    };
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (u::is_blank(line)) continue;
        auto record = u::parse_object(line);
        if (!record) continue; // a line cut short by a crash
        if (const std::string* to = u::text_member(*record, "$rewindTo")) {
            auto at = std::find_if(messages.begin(), messages.end(), [&](const json::Value& m) {
                return u::text_member(m, "id") && *u::text_member(m, "id") == *to;
            });
            messages.erase(at == messages.end() ? messages.begin() : at, messages.end());
        } else if (const json::Value* patch = record->find("$patch"); patch && patch->is_object()) {
            apply_patch(messages, *patch);
            if (const json::Value* updates = patch->find("updates"); updates && updates->is_array())
                for (const auto& u2 : updates->as_array())
                    if (u2.is_object()) apply_patch(messages, u2);
            if (const json::Value* gone = patch->find("removeIds"); gone && gone->is_array())
                for (const auto& id : gone->as_array())
                    if (id.is_string()) erase_id(messages, id.as_string());
        } else if (is_message(*record)) {
            // A user's text parts read as one text, as the CLI shows it.
            json::Value* content = record->as_object().find("content");
            const std::string* type = u::text_member(*record, "type");
            if (type && *type == "user" && content && content->is_array()) {
                std::string joined;
                bool all_text = true;
                for (const auto& part : content->as_array()) {
                    const std::string* t = part.is_object() ? u::text_member(part, "text") : nullptr;
                    if (t) joined += *t;
                    else all_text = false;
                }
                if (all_text) *content = json::Value(std::move(joined));
            }
            const std::string id = *u::text_member(*record, "id");
            auto at = std::find_if(messages.begin(), messages.end(),
                                   [&](const json::Value& m) { return *u::text_member(m, "id") == id; });
            if (at != messages.end()) *at = std::move(*record);
            else messages.push_back(std::move(*record));
        } else if (const json::Value* set = record->find("$set"); set && set->is_object()) {
            for (const auto& [k, v] : set->as_object()) {
                if (k == "messages" && v.is_array()) take_messages(v);
                else meta.insert_or_assign(k, v);
            }
        } else if (u::text_member(*record, "sessionId")) {
            for (const auto& [k, v] : record->as_object()) {
                if (k == "messages" && v.is_array()) take_messages(v);
                else meta.insert_or_assign(k, v);
            }
        }
    }
    if (!meta.contains("sessionId")) return std::nullopt;
    meta.insert_or_assign("messages", json::Value(json::Array(std::move(messages))));
    return json::Value(std::move(meta));
}

bool is_jsonl(const fs::path& file) {
    return u::has_extension(file, "jsonl");
}

// The session document of either form; none when it cannot be read.
std::expected<json::Value, std::string> read_document(const fs::path& file) {
    auto text = u::read_whole_file(file);
    if (!text)
        return std::unexpected(language::text("Failed to read session: " + u::os_error_text(text.error()),
                                              "读取会话失败: " + u::os_error_text(text.error())));
    if (is_jsonl(file)) {
        auto doc = fold_jsonl(*text);
        if (!doc)
            return std::unexpected(language::text("Failed to parse session JSONL: no session metadata",
                                                  "解析会话 JSONL 失败: 没有会话元数据"));
        return std::move(*doc);
    }
    auto doc = json::parse(*text);
    if (!doc)
        return std::unexpected(language::text("Failed to parse session JSON: " + doc.error().to_string(),
                                              "解析会话 JSON 失败: " + doc.error().to_string()));
    return std::move(*doc);
}

} // namespace

std::optional<SessionMeta> parse_session(const fs::path& file) {
    auto read = read_document(file);
    if (!read || !read->is_object()) return std::nullopt;
    std::optional<json::Value> doc = std::move(*read);
    const std::string* id = u::text_member(*doc, "sessionId");
    if (!id) return std::nullopt;
    SessionMeta meta;
    meta.provider_id = "gemini";
    meta.session_id = *id;
    if (const json::Value* v = doc->find("startTime")) meta.created_at = u::parse_timestamp_ms(*v);
    if (const json::Value* v = doc->find("lastUpdated")) meta.last_active_at = u::parse_timestamp_ms(*v);
    if (!meta.last_active_at) meta.last_active_at = meta.created_at;
    if (const json::Value* messages = doc->find("messages"); messages && messages->is_array()) {
        for (const auto& m : messages->as_array()) {
            if (!m.is_object()) continue;
            const std::string* type = u::text_member(m, "type");
            if (!type || *type != "user") continue;
            const std::string* content = u::text_member(m, "content");
            if (content && !u::is_blank(*content)) {
                meta.title = u::truncate_summary(*content, 160);
                meta.summary = meta.title;
            }
            break;
        }
    }
    meta.source_path = u::path_text(file);
    meta.resume_command = "gemini --resume " + *id;
    return meta;
}

std::vector<SessionMeta> scan_sessions() {
    std::vector<SessionMeta> out;
    const fs::path root = tmp_dir();
    if (!u::is_real_dir(root)) return out;
    for (const auto& project : u::list_subfolders(root)) {
        const fs::path chats = project / "chats";
        if (!u::is_real_dir(chats)) continue;
        std::optional<std::string> project_dir;
        if (u::is_real_file(project / ".project_root"))
            if (auto text = u::read_whole_file(project / ".project_root"); text && u::valid_utf8(*text))
                project_dir = *text;
        std::error_code ec;
        fs::directory_iterator it(chats, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code tec;
            if (it->symlink_status(tec).type() != fs::file_type::regular ||
                !(u::has_extension(it->path(), "json") || u::has_extension(it->path(), "jsonl")))
                continue;
            if (auto meta = parse_session(it->path())) {
                meta->project_dir = project_dir;
                out.push_back(std::move(*meta));
            }
        }
    }
    return out;
}

Messages load_messages(const fs::path& file) {
    auto doc = read_document(file);
    if (!doc) return std::unexpected(doc.error());
    const json::Value* messages = doc->find("messages");
    if (!messages || !messages->is_array())
        return std::unexpected(language::text("No messages array found", "未找到消息数组"));
    std::vector<SessionMessage> out;
    for (const auto& m : messages->as_array()) {
        if (!m.is_object()) continue;
        const std::string* type = u::text_member(m, "type");
        if (!type || (*type != "user" && *type != "gemini")) continue;
        SessionMessage msg;
        msg.role = *type == "user" ? "user" : "assistant";
        if (const json::Value* content = m.find("content")) {
            if (content->is_string()) {
                msg.content = content->as_string();
            } else if (content->is_array()) {
                bool first = true;
                for (const auto& part : content->as_array()) {
                    const std::string* t = part.is_object() ? u::text_member(part, "text") : nullptr;
                    if (!t) continue;
                    if (!first) msg.content += '\n';
                    msg.content += *t;
                    first = false;
                }
            }
        }
        if (const json::Value* calls = m.find("toolCalls"); calls && calls->is_array()) {
            for (const auto& call : calls->as_array()) {
                const std::string* name = call.is_object() ? u::text_member(call, "name") : nullptr;
                if (!name) continue;
                if (!msg.content.empty()) msg.content += '\n';
                msg.content += "[Tool: " + *name + "]";
            }
        }
        if (u::is_blank(msg.content)) continue;
        if (const json::Value* ts = m.find("timestamp")) msg.ts = u::parse_timestamp_ms(*ts);
        out.push_back(std::move(msg));
    }
    return out;
}

Deleted delete_session(const fs::path& file, std::string_view session_id) {
    if (auto ok = check_session_file(file, session_id, "Gemini", [](const fs::path& f) { return parse_session(f); });
        !ok)
        return std::unexpected(ok.error());
    return remove_session_file(file, "Gemini");
}

} // namespace brindle::services::session_manager::providers::gemini
