// Codex: JSON Lines "rollout" files below <codex home>/sessions and
// <codex home>/archived_sessions; a sub-agent's rollout is never listed.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <system_error>

#include "codex_config/codex_config.h"
#include "services/session_manager/providers/common.h"
#include "services/session_manager/providers/reading.h"

namespace brindle::services::session_manager::providers::codex {

namespace u = reading;

namespace {

constexpr const char* kSessionIdPattern = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";

const pcre2_code* session_id_pattern() {
    static const std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code = [] {
        int err = 0;
        PCRE2_SIZE offset = 0;
        return std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>(
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kSessionIdPattern), PCRE2_ZERO_TERMINATED, 0, &err, &offset,
                          nullptr),
            &pcre2_code_free);
    }();
    return code.get();
}

const json::Value* payload_of(const json::Value& line) {
    const json::Value* p = line.find("payload");
    return p && p->is_object() ? p : nullptr;
}

bool is_type(const json::Value& v, std::string_view key, std::string_view want) {
    const std::string* t = u::text_member(v, key);
    return t && *t == want;
}

} // namespace

fs::path sessions_dir() {
    return codex_config::get_codex_config_dir() / "sessions";
}
fs::path archived_sessions_dir() {
    return codex_config::get_codex_config_dir() / "archived_sessions";
}

std::optional<std::string> session_id_from_file_name(std::string_view name) {
    const pcre2_code* code = session_id_pattern();
    if (!code) return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, md.get(), nullptr);
    if (rc < 0) return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    return std::string(name.substr(ov[0], ov[1] - ov[0]));
}

std::optional<SessionMeta> parse_session(const fs::path& file) {
    auto lines = u::read_head_tail_lines(file, 10, 30);
    if (!lines) return std::nullopt;
    std::optional<std::string> session_id, cwd, first_user;
    std::optional<std::int64_t> created;
    for (const auto& text : lines->head) {
        auto line = u::parse_object(text);
        if (!line) continue;
        if (!created)
            if (const json::Value* ts = line->find("timestamp")) created = u::parse_timestamp_ms(*ts);
        const json::Value* payload = payload_of(*line);
        if (payload && is_type(*line, "type", "session_meta")) {
            const json::Value* source = payload->find("source");
            if (source && source->is_object() && source->find("subagent")) return std::nullopt;
            if (!session_id)
                if (const std::string* v = u::text_member(*payload, "id")) session_id = *v;
            if (!cwd)
                if (const std::string* v = u::text_member(*payload, "cwd")) cwd = *v;
            if (!created)
                if (const json::Value* ts = payload->find("timestamp")) created = u::parse_timestamp_ms(*ts);
        }
        if (!first_user && payload && is_type(*line, "type", "response_item") && is_type(*payload, "type", "message") &&
            is_type(*payload, "role", "user")) {
            const json::Value* content = payload->find("content");
            std::string t(u::trim(content ? u::extract_text(*content) : std::string{}));
            if (!t.empty() && !t.starts_with("# AGENTS.md") && !t.starts_with("<environment_context>"))
                first_user = std::move(t);
        }
        if (session_id && cwd && created && first_user) break;
    }
    std::optional<std::int64_t> last_active;
    std::optional<std::string> last_message;
    for (auto it = lines->tail.rbegin(); it != lines->tail.rend(); ++it) {
        auto line = u::parse_object(*it);
        if (!line) continue;
        if (!last_active)
            if (const json::Value* ts = line->find("timestamp")) last_active = u::parse_timestamp_ms(*ts);
        const json::Value* payload = payload_of(*line);
        if (!last_message && payload && is_type(*line, "type", "response_item") &&
            is_type(*payload, "type", "message")) {
            const json::Value* content = payload->find("content");
            std::string t = content ? u::extract_text(*content) : std::string{};
            if (!u::is_blank(t)) last_message = std::move(t);
        }
        if (last_active && last_message) break;
    }
    if (!session_id) session_id = session_id_from_file_name(file.filename().native());
    if (!session_id) return std::nullopt;
    return transcript_meta("codex",
                           {.session_id = *session_id,
                            .cwd = cwd,
                            .first_user = first_user,
                            .last_message = last_message,
                            .created = created,
                            .last_active = last_active},
                           file, "codex resume " + *session_id);
}

std::vector<SessionMeta> scan_sessions() {
    return scan_log_files({sessions_dir(), archived_sessions_dir()}, "jsonl",
                          [](const fs::path& f) { return parse_session(f); });
}

Messages load_messages(const fs::path& file) {
    return map_object_lines(file, [](const json::Value& line) -> std::optional<SessionMessage> {
        if (!is_type(line, "type", "response_item")) return std::nullopt;
        const json::Value* payload = payload_of(line);
        const std::string* item = payload ? u::text_member(*payload, "type") : nullptr;
        if (!item) return std::nullopt;
        SessionMessage m;
        if (*item == "message") {
            const std::string* role = u::text_member(*payload, "role");
            m.role = role ? *role : "unknown";
            const json::Value* content = payload->find("content");
            m.content = content ? u::extract_text(*content) : std::string{};
        } else if (*item == "function_call") {
            const std::string* name = u::text_member(*payload, "name");
            m.role = "assistant";
            m.content = "[Tool: " + (name ? *name : std::string("unknown")) + "]";
        } else if (*item == "function_call_output") {
            const std::string* output = u::text_member(*payload, "output");
            m.role = "tool";
            m.content = output ? *output : std::string{};
        } else {
            return std::nullopt;
        }
        if (const json::Value* ts = line.find("timestamp")) m.ts = u::parse_timestamp_ms(*ts);
        return m;
    });
}

Deleted delete_session(const fs::path& file, std::string_view session_id) {
    if (auto ok = check_session_file(file, session_id, "Codex", [](const fs::path& f) { return parse_session(f); });
        !ok)
        return std::unexpected(ok.error());
    return remove_session_file(file, "Codex");
}

} // namespace brindle::services::session_manager::providers::codex
