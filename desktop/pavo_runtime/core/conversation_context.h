// What an agent turn carries of its conversation.
//
// The conversation store is the source of truth: only completed user and
// assistant bodies are eligible, cleaned of stored Codex run logs and capped.
//   conversation_history   the recent completed dialogue (newest 40 entries,
//                          24000 code points, the newest entry always kept)
//   conversation_delta     the completed turns one native agent session has not
//                          seen yet: between its cursor and the current turn
//   build_agent_handoff_prompt / build_contextual_prompt
//                          the fixed, marked envelopes around them
//
// The scans read the conversation on the window thread, which owns it; a
// turn's worker gets the hand-over's candidates copied into its turn context
// (turn_context.h) and picks the delta from that copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_state/refs.h"

namespace pavo_runtime::core {

class ConversationApp;

inline constexpr std::int64_t DEFAULT_MAX_MESSAGES = 40;
inline constexpr std::int64_t DEFAULT_MAX_CHARS = 24000;
inline constexpr std::int64_t DEFAULT_MAX_MESSAGE_CHARS = 6000;

inline constexpr std::string_view HANDOFF_MARKER = "[PAVO_AGENT_HANDOFF_CONTEXT_V1]";
inline constexpr std::string_view SHARED_CONTEXT_MARKER = "[PAVO_SHARED_CONVERSATION_CONTEXT_V1]";

// One history entry: role "user" or "assistant" and a non-empty cleaned body.
struct HistoryEntry {
    std::string role;
    std::string content;
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
using History = std::vector<HistoryEntry>;

// A limit of 0 (or below) switches that limit off.
struct HistoryLimits {
    std::int64_t max_messages = DEFAULT_MAX_MESSAGES;
    std::int64_t max_chars = DEFAULT_MAX_CHARS;
};

// The conversation to read: app.session(), else the conversation of
// app.served_conversation_id(), else the first conversation, else no conversation (an
// empty handle). The result is the stored conversation itself. Never throws.
pavo_state::ConversationRef active_session(ConversationApp& app);

// A stored body cleaned for model context (possibly empty).
std::string sanitized_history_content(std::string_view role, std::string_view content);
// True when the body is nothing but 1..40 JSON event lines.
bool event_dump_only(std::string_view content);

// The recent completed dialogue, oldest first; the last entry is dropped when
// it is the user message `current_prompt` itself.
History conversation_history(ConversationApp& app, std::string_view current_prompt = "", HistoryLimits limits = {});
// The same over a conversation (what the app versions use).
History conversation_history_of(const pavo_state::ConversationRef& session, std::string_view current_prompt = "",
                                HistoryLimits limits = {});

// Labelled blocks "【用户】\n..." joined by an empty line.
std::string format_history(const History& history);

// The completed dialogue after the message `after_message_id` (the native
// session's cursor) and before the current turn (the placeholder
// `before_message_id`, else the newest running message, and its user message).
History conversation_delta(ConversationApp& app, std::string_view after_message_id = "",
                           std::string_view before_message_id = "", HistoryLimits limits = {});
History conversation_delta_of(const pavo_state::ConversationRef& session, std::string_view after_message_id = "",
                              std::string_view before_message_id = "", HistoryLimits limits = {});

// One message of the conversation before the current turn: its id (a native
// session's cursor names it) and, when the hand-over may carry it, its cleaned
// history entry.
struct HandoffCandidate {
    std::string message_id;
    std::optional<HistoryEntry> entry;
};
using HandoffCandidates = std::vector<HandoffCandidate>;

// The messages before the current turn (as conversation_delta_of cuts it),
// newest first, up to where `limits` stop the pick: the delta after any cursor
// is picked from them alone.
HandoffCandidates handoff_candidates(const pavo_state::ConversationRef& session,
                                     std::string_view before_message_id = "", HistoryLimits limits = {});
// The delta of `candidates` after the message `after_message_id` (all of them
// when no candidate has that id), oldest first.
History delta_of_candidates(const HandoffCandidates& candidates, std::string_view after_message_id = "",
                            HistoryLimits limits = {});

struct HandoffPrompt {
    std::string text;
    std::size_t count = 0; // entries of the delta carried in the envelope
};

// The payload alone when the delta is empty, else the handoff envelope.
HandoffPrompt build_agent_handoff_prompt(ConversationApp& app, std::string_view current_payload,
                                         std::string_view after_message_id = "",
                                         std::string_view before_message_id = "", HistoryLimits limits = {});
// The same over a delta already picked.
HandoffPrompt handoff_prompt_of(const History& delta, std::string_view current_payload);

// The payload (current_payload when given, else current_prompt) alone when the
// history is empty, else the shared-context envelope.
std::string build_contextual_prompt(ConversationApp& app, std::string_view current_prompt,
                                    std::optional<std::string_view> current_payload = std::nullopt,
                                    HistoryLimits limits = {});

// The user's text of a provider prompt: what follows the current-task marker
// of either envelope, without the response-language block. A prompt without
// them comes back trimmed.
std::string visible_user_text(std::string_view provider_prompt);

} // namespace pavo_runtime::core
