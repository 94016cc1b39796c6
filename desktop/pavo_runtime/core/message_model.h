// Chat message records: identity ("msg-" + 32 hex digits), the conversation
// they belong to, their metadata envelope, and lookup by id. Every comparison
// works on cleaned values (text form, blanks trimmed; false values are "").
// The functions change the given records in place and hold no state.
#pragma once

#include <string>
#include <string_view>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core::message_model {

// The cleaned form of a text: its blanks trimmed.
std::string clean(std::string_view text);

// Gives `message` a message id when it has none (a stored one is kept as
// stored), a time when it has none, the conversation id (the given one, else
// its own, cleaned) and a metadata mapping into which the non-empty cleaned
// entries of `metadata` go (an entry's text form with blanks trimmed; "" for
// null, false, 0 and empty texts or containers). Returns the cleaned id; a second call changes nothing.
std::string ensure_message_identity(pavo_state::MessageRef message, std::string_view conversation_id = "",
                                    const pavo_base::Dict& metadata = {});

// What a user message of `session` keeps of `text`: all of it, or, once the
// conversation sent document passages with a question (its live flag
// `_visible_messages`), what comes before the first context marker, without
// trailing blanks (pavo_documents::visible_part). Its title is taken from it.
std::string visible_user_text(const pavo_state::ConversationRef& session, std::string_view text);

// The turn's token count on `message`: under "token_usage" and, for older
// readers, "tokens_used", and under "tokens" too where the message holds
// that older key, so that no key keeps an earlier count.
void set_token_count(pavo_state::MessageRef message, const pavo_state::TokenCount& count);
// No token count under any of those keys.
void erase_token_count(pavo_state::MessageRef message);

// Applies ensure_message_identity to every message of `session` with the
// session's id. True when an id, a conversation id or an envelope changed
// (a filled-in time alone is no change).
bool ensure_session_message_ids(const pavo_state::ConversationRef& session);

// A new record: role ("assistant" when blank), content, ts, then every field
// `fields` stores (which may replace any of these), then its identity.
pavo_state::MessageRef new_message(std::string_view role, std::string_view content,
                                   std::string_view conversation_id = "", const pavo_base::Dict& metadata = {},
                                   const pavo_state::MessageRef& fields = {});

// The root run of a message: its "root_run_id", else its "run_id".
std::string run_root_of(const pavo_state::MessageRef& message);

// The first message of `messages` whose cleaned message id is the cleaned
// `message_id`, or an empty handle. A blank id finds the first message
// without a usable id.
pavo_state::MessageRef find_message(const pavo_state::RefList<pavo_state::Message>& messages,
                                    std::string_view message_id);

} // namespace pavo_runtime::core::message_model
