// The road of a turn's events from the agents' threads to the window thread.
//
// Adapters read their agents on threads of their own; the window owns the
// running message it draws. deliver() only queues a typed event for the
// message's identity (under the road's own small lock; the state is the
// window's alone) and asks the window for one run of the queue; the window
// thread then looks the message up in its conversation and applies the
// queued events in the order they were delivered: resent answer text
// removed, the event rows written, the answer and thinking text grown. Steps queued with
// then() run on the window thread in the same order, after every event
// delivered before them: a turn's end follows its last delta.
//
// Each event that changed its message posts one redraw request of that
// message to the window (MessageChange::stream); the road merges, delays and
// counts none: the view that draws it paces its own drawing (the widget chat
// page per row, the web page by the page's acknowledgements). Work the window
// can no longer take (it is gone) is dropped, never run on the delivering
// thread. Events of a conversation or a message that was deleted meanwhile
// change nothing.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_event.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_runtime/core/window_edit.h"
#include "pavo_state/refs.h"

namespace pavo_runtime {

class AgentWindow;
class ConversationApp;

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
    // Any thread: queues `step` behind the events delivered so far.
    void then(std::function<void()> step);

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
    struct Item {
        RunningMessage message; // none for a step or an edit of the state
        AgentEvent event;
        std::function<void()> step;
        std::optional<WindowEdit> edit;
    };
    void enqueue(Item item);
    void run_queue();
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

} // namespace pavo_runtime
