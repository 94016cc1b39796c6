// A permanent local conversation that shows a running Codex turn with its event
// rows, so the chat view's live display can be seen without calling a model.
#pragma once

#include <cstdint>
#include <string_view>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core::event_stream_demo {

inline constexpr std::string_view DEMO_SESSION_ID = "pavo-event-stream-demo-v1";
inline constexpr std::string_view DEMO_SESSION_TITLE = "事件流演示（不消耗额度）";
// A stored demo of a lower content version is rebuilt.
inline constexpr std::int64_t DEMO_STREAM_VERSION = 2;

// The two demo messages (a user message and a running assistant answer with six
// event rows) for the instant `now`.
pavo_state::RefList<pavo_state::Message> messages(double now);

// Appends the demo conversation when missing, repairs its title and messages
// when damaged or outdated, never changes the active conversation. True when the
// caller should save the state. No state (a non-map value) gives false.
bool ensure_event_stream_demo_session(pavo_state::StateRef state);

} // namespace pavo_runtime::core::event_stream_demo
