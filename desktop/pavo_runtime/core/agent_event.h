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
#include <variant>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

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
    // The Codex runner's own changes of the running message, with a typed
    // `edit` (no event row of their own; the window applies them as they are).
    run_prepared,
    run_started,
    run_log,
    thread_item,
    thread_item_delta,
    thread_usage_cleared,
    thread_completed,
    run_closed,
    session_bound,
    reasoning_resolved,
    activity_row,
};

// "agent.started", "agent.message.delta", "tool.started", ...; "" for `other`.
std::string_view event_type_name(AgentEventKind kind);
// The kind of an event type text; `other` for a text outside the vocabulary.
AgentEventKind event_kind_of(std::string_view type);

// The turn's analysis before the agent starts (Codex): the model the turn runs
// on and the analysis text shown as its first thinking.
struct RunPrepared {
    std::string model;
    std::string analysis;
};
// The moment one attempt of a one-shot run started (seconds since the epoch).
struct RunStarted {
    double at = 0;
};
// The run's log: the lines to show and the raw output gathered so far. A live
// log (`live`) keeps the stream open while the message runs; a run's last log
// may bring the token count.
struct RunLog {
    std::string display;
    std::string raw;
    bool live = true;
    std::string tokens;
};
// One thread item as the app-server reported it (started, completed, an error row).
struct ThreadItem {
    pavo_base::Dict item;
    std::string status;
    std::string method;
};
// More text of one field of a thread item.
struct ThreadItemDelta {
    std::string item_id;
    std::string item_type;
    std::string delta;
    std::string field = "text";
};
// The turn's end as the app-server reported it: the status every running item
// takes, the final answer (when the turn completed with one) and its tokens.
struct ThreadCompleted {
    std::string status;
    std::optional<std::string> content;
    std::optional<std::int64_t> tokens;
};
// The status every running thread item takes (the runner's own end of a turn).
struct RunClosed {
    std::string status;
};
// The agent's own session of the turn; empty members are left as they are.
struct SessionBound {
    std::string native_session_id;
    std::string codex_session_id;
    std::string codex_session_file;
};
// The reasoning policy of the turn, as the message records it.
struct ReasoningResolved {
    pavo_state::ReasoningDiagnostic config;
};
// A visible activity row of the message, the newest open one closed first
// when `close_previous`.
struct ActivityRowAdded {
    pavo_state::ActivityRow row; // the record itself: the window makes it the message's
    bool close_previous = true;
};
using RunnerEdit = std::variant<std::monostate, RunPrepared, RunStarted, RunLog, ThreadItem, ThreadItemDelta,
                                ThreadCompleted, RunClosed, SessionBound, ReasoningResolved, ActivityRowAdded>;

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
    // The typed change of a runner kind (run_prepared ... activity_row).
    RunnerEdit edit;

    static AgentEvent of(AgentEventKind kind, pavo_base::Dict payload = {});
    static AgentEvent message(std::string text, bool final_answer_started = false);
    static AgentEvent thought(std::string text);
    // A runner's change; the kind follows the payload's type
    // (thread_usage_cleared has none: `of(AgentEventKind::thread_usage_cleared)`).
    static AgentEvent runner(RunnerEdit edit);
    // An event from a type text and a payload as the older callers write them
    // (a payload that is no dict becomes {"detail": its text}).
    static AgentEvent from_wire(std::string_view type, const pavo_base::Value& payload);

    // The type text the event rows are written under.
    std::string type() const;
    // A runner's own change of the message (no event row, no wire type).
    bool runner_edit() const;
    // The payload with `delta` and `final_answer_started` put back, for the rows.
    pavo_base::Dict row_payload() const;
};

} // namespace pavo_runtime::core
