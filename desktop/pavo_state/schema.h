// The key of every field of the records, in declaration order: the order a
// record made here is written in, and the order the codec expects first when
// it reads (a record read in this order keeps no order of its own).
// The codec reads and writes by it; `Ref` (refs.h) finds a field's key in it.
// A field stored under more than one key has an entry for each (its own key
// and the others, see Role), in the places those keys are written at.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "pavo_state/records.h"

namespace pavo_state::schema {

// What a key is to the field it is read into. One fact has one field; the
// other keys older files and other writers store it under are read into it,
// and those that readers still look for are written beside its own.
enum class Role : std::uint8_t {
    own,       // the field's own key
    also,      // written beside the own key, with its value (older readers read it)
    older,     // read when no key before it holds the fact; written back only where a document has it
    live,      // a run's live state: read (older files stored it), never written
    live_flag, // live state written only while true: a reply a crash left running is settled at load by it
};
constexpr bool is_alias(Role role) {
    return role == Role::also || role == Role::older;
}
constexpr bool is_live(Role role) {
    return role == Role::live || role == Role::live_flag;
}

template <class R, class T>
struct Field {
    std::string_view key;
    std::optional<T> R::*member;
    Role role = Role::own;
    // Among the keys of one field, the order they are taken in: a key of a
    // lower rank wins unless it holds an empty text and a later one does not.
    int rank = 0;
};
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, std::optional<T> R::*member) {
    return {key, member};
}
template <class R, class T>
constexpr Field<R, T> also(std::string_view key, std::optional<T> R::*member, int rank) {
    return {key, member, Role::also, rank};
}
template <class R, class T>
constexpr Field<R, T> older(std::string_view key, std::optional<T> R::*member, int rank) {
    return {key, member, Role::older, rank};
}
template <class R, class T>
constexpr Field<R, T> live(std::string_view key, std::optional<T> R::*member) {
    return {key, member, Role::live};
}
template <class R>
constexpr Field<R, bool> live_flag(std::string_view key, std::optional<bool> R::*member) {
    return {key, member, Role::live_flag};
}

template <class R>
struct Of;

template <>
struct Of<ActivityRow> {
    using R = ActivityRow;
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("type", &R::type), field("status", &R::status), field("command", &R::command),
        field("tool", &R::tool), field("method", &R::method), field("name", &R::name), field("query", &R::query),
        field("title", &R::title), field("text", &R::text), field("summary", &R::summary),
        field("message", &R::message), field("output", &R::output), field("startedAt", &R::startedAt),
        field("updatedAt", &R::updatedAt), field("_sourceEvent", &R::_sourceEvent), field("end", &R::end));
};

template <>
struct Of<MediaItem> {
    using R = MediaItem;
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("type", &R::type), field("kind", &R::kind), field("name", &R::name),
        field("title", &R::title), field("local_path", &R::local_path), field("poster_path", &R::poster_path),
        field("url", &R::url), field("path", &R::path), field("mime_type", &R::mime_type), field("status", &R::status),
        field("duration_seconds", &R::duration_seconds), field("width", &R::width), field("height", &R::height),
        field("size_bytes", &R::size_bytes), field("source", &R::source), field("task_id", &R::task_id),
        field("artifact_id", &R::artifact_id), field("model", &R::model), field("prompt", &R::prompt),
        field("uri", &R::uri), field("video_url", &R::video_url), field("image_url", &R::image_url),
        field("filename", &R::filename), field("thumbnail_path", &R::thumbnail_path),
        field("cover_path", &R::cover_path), field("duration_ms", &R::duration_ms), field("duration", &R::duration),
        field("media_id", &R::media_id), field("media_type", &R::media_type), field("result_url", &R::result_url),
        field("source_task_id", &R::source_task_id), field("provider_task_id", &R::provider_task_id),
        field("conversation_id", &R::conversation_id), field("turn_id", &R::turn_id), field("has_audio", &R::has_audio),
        field("reused", &R::reused));
};

template <>
struct Of<Attachment> {
    using R = Attachment;
    static constexpr auto fields = std::make_tuple(
        field("file_id", &R::file_id), field("file_name", &R::file_name), field("file_type", &R::file_type),
        field("media_kind", &R::media_kind), field("source_path", &R::source_path),
        field("stored_path", &R::stored_path), field("size_bytes", &R::size_bytes), field("parser", &R::parser),
        field("status", &R::status), field("pages_or_slides", &R::pages_or_slides), field("sections", &R::sections),
        field("paragraphs", &R::paragraphs), field("tables", &R::tables), field("styles", &R::styles),
        field("metadata", &R::metadata), field("warnings", &R::warnings), field("scanned_pages", &R::scanned_pages),
        field("needs_ocr", &R::needs_ocr), field("summary", &R::summary), field("chunk_count", &R::chunk_count),
        field("created_at", &R::created_at), field("updated_at", &R::updated_at),
        field("schema_version", &R::schema_version));
};

template <>
struct Of<ReasoningDiagnostic> {
    using R = ReasoningDiagnostic;
    static constexpr auto fields = std::make_tuple(
        field("requested_reasoning_level", &R::requested_reasoning_level),
        field("effective_reasoning_level", &R::effective_reasoning_level), field("model_id", &R::model_id),
        field("provider", &R::provider), field("agent_provider", &R::agent_provider),
        field("control_type", &R::control_type), field("actual_parameters", &R::actual_parameters),
        field("supported", &R::supported), field("fixed", &R::fixed), field("note", &R::note));
};

template <>
struct Of<OfficeTask> {
    using R = OfficeTask;
    static constexpr auto fields =
        std::make_tuple(field("requires_office_skill", &R::requires_office_skill),
                        field("required_skills", &R::required_skills), field("artifact_format", &R::artifact_format),
                        field("artifact_category", &R::artifact_category), field("reason", &R::reason));
};

template <>
struct Of<Message> {
    using R = Message;
    static constexpr auto fields = std::make_tuple(
        field("role", &R::role), field("content", &R::content), field("ts", &R::ts),
        live_flag("_running", &R::_running), live("_transient_run_segment", &R::_transient_run_segment),
        field("run_id", &R::run_id), field("root_run_id", &R::root_run_id), field("agent_id", &R::agent_id),
        field("agent_name", &R::agent_name), field("model_id", &R::model_id),
        field("agent_event_open", &R::agent_event_open), field("agent_events", &R::agent_events),
        field("execution_log", &R::execution_log), also("run_log", &R::execution_log, 1),
        field("raw_output", &R::raw_output), also("task_analysis", &R::thinking, 1), field("thinking", &R::thinking),
        field("access_mode", &R::access_mode), field("change_approved", &R::change_approved),
        field("codex_events", &R::codex_events), field("office_task", &R::office_task),
        field("transient_skills", &R::transient_skills), field("media_context", &R::media_context),
        field("response_language", &R::response_language), field("steered", &R::steered),
        field("steer_pending", &R::steer_pending), field("media_kind", &R::media_kind),
        field("media_status", &R::media_status), field("media", &R::media), field("artifacts", &R::artifacts),
        field("message_id", &R::message_id), field("conversation_id", &R::conversation_id),
        field("metadata", &R::metadata), field("event_collapsed", &R::event_collapsed),
        field("requested_reasoning_level", &R::requested_reasoning_level),
        field("effective_reasoning_level", &R::effective_reasoning_level), field("debug_events", &R::debug_events),
        field("token_usage", &R::token_usage), field("tokens_used", &R::tokens_used), field("tokens", &R::tokens),
        field("native_approval", &R::native_approval), older("events", &R::agent_events, 1),
        field("event_stream_demo", &R::event_stream_demo),
        field("event_stream_demo_version", &R::event_stream_demo_version),
        field("effective_model_id", &R::effective_model_id),
        field("effective_reasoning_config", &R::effective_reasoning_config),
        field("native_session_id", &R::native_session_id), field("codex_session_id", &R::codex_session_id),
        field("codex_session_file", &R::codex_session_file), live("_codex_run_started_at", &R::_codex_run_started_at),
        live("_continuation_message_id", &R::_continuation_message_id), older("created_at", &R::ts, 1),
        older("timestamp", &R::ts, 2), live("_preserve_run_segment", &R::_preserve_run_segment),
        live("_agent_message_stream_text", &R::_agent_message_stream_text),
        field("hide_live_thinking", &R::hide_live_thinking),
        field("expected_artifact_path", &R::expected_artifact_path),
        field("expected_artifact_format", &R::expected_artifact_format),
        field("reasoning_diagnostic", &R::reasoning_diagnostic), field("mounted_skill_names", &R::mounted_skill_names),
        field("handoff_message_count", &R::handoff_message_count),
        live("_completed_run_segment", &R::_completed_run_segment), field("steer_failed", &R::steer_failed),
        field("steer_error", &R::steer_error), field("ok", &R::ok), field("reasoning", &R::reasoning));
};

template <>
struct Of<Conversation> {
    using R = Conversation;
    static constexpr auto fields =
        std::make_tuple(field("id", &R::id), field("title", &R::title), field("created_at", &R::created_at),
                        field("updated_at", &R::updated_at), field("messages", &R::messages),
                        field("local_demo", &R::local_demo), field("attachments", &R::attachments),
                        field("context_last_successful_agent_id", &R::context_last_successful_agent_id),
                        live("_visible_messages", &R::_visible_messages));
};

template <>
struct Of<RuntimeLogEntry> {
    using R = RuntimeLogEntry;
    static constexpr auto fields = std::make_tuple(field("ts", &R::ts), field("text", &R::text));
};

template <>
struct Of<AgentSession> {
    using R = AgentSession;
    static constexpr auto fields = std::make_tuple(
        field("session_id", &R::session_id), field("model", &R::model),
        field("sessions_by_model", &R::sessions_by_model), field("session_files_by_model", &R::session_files_by_model),
        field("last_sanitized_session_id", &R::last_sanitized_session_id),
        field("last_sanitization_reason", &R::last_sanitization_reason),
        field("last_rebuilt_session_id", &R::last_rebuilt_session_id),
        field("last_rebuild_reason", &R::last_rebuild_reason),
        field("native_history_by_session", &R::native_history_by_session), field("last_run_id", &R::last_run_id),
        field("input_tokens_by_session", &R::input_tokens_by_session),
        field("last_rolled_over_session_id", &R::last_rolled_over_session_id),
        field("last_rollover_input_tokens", &R::last_rollover_input_tokens),
        field("shared_sync_cursors", &R::shared_sync_cursors));
};

template <>
struct Of<AccountState> {
    using R = AccountState;
    static constexpr auto fields = std::make_tuple(
        field("workspace_name", &R::workspace_name), field("workspace_path", &R::workspace_path),
        field("active_session_id", &R::active_session_id), field("active_model", &R::active_model),
        field("active_agent", &R::active_agent), field("selected_skills", &R::selected_skills),
        field("files", &R::files), field("sessions", &R::sessions), field("active_mode", &R::active_mode),
        field("access_mode", &R::access_mode), field("requested_reasoning_level", &R::requested_reasoning_level),
        field("thinking_depth", &R::thinking_depth), field("media_models", &R::media_models),
        field("media_parameters", &R::media_parameters), field("agent_sessions", &R::agent_sessions),
        field("runtime_logs", &R::runtime_logs),
        field("media_display_demo_v1_created", &R::media_display_demo_v1_created),
        field("response_language", &R::response_language), field("ui_language", &R::ui_language),
        field("language", &R::language), field("locale", &R::locale));
};

} // namespace pavo_state::schema

namespace pavo_state::schema {

// The number of a member's own entry in R's key table (its other keys are
// not it), or -1.
template <class R, class T>
constexpr int own_index(std::optional<T> R::*member) {
    int found = -1, i = 0;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if constexpr (std::is_same_v<decltype(field.member), std::optional<T> R::*>)
                        if (found < 0 && field.member == member && !is_alias(field.role)) found = i;
                    ++i;
                }(),
                ...);
        },
        Of<R>::fields);
    return found;
}

} // namespace pavo_state::schema
