#include "pavo_runtime/core/agent_event_road.h"

#include <exception>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_state/refs.h"
#include "pavo_runtime/core/overloaded.h"

namespace pavo_runtime::core {

using pavo_base::Value;

namespace {

// Whether `text` holds at least `n` code points, without counting all of it.
bool at_least_code_points(std::string_view text, std::size_t n) {
    if (text.size() < n) return false;
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80 && ++count >= n) return true;
    }
    return false;
}

// The run's token count on the message: as text, the form the stored
// conversations hold it in (Codex's log figure as printed, an agent's number
// as its digits).
void record_tokens(pavo_state::MessageRef m, const std::string& figure) {
    message_model::set_token_count(std::move(m), figure);
}

// The turn's end on its message, after its answer: its tokens, and every
// running item closed with the turn's status.
void complete_turn(pavo_state::MessageRef m, const ThreadCompleted& e) {
    if (e.tokens) record_tokens(m, std::to_string(*e.tokens));
    codex_event_stream::complete_running(m, e.status == "failed" ? "failed" : "completed");
}

// A runner's own change of the live segment (the window thread). An event
// the road delivered (`Event` not const) is the window's own copy: its item
// and its answer move into the message, so a finished long answer is held
// once, not once more for each step of its way.
template <class Event>
void apply_runner_edit(pavo_state::MessageRef m, Event& event) {
    using pavo_state::Message;
    namespace events = codex_event_stream;
    if (event.kind == AgentEventKind::thread_usage_cleared) {
        // A new count is on its way: the figure of an earlier answer is no longer this one's.
        message_model::erase_token_count(m);
        return;
    }
    std::visit(Overloaded{
                   [](const std::monostate&) {},
                   [&](const RunPrepared& e) {
                       m.set(&Message::effective_model_id, e.model);
                       m.set(&Message::thinking, e.analysis);
                       m.ensure_rows(&Message::agent_events);
                       if (!m.flag(&Message::execution_log)) m.set(&Message::execution_log, "");
                   },
                   [&](const RunStarted& e) { m.set(&Message::_codex_run_started_at, e.at); },
                   [&](const RunLog& e) {
                       if (!e.tokens.empty()) record_tokens(m, e.tokens);
                       m.set(&Message::execution_log, e.display);
                       // Output that only grew is appended to the text held: a
                       // long log is not copied whole on every update.
                       const std::string* held = m.string(&Message::raw_output);
                       if (held && e.raw.size() >= held->size() && e.raw.compare(0, held->size(), *held) == 0)
                           m.append_text(&Message::raw_output, std::string_view(e.raw).substr(held->size()));
                       else m.set(&Message::raw_output, e.raw);
                       if (e.live) m.set(&Message::agent_event_open, m.flag(&Message::_running));
                   },
                   [&](ThreadItem& e) { events::upsert_own(m, std::move(e.item), e.status, e.method); },
                   [&](const ThreadItem& e) { events::upsert(m, Value(e.item), e.status, e.method); },
                   [&](const ThreadItemDelta& e) {
                       // The agent names the field that grows ("text", "aggregatedOutput", ...).
                       events::append_delta(m, e.item_id, e.item_type, e.delta, e.field);
                   },
                   [&](ThreadCompleted& e) {
                       if (e.content) m.set(&Message::content, std::move(*e.content));
                       complete_turn(m, e);
                   },
                   [&](const ThreadCompleted& e) {
                       if (e.content) m.set(&Message::content, *e.content);
                       complete_turn(m, e);
                   },
                   [&](const RunClosed& e) { events::complete_running(m, e.status); },
                   [&](const SessionBound& e) {
                       if (!e.native_session_id.empty()) m.set(&Message::native_session_id, e.native_session_id);
                       if (!e.codex_session_id.empty()) m.set(&Message::codex_session_id, e.codex_session_id);
                       if (!e.codex_session_file.empty()) m.set(&Message::codex_session_file, e.codex_session_file);
                   },
                   [&](const ReasoningResolved& e) { m.set(&Message::effective_reasoning_config, e.config); },
                   [&](const ActivityRowAdded& e) {
                       auto rows = m.ensure_rows(&Message::agent_events);
                       if (e.close_previous) event_close_running(rows, "done");
                       rows.append(pavo_state::ActivityRowRef::own(e.row));
                       m.set(&Message::agent_event_open, true);
                   },
               },
               event.edit);
}

} // namespace

AgentEventRoad::AgentEventRoad(ConversationApp& app, AgentWindow& window) : app_(app), window_(window) {}

AgentEventRoad::~AgentEventRoad() = default;

void AgentEventRoad::deliver(const RunningMessage& message, AgentEvent event) {
    if (!message) return; // an event for no message lands nowhere
    // The window gets its own copy of the records: the agent's thread goes on
    // with its own (the event's open values are values already).
    if (auto* reasoning = std::get_if<ReasoningResolved>(&event.edit))
        reasoning->config = pavo_state::copy_apart(reasoning->config);
    else if (auto* row = std::get_if<ActivityRowAdded>(&event.edit)) row->row = pavo_state::copy_apart(row->row);
    enqueue(Delivery{message, std::move(event)});
}

void AgentEventRoad::learn(WindowEdit edit) {
    enqueue(std::move(edit));
}

void AgentEventRoad::end_turn(TurnEnded end) {
    enqueue(std::move(end));
}

void AgentEventRoad::enqueue(Item item) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        queue_.push_back(std::move(item));
        if (scheduled_) return; // the posted run takes this item too
        scheduled_ = true;
    }
    std::weak_ptr<AgentEventRoad> weak = weak_from_this();
    const bool posted = window_.post([weak] {
        if (auto road = weak.lock()) road->run_queue();
    });
    if (!posted) {
        // The window is gone: nothing will draw these, and nothing may apply
        // them on this thread.
        std::lock_guard lock(mutex_);
        queue_.clear();
        scheduled_ = false;
    }
}

void AgentEventRoad::run_queue() {
    std::deque<Item> items;
    {
        std::lock_guard lock(mutex_);
        items.swap(queue_);
        // What arrives from here on is posted anew and runs after this run.
        scheduled_ = false;
    }
    for (Item& item : items) take(item);
}

void AgentEventRoad::take(Item& item) {
    try {
        std::visit(Overloaded{
                       [&](Delivery& d) { apply_delivered(d.message, d.event); },
                       [&](const WindowEdit& edit) { apply_window_edit(app_, edit); },
                       [&](const TurnEnded& end) { window_.turn_ended(end); },
                   },
                   item);
    } catch (const std::exception& caught) {
        if (std::holds_alternative<TurnEnded>(item)) {
            // A turn's completion that failed (after its clean-up) reaches the
            // window thread's own error handling, as a step of the window's
            // would; the items queued behind it are still taken.
            window_.post([error = std::current_exception()] { std::rethrow_exception(error); });
            return;
        }
        pavo_base::drop_error(caught, "an event or a state edit that fails is not logged: what it wrote before the "
                                      "error stays, and the next one is taken");
    }
}

bool AgentEventRoad::conversation_gone(const pavo_state::MessageRef& message) {
    const std::string conversation_id = message.text(&pavo_state::Message::conversation_id);
    if (conversation_id.empty()) return false;
    const auto sessions = app_.app_state().rows(&pavo_state::AccountState::sessions);
    return sessions.present() && !sessions.find(&pavo_state::Conversation::id, conversation_id);
}

std::string AgentEventRoad::deduplicate_message_delta(pavo_state::MessageRef message, std::string_view delta) {
    const std::string incoming(delta);
    if (incoming.empty()) return {};
    using pavo_state::Message;
    const std::string* stream = message.string(&Message::_agent_message_stream_text);
    const bool streamed = stream && !stream->empty();
    std::string fallback;
    std::string_view emitted;
    if (streamed) {
        emitted = *stream;
    } else {
        fallback = message.text(&Message::content);
        emitted = fallback;
    }
    if (emitted.empty()) {
        message.set(&Message::_agent_message_stream_text, incoming);
        return incoming;
    }
    // Only true resends are dropped: the whole answer so far sent again in front
    // of new text (a cumulative value), or text overlapping the end of what was
    // accepted (a replayed last sentence). A chunk that merely repeats an earlier
    // passage (a code line written twice) is new text and passes whole.
    std::string kept;
    if (at_least_code_points(emitted, MIN_DELTA_OVERLAP) && incoming.size() >= emitted.size() &&
        std::string_view(incoming).starts_with(emitted)) {
        kept = incoming.substr(emitted.size());
    } else {
        // Code-point boundaries of the incoming text, so prefixes never split a character.
        std::vector<std::size_t> ends;
        for (std::size_t pos = 0; pos < incoming.size();) {
            pavo_base::decode_utf8(incoming, pos);
            ends.push_back(pos);
        }
        std::size_t overlap_bytes = 0;
        for (std::size_t size = ends.size(); size >= MIN_DELTA_OVERLAP; --size) {
            const std::string_view prefix(incoming.data(), ends[size - 1]);
            if (emitted.ends_with(prefix)) {
                overlap_bytes = prefix.size();
                break;
            }
        }
        kept = incoming.substr(overlap_bytes);
    }
    if (!kept.empty()) {
        if (streamed) message.append_text(&Message::_agent_message_stream_text, kept);
        else message.set(&Message::_agent_message_stream_text, fallback + kept);
    }
    return kept;
}

void AgentEventRoad::apply(const pavo_state::MessageRef& message, const AgentEvent& event_in) {
    if (!message || conversation_gone(message)) return;
    // The window owns the message: the events change its live segment in
    // place (its live segment found among the conversation's messages).
    pavo_state::MessageRef target = resolve_live_run_message(app_, message);
    if (event_in.runner_edit()) {
        apply_runner_edit(target, event_in);
        request_redraw(target);
        return;
    }
    apply_agent_event(message, target, event_in);
}

void AgentEventRoad::apply_delivered(const RunningMessage& running, AgentEvent& event) {
    const pavo_state::MessageRef message = find_running_message(app_, running);
    if (!message || conversation_gone(message)) return;
    pavo_state::MessageRef target = resolve_live_run_message(app_, message);
    if (!event.runner_edit()) return apply_agent_event(message, target, event);
    // The road's copy of the event is the window's alone: it moves on.
    apply_runner_edit(target, event);
    request_redraw(target);
}

void AgentEventRoad::apply_agent_event(const pavo_state::MessageRef& message, pavo_state::MessageRef target,
                                       const AgentEvent& event_in) {
    using pavo_state::Message;
    AgentEvent event = event_in;
    if (event.kind == AgentEventKind::message_delta && !event.delta.empty()) {
        event.delta = deduplicate_message_delta(target, event.delta);
        if (event.delta.empty()) return;
    }
    codex_event_stream::adapt_optional_event(target, event.type(), Value(event.row_payload()));
    if (event.kind == AgentEventKind::message_delta && !event.delta.empty()) {
        target.append_text(&Message::content, event.delta);
        if (event.final_answer_started) target.set(&Message::hide_live_thinking, true);
    } else if (event.kind == AgentEventKind::thinking && !event.delta.empty()) {
        target.append_text(&Message::thinking, event.delta);
        target.append_text(&Message::execution_log, event.delta);
    }
    if (event.tokens_used) {
        // The count belongs to the turn's first answer, which the completion reads.
        record_tokens(message, std::to_string(*event.tokens_used));
    }
    request_redraw(target);
}

void AgentEventRoad::request_redraw(const pavo_state::MessageRef& message) {
    if (message.text(&pavo_state::Message::run_id).empty()) return;
    // Posted, not drawn here: the events of one run of the queue are all
    // written before the first of their redraws runs.
    std::weak_ptr<AgentEventRoad> weak = weak_from_this();
    window_.post([weak, message] {
        auto road = weak.lock();
        if (!road) return;
        {
            std::lock_guard lock(road->mutex_);
            if (road->stopped_) return;
        }
        road->app_.view().message_changed(message, MessageChange::stream);
    });
}

void AgentEventRoad::apply(const RunningMessage& message, const AgentEvent& event) {
    if (const pavo_state::MessageRef found = find_running_message(app_, message)) apply(found, event);
}

void AgentEventRoad::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        queue_.clear();
    }
}

} // namespace pavo_runtime::core
