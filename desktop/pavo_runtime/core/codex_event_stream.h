// Thread items of a chat message and the optional-agent event adapter.
//
// Every assistant message of an agent run keeps the run's thread items under
// "codex_events", in the Codex app-server vocabulary ("agentMessage",
// "inProgress", ...). Codex notifications are written through upsert /
// append_delta / complete_running; the other agents' common events go through
// adapt_optional_event, so every conversation carries one record.
//
// Nothing here locks: the callers change a message on the window thread,
// which alone owns it.
#pragma once

#include <string>
#include <string_view>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core::codex_event_stream {

// "completed", "failed", "declined", "cancelled", "canceled".
bool is_terminal_status(std::string_view status);

// The message's thread items (the list created, or replaced when not a list).
pavo_state::RefList<pavo_state::ActivityRow> events(pavo_state::MessageRef message);

// Inserts or merges one item (a copy of the agent's `item`, its own keys kept);
// the stored item.
pavo_state::ActivityRowRef upsert(pavo_state::MessageRef message, const pavo_base::Value& item,
                                  std::string_view status = {}, std::string_view method = {});
// The same for an item tree no one else holds a part of (the window's own
// copy of an agent's item): its texts move into the stored row, the tree is
// left with them emptied.
pavo_state::ActivityRowRef upsert_own(pavo_state::MessageRef message, pavo_base::Dict&& item,
                                      std::string_view status = {}, std::string_view method = {});

// Grows one text field of an item (the agent's name for it), reopening it ("inProgress").
pavo_state::ActivityRowRef append_delta(pavo_state::MessageRef message, std::string_view item_id,
                                        std::string_view item_type, std::string_view delta,
                                        std::string_view field = "text");

// Gives every running item `status`.
void complete_running(pavo_state::MessageRef message, std::string_view status = "completed");

// The display text of a value: strings as they are, lists joined by line
// feeds, dicts by their first non-empty "text", "message", "content",
// "summary", "delta" or "output".
std::string display_text(const pavo_base::Value& value);

// The answer the agent wrote into the message's rows so far: the text of the
// newest "agentMessage" row with words in it (of "codex_events", else of
// "agent_events"), trimmed; "" when there is none.
std::string streamed_answer_text(const pavo_state::MessageRef& message);

// The items as the conversation page shows them (new dicts, last 500).
pavo_base::List public_events(pavo_state::MessageRef message);

// Records one common agent event as a thread item of the message.
void adapt_optional_event(pavo_state::MessageRef message, std::string_view event_type, const pavo_base::Value& payload);

// A random version-4 UUID in its 36-character lower-case form.
std::string new_uuid4();
// Seconds since the Unix epoch, with the fraction.
double epoch_seconds();

} // namespace pavo_runtime::core::codex_event_stream
