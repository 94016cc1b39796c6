// One event of a running turn, as the agents hand it to the window.
//
// An adapter reads its agent's protocol (JSON lines, server-sent events) on
// its own threads and turns each piece into an AgentEvent: the kind says what
// happened, the answer and thinking text travel as `delta`, and everything the
// agent said besides (tool name, call id, path, error text, the permission
// request) stays in the open `payload`, which the event rows show as they are.
// The manager's event road hands the events to the window thread, which
// applies them to the running message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_runtime {

enum class AgentEventKind {
    started,
    completed,
    failed,
    aborted,
    thinking,
    message_delta,
    tool_started,
    tool_finished,
    file_changed,
    permission_requested,
    permission_resolved,
    // Any other type an agent names: kept by its text (`AgentEvent::type`).
    other,
};

// "agent.started", "agent.message.delta", "tool.started", ...; "" for `other`.
std::string_view event_type_name(AgentEventKind kind);
// The kind of an event type text; `other` for a text outside the vocabulary.
AgentEventKind event_kind_of(std::string_view type);

struct AgentEvent {
    AgentEventKind kind = AgentEventKind::other;
    // The type text of an `other` event (empty for the known kinds).
    std::string other_type;
    // The new answer text (message_delta) or thinking text (thinking).
    std::string delta;
    // A message delta that begins the final answer: the live thinking is hidden.
    bool final_answer_started = false;
    // What the agent said besides, as it said it.
    pavo_base::Dict payload;
    // The run's token count, on the event that ends it (when the agent told it).
    std::optional<std::int64_t> tokens_used;

    static AgentEvent of(AgentEventKind kind, pavo_base::Dict payload = {});
    static AgentEvent message(std::string text, bool final_answer_started = false);
    static AgentEvent thought(std::string text);
    // An event from a type text and a payload as the older callers write them
    // (a payload that is no dict becomes {"detail": its text}).
    static AgentEvent from_wire(std::string_view type, const pavo_base::Value& payload);

    // The type text the event rows are written under.
    std::string type() const;
    bool terminal() const;
    // The payload with `delta` and `final_answer_started` put back, for the rows.
    pavo_base::Dict row_payload() const;
};

} // namespace pavo_runtime
