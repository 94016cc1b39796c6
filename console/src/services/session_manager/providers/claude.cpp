// Claude Code: one JSON Lines transcript per conversation below
// <claude config>/projects; "agent-" transcripts belong to sub-agents.
#include <system_error>

#include "language/language.h"
#include "services/session_manager/providers/common.h"
#include "services/session_manager/providers/reading.h"
#include "device_settings/claude_paths.h"

namespace brindle::services::session_manager::providers::claude {

namespace u = reading;

namespace {

// Gives empty text when the message or its content is missing, which callers treat the same as
// blank content.
std::string content_text(const json::Value& line) {
    const json::Value* message = line.find("message");
    if (!message || !message->is_object()) return {};
    const json::Value* content = message->find("content");
    return content ? u::extract_text(*content) : std::string{};
}

// Either mark is enough: the line's own type or the role inside its message.
bool is_user_line(const json::Value& line) {
    const std::string* type = u::text_member(line, "type");
    if (type && *type == "user") return true;
    const json::Value* message = line.find("message");
    const std::string* role = message ? u::text_member(*message, "role") : nullptr;
    return role && *role == "user";
}

// Only a literal true counts; a missing flag or one of another type leaves the line an ordinary
// one.
bool is_meta(const json::Value& line) {
    const json::Value* v = line.find("isMeta");
    return v && v->is_bool() && v->as_bool();
}

// Each fact is taken from the first line that offers it and not overwritten later. The result is
// always true, since no line content rules a Claude transcript out; sub-agents are recognised by
// file name in parse_session.
bool head_step(const json::Value& line, TranscriptFacts& f) {
    if (!f.session_id)
        if (const std::string* v = u::text_member(line, "sessionId")) f.session_id = *v;
    if (!f.cwd)
        if (const std::string* v = u::text_member(line, "cwd")) f.cwd = *v;
    if (!f.first_user && is_user_line(line)) {
        std::string t(::brindle::text::unicode_trim(content_text(line)));
        // Text with the caveat tag anywhere, or with the command tag at its start, does not become
        // the first user message. The field stays empty, so the next user line gets its turn.
        if (!t.empty() && t.find("<local-command-caveat>") == std::string::npos && !t.starts_with("<command-name>"))
            f.first_user = std::move(t);
    }
    return true;
}

// Lines arrive from the end of the file backwards, so the first title or message found is the
// latest one. The step reports done only when it has both, so a session without a custom title has
// all its tail lines visited.
bool tail_step(const json::Value& line, TranscriptFacts& f) {
    if (!f.custom_title) {
        const std::string* type = u::text_member(line, "type");
        if (type && *type == "custom-title")
            if (const std::string* t = u::text_member(line, "customTitle"); t && !u::is_blank(*t))
                f.custom_title = std::string(::brindle::text::unicode_trim(*t));
    }
    if (!f.last_message && !is_meta(line)) {
        std::string t = content_text(line);
        if (!u::is_blank(t)) f.last_message = std::move(t);
    }
    return f.custom_title && f.last_message;
}

} // namespace

fs::path projects_dir() {
    return device_settings::get_claude_config_dir() / "projects";
}

// Serves both the listing and the check before deletion, so a file refused here, such as an
// "agent-" transcript, can't be removed through delete_session either.
std::optional<SessionMeta> parse_session(const fs::path& file) {
    const std::string name = file.filename().native();
    if (name.starts_with("agent-")) return std::nullopt;
    auto facts = read_transcript(file, {.head = head_step, .tail = tail_step});
    if (!facts) return std::nullopt;
    // Without an id in the head lines the file name stands in: "3f2a.jsonl" gives "3f2a". A name
    // that is not valid UTF-8 is refused, since the id goes on into text such as the resume
    // command.
    if (!facts->session_id) {
        const std::string stem = file.stem().native();
        if (!u::valid_utf8(stem)) return std::nullopt;
        facts->session_id = stem;
    }
    return transcript_meta("claude", *facts, file, "claude --resume " + *facts->session_id);
}

std::vector<SessionMeta> scan_sessions() {
    return scan_log_files({projects_dir()}, "jsonl", [](const fs::path& f) { return parse_session(f); });
}

Messages load_messages(const fs::path& file) {
    return map_object_lines(file, [](const json::Value& line) -> std::optional<SessionMessage> {
        if (is_meta(line)) return std::nullopt;
        const json::Value* message = line.find("message");
        if (!message) return std::nullopt;
        const std::string* role_text = u::text_member(*message, "role");
        std::string role = role_text ? *role_text : "unknown";
        const json::Value* content = message->find("content");
        // A user line made up only of tool results is shown under the role "tool": two tool_result
        // items change the role, while a tool_result beside a text item leaves it "user". The
        // array must not be empty, or the loop would find no counterexample and the role would
        // change for nothing.
        if (role == "user" && content && content->is_array() && !content->as_array().empty()) {
            bool all_results = true;
            for (const auto& item : content->as_array()) {
                const std::string* type = item.is_object() ? u::text_member(item, "type") : nullptr;
                if (!type || *type != "tool_result") all_results = false;
            }
            if (all_results) role = "tool";
        }
        SessionMessage m{std::move(role), content ? u::extract_text(*content) : std::string{}, std::nullopt};
        if (const json::Value* ts = line.find("timestamp")) m.ts = u::parse_timestamp_ms(*ts);
        return m;
    });
}

// The transcript must parse and carry the expected id before anything is removed. The sidecar goes
// first, so if that fails the transcript is still there, the session stays listed and the deletion
// can be tried again.
Deleted delete_session(const fs::path& file, std::string_view session_id) {
    if (auto ok = check_session_file(file, session_id, "Claude", [](const fs::path& f) { return parse_session(f); });
        !ok)
        return std::unexpected(ok.error());
    // With an empty stem the joined path would name the parent folder itself.
    if (file.has_stem()) {
        // What Claude Code keeps beside a transcript under its name (tool
        // results, sub-agent logs) goes with it.
        const fs::path sidecar = file.parent_path() / file.stem();
        std::error_code ec;
        // The link itself is examined, not its target, so a sidecar that is a symbolic link is
        // unlinked and the folder it points to keeps its contents.
        auto st = fs::symlink_status(sidecar, ec);
        if (!ec && st.type() != fs::file_type::not_found) {
            if (st.type() == fs::file_type::directory) fs::remove_all(sidecar, ec);
            else fs::remove(sidecar, ec);
        }
        // Having no sidecar is normal, and the status call may report that as an error code, so
        // this one code is let through.
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected(language::text(
                "Failed to delete Claude session sidecar " + u::path_text(sidecar) + ": " + u::os_error_text(ec),
                "删除 Claude 会话附属文件 " + u::path_text(sidecar) + " 失败: " + u::os_error_text(ec)));
    }
    return remove_session_file(file, "Claude");
}

} // namespace brindle::services::session_manager::providers::claude
