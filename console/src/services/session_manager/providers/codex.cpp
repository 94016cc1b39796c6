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

// Hex groups of 8, 4, 4, 4 and 12 digits with hyphens between them, 36 characters in all. It is
// not anchored, so it matches anywhere in a file name.
constexpr const char* kSessionIdPattern = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";

// Compiled once, on first use; initialisation of a function-local static is thread-safe, and a
// compiled pattern may be shared between threads. If compiling fails the pointer stays null, and
// callers must check for that.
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

// A payload that is not an object counts as none, so callers can look up members without testing
// again.
const json::Value* payload_of(const json::Value& line) {
    const json::Value* p = line.find("payload");
    return p && p->is_object() ? p : nullptr;
}

// Compares any text member, not just "type"; head_step uses it for the role as well. A missing or
// non-text member never matches.
bool is_type(const json::Value& v, std::string_view key, std::string_view want) {
    const std::string* t = u::text_member(v, key);
    return t && *t == want;
}

// Session id, folder and time of the "session_meta" line (a sub-agent's
// rollout is dropped), and the first user message.
bool head_step(const json::Value& line, TranscriptFacts& f) {
    const json::Value* payload = payload_of(line);
    if (payload && is_type(line, "type", "session_meta")) {
        const json::Value* source = payload->find("source");
        // Returning false makes read_transcript drop the whole file. Only an object with a
        // "subagent" member triggers this; a source given as plain text passes.
        if (source && source->is_object() && source->find("subagent")) return false;
        if (!f.session_id)
            if (const std::string* v = u::text_member(*payload, "id")) f.session_id = *v;
        if (!f.cwd)
            if (const std::string* v = u::text_member(*payload, "cwd")) f.cwd = *v;
        // A fallback in practice: read_transcript has already tried the line's own timestamp
        // before calling this step.
        if (!f.created)
            if (const json::Value* ts = payload->find("timestamp")) f.created = u::parse_timestamp_ms(*ts);
    }
    if (!f.first_user && payload && is_type(line, "type", "response_item") && is_type(*payload, "type", "message") &&
        is_type(*payload, "role", "user")) {
        const json::Value* content = payload->find("content");
        std::string t(::brindle::text::unicode_trim(content ? u::extract_text(*content) : std::string{}));
        // Messages that open with these marks are passed over, so that the title comes from a
        // later user message.
        if (!t.empty() && !t.starts_with("# AGENTS.md") && !t.starts_with("<environment_context>"))
            f.first_user = std::move(t);
    }
    return true;
}

// The last message of the rollout.
bool tail_step(const json::Value& line, TranscriptFacts& f) {
    const json::Value* payload = payload_of(line);
    // The role is not tested, so the summary may come from either side of the conversation. Lines
    // come last to first, and blank messages are skipped in favour of an earlier one.
    if (!f.last_message && payload && is_type(line, "type", "response_item") && is_type(*payload, "type", "message")) {
        const json::Value* content = payload->find("content");
        std::string t = content ? u::extract_text(*content) : std::string{};
        if (!u::is_blank(t)) f.last_message = std::move(t);
    }
    return f.last_message.has_value();
}

} // namespace

fs::path sessions_dir() {
    return codex_config::get_codex_config_dir() / "sessions";
}
fs::path archived_sessions_dir() {
    return codex_config::get_codex_config_dir() / "archived_sessions";
}

// Takes the leftmost match. In a name made of "rollout-x-", a 36-character id and ".jsonl", the
// match runs from offset 10 to 46 and those 36 characters are returned.
std::optional<std::string> session_id_from_file_name(std::string_view name) {
    const pcre2_code* code = session_id_pattern();
    if (!code) return std::nullopt;
    // Match data is written during matching, so each call has its own, unlike the shared pattern.
    // The smart pointer frees it on every return.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, md.get(), nullptr);
    // Negative covers both no match and a matching error; either way the name yields no id.
    if (rc < 0) return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    return std::string(name.substr(ov[0], ov[1] - ov[0]));
}

// The id in the metadata line takes precedence over the one in the file name. With neither, the
// file is not listed, and delete_session refuses it too, because its check runs this same parser.
std::optional<SessionMeta> parse_session(const fs::path& file) {
    auto facts = read_transcript(file, {.head = head_step, .tail = tail_step});
    if (!facts) return std::nullopt;
    if (!facts->session_id) facts->session_id = session_id_from_file_name(file.filename().native());
    if (!facts->session_id) return std::nullopt;
    return transcript_meta("codex", *facts, file, "codex resume " + *facts->session_id);
}

std::vector<SessionMeta> scan_sessions() {
    return scan_log_files({sessions_dir(), archived_sessions_dir()}, "jsonl",
                          [](const fs::path& f) { return parse_session(f); });
}

// Turns messages, tool calls and tool outputs into messages and leaves out other kinds of line. A
// call to a tool named "shell" appears as "[Tool: shell]" from the assistant; its arguments are
// not shown.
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
            // Output that is not plain text becomes empty content, and map_object_lines then drops
            // the message as blank.
            m.content = output ? *output : std::string{};
        } else {
            return std::nullopt;
        }
        // The time comes from the line and not from the payload; without one the message is kept,
        // just undated.
        if (const json::Value* ts = line.find("timestamp")) m.ts = u::parse_timestamp_ms(*ts);
        return m;
    });
}

// The file is parsed again right before removal, so a source that now holds another session's id
// is refused instead of deleted.
Deleted delete_session(const fs::path& file, std::string_view session_id) {
    if (auto ok = check_session_file(file, session_id, "Codex", [](const fs::path& f) { return parse_session(f); });
        !ok)
        return std::unexpected(ok.error());
    return remove_session_file(file, "Codex");
}

} // namespace brindle::services::session_manager::providers::codex
