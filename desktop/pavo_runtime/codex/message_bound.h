// How long one message may be for the agent that is to take it.
//
// What an agent receives is more than the user typed: the program wraps the
// text in the conversation's hand-over, the answer-language block, the
// selected skills' context, an Office task's instructions and, for Codex, its
// table rule and end marker. Each of these is capped, so the most they add is
// known before the turn starts; a message is refused in the window, before
// anything is drawn or sent, when the text with that most would exceed what
// the agent's side takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pavo_runtime::codex {

// Codex's app server refuses a longer input to a turn or to guidance
// ("Input exceeds the maximum length of 1048576 characters") before any model
// is asked.
inline constexpr std::size_t CODEX_MESSAGE_MAX_CHARS = std::size_t{1} << 20;
// OpenCode's server takes a prompt of any size (140 MB was taken whole) and
// hands it to the same models Codex's routes serve: held to Codex's bound.
inline constexpr std::size_t OPENCODE_MESSAGE_MAX_CHARS = CODEX_MESSAGE_MAX_CHARS;
// Hermes runs with a context of 256,000 tokens (its config.yaml as the
// program writes it), and its compression never shortens the newest message:
// a message of more characters than that may not fit at all.
inline constexpr std::size_t HERMES_MESSAGE_MAX_CHARS = 256000;

// The most characters (code points) one message to `agent_id` may have as
// the agent receives it; "" is Codex, an agent not named here is held to
// Codex's bound.
std::size_t agent_message_limit(std::string_view agent_id);
// The most characters the program adds around the user's text on its way to
// any agent (each capped part at its cap).
std::size_t most_added_to_a_message();
// Why `text` (the user's text with any documents' passages, `with_documents`)
// cannot go to `agent_id` as one message, in the user's words; nothing when it
// can.
std::optional<std::string> message_refusal(std::string_view agent_id, std::string_view text, bool with_documents);

} // namespace pavo_runtime::codex
