// Gemini CLI: one JSON chat file per session in <gemini>/tmp/<project>/chats,
// with the project's folder in <gemini>/tmp/<project>/.project_root.
#include <system_error>

#include "gemini_config/gemini_config.h"
#include "json/reader.h"
#include "services/session_manager/providers/common.h"
#include "services/session_manager/providers/utils.h"

namespace brindle::session_manager::providers::gemini {

namespace u = utils;

fs::path tmp_dir() {
    return gemini_config::get_gemini_dir() / "tmp";
}

std::optional<SessionMeta> parse_session(const fs::path& file) {
    auto text = u::read_whole_file(file);
    if (!text) return std::nullopt;
    auto doc = u::parse_object(*text);
    if (!doc) return std::nullopt;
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
            if (it->symlink_status(tec).type() != fs::file_type::regular || !u::has_extension(it->path(), "json"))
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
    auto text = u::read_whole_file(file);
    if (!text) return std::unexpected("Failed to read session: " + u::os_error_text(text.error()));
    auto doc = json::parse(*text);
    if (!doc) return std::unexpected("Failed to parse session JSON: " + doc.error().to_string());
    const json::Value* messages = doc->find("messages");
    if (!messages || !messages->is_array()) return std::unexpected(std::string("No messages array found"));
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

} // namespace brindle::session_manager::providers::gemini
