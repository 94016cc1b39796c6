// What the view of a conversation hears from the runtime: a message added, a
// message changed, the turn's state changed. The window's chat page and
// composer subscribe to the window's ConversationObservers; the runtime layer
// (the manager, the turn workers, every agent adapter) only ever tells its
// ConversationApp's view(), never a widget. All calls come on the UI thread.
#pragma once

#include <algorithm>
#include <vector>

#include "pavo_state/refs.h"

namespace pavo_runtime::core {

// How a message changed.
enum class MessageChange {
    content, // its text or state is final for now (an answer finished): redraw it now
    stream,  // its live event stream moved on: redraw at the view's own pace
    list,    // the conversation's list changed as a whole: bring the view up to date
};

// What changed about the shown conversation's turn and composer.
enum class TurnChange {
    running,        // a turn started or ended (TurnState::running says which)
    send_action,    // the send/pause button may have to change
    composer_files, // the picked files changed
    scroll_to_end,  // a turn was sent: the view moves to the end
};

struct TurnState {
    TurnChange change = TurnChange::send_action;
    bool running = false;
};

class ConversationObserver {
public:
    virtual ~ConversationObserver() = default;
    virtual void message_added(const pavo_state::MessageRef& message) = 0;
    // For MessageChange::list, `message` is empty.
    virtual void message_changed(const pavo_state::MessageRef& message, MessageChange change) = 0;
    virtual void turn_state_changed(const TurnState& state) = 0;
};

// Tells every subscriber, in the order they subscribed. Subscribers outlive
// their subscription (the window's parts unsubscribe nothing: they live as
// long as the window).
class ConversationObservers final : public ConversationObserver {
public:
    void subscribe(ConversationObserver& observer) { observers_.push_back(&observer); }
    void unsubscribe(ConversationObserver& observer) { std::erase(observers_, &observer); }

    void message_added(const pavo_state::MessageRef& message) override {
        for (ConversationObserver* o : observers_) o->message_added(message);
    }
    void message_changed(const pavo_state::MessageRef& message, MessageChange change) override {
        for (ConversationObserver* o : observers_) o->message_changed(message, change);
    }
    void turn_state_changed(const TurnState& state) override {
        for (ConversationObserver* o : observers_) o->turn_state_changed(state);
    }

private:
    std::vector<ConversationObserver*> observers_;
};

// Shorthands the runtime layer uses.
inline void tell_running(ConversationObserver& view, bool running) {
    view.turn_state_changed({TurnChange::running, running});
}
inline void tell(ConversationObserver& view, TurnChange change) {
    view.turn_state_changed({change, false});
}
inline void tell_list_changed(ConversationObserver& view) {
    view.message_changed({}, MessageChange::list);
}

} // namespace pavo_runtime::core
