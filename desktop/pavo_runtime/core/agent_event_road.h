// The road of a turn's events from the agents' threads to the window thread.
//
// Adapters read their agents on threads of their own; the window owns the
// running message it draws and the state it keeps. Three typed things travel
// the road, each queued under the road's own small lock (the state is the
// window's alone), and one run of the queue is asked of the window for them:
//
//   deliver(message, AgentEvent)  an agent's event for a running message: the
//                                 window thread looks the message up in its
//                                 conversation and applies it (resent answer
//                                 text removed, the event rows written, the
//                                 answer and thinking text grown);
//   learn(WindowEdit)             what a worker learned that the state keeps
//                                 (window_edit.h), written by apply_window_edit;
//   end_turn(TurnEnded)           a composer turn's end (turn_outcome.h), handed
//                                 to the window (AgentWindow::turn_ended), which
//                                 completes the turn it keeps under that run.
//
// The window thread takes them in the order they were queued, whatever the
// threads that queued them: what a worker queues after an event is taken
// after it, so a turn's end follows its last delta. No step of the window's
// crosses: the worker hands typed values, and the window's own code acts on
// them (an agent's session change too: its steps are plain values,
// session_edit.h).
//
// Each event that changed its message posts one redraw request of that
// message to the window (MessageChange::stream); the road merges, delays and
// counts none: the view that draws it paces its own drawing (the widget chat
// page per row, the web page by the page's acknowledgements). Work the window
// can no longer take (it is gone, or the road was stopped) is dropped, never
// run on the queueing thread. Events of a conversation or a message that was
// deleted meanwhile change nothing. An event or an edit that fails on the
// window thread is dropped without a line (what it wrote before the error
// stays); a turn's end whose completion fails hands that error to the window
// thread's own error handling. Either way the items behind it are taken.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_event.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_runtime/core/turn_outcome.h"
#include "pavo_runtime/core/window_edit.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

class AgentWindow;
class ConversationApp;

// Repeats of answer text shorter than this are never removed.
inline constexpr std::size_t MIN_DELTA_OVERLAP = 8;

class AgentEventRoad : public std::enable_shared_from_this<AgentEventRoad> {
public:
    AgentEventRoad(ConversationApp& app, AgentWindow& window);
    ~AgentEventRoad();
    AgentEventRoad(const AgentEventRoad&) = delete;
    AgentEventRoad& operator=(const AgentEventRoad&) = delete;

    // Any thread: queues `event` for the running message `message`.
    void deliver(const RunningMessage& message, AgentEvent event);
    // Any thread: queues what a worker learned for the window's state
    // (window_edit.h), written behind the events delivered so far.
    void learn(WindowEdit edit);
    // Any thread: queues a composer turn's end behind the events delivered so
    // far; the window thread hands it to the window (AgentWindow::turn_ended).
    void end_turn(TurnEnded end);

    // Window thread: applies one event to the live segment of `message` now.
    void apply(const pavo_state::MessageRef& message, const AgentEvent& event);
    // Window thread: the same for the message `message` names, when it is
    // still in its conversation.
    void apply(const RunningMessage& message, const AgentEvent& event);
    // The part of `delta` that is not a resend of accepted text; records it.
    static std::string deduplicate_message_delta(pavo_state::MessageRef message, std::string_view delta);

    // No more events applied nor redraws asked for; the queue is dropped.
    void stop();

private:
    // An agent's event for its running message.
    struct Delivery {
        RunningMessage message;
        AgentEvent event;
    };
    using Item = std::variant<Delivery, WindowEdit, TurnEnded>;
    void enqueue(Item item);
    void run_queue();
    // Window thread: one item of the queue taken (its event moves on).
    void take(Item& item);
    // Window thread: a delivered event, the window's own copy, applied to the
    // live segment of the message it names; its texts move into the message.
    void apply_delivered(const RunningMessage& running, AgentEvent& event);
    // An agent's common event (no runner edit) on the live segment `target`
    // of `message`.
    void apply_agent_event(const pavo_state::MessageRef& message, pavo_state::MessageRef target,
                           const AgentEvent& event);
    bool conversation_gone(const pavo_state::MessageRef& message);
    // One redraw of `message` posted to the window (window thread).
    void request_redraw(const pavo_state::MessageRef& message);

    ConversationApp& app_;
    AgentWindow& window_;
    std::mutex mutex_;
    std::deque<Item> queue_;
    bool scheduled_ = false; // a run of the queue is posted and has not begun
    bool stopped_ = false;
};

} // namespace pavo_runtime::core
