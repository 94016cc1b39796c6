// The stored records the runtime's turns and demos read and write, under the
// short names they are written with.
#pragma once

#include "pavo_state/refs.h"

namespace pavo_runtime::core {

using pavo_state::AccountState;
using pavo_state::ActivityRow;
using pavo_state::ActivityRowRef;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::MediaItem;
using pavo_state::MediaItemRef;
using pavo_state::Message;
using pavo_state::MessageRef;
using pavo_state::StateRef;

} // namespace pavo_runtime::core
