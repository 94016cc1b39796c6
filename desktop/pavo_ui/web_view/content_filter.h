// What the conversation page shows of an assistant message: the Codex
// command-line agent's console framing hidden, commentary that the event rows
// already show not repeated, and the message's token count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_ui::web_view {

// The answer of a Codex console transcript (only what follows the last line
// naming the assistant or codex as speaker); any other text unchanged apart
// from its carriage returns.
std::string visible_assistant_content(std::string_view content);
// Whether an "agentMessage" row is among `visible_events` (the page's rows).
bool holds_answer_row(const pavo_base::List& visible_events);
// The empty text when an "agentMessage" row is among `visible_events` (the
// page's rows), else the content.
std::string content_outside_event_timeline(std::string content, const pavo_base::List& visible_events);
// The token count as display text: from the stored usage fields, else from the
// last "tokens used" line of the raw text; "" when there is none.
std::string message_tokens(const pavo_state::MessageRef& message, std::string_view content);

// Every https address `text` names that the page may show as a picture (a
// Markdown image or link, an <img> or a poster), in the forms the page's
// parser can make of it: cut at a closing bracket, its character references
// and backslash escapes resolved. At most 256, in order of appearance; a
// string longer than 4096 bytes counts as none.
std::vector<std::string> picture_addresses(std::string_view text);

} // namespace pavo_ui::web_view
