#include "pavo_runtime/core/agent_turns.h"

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/turn_context.h"
#include "pavo_state/refs.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/core/state_names.h"

namespace pavo_runtime::core {

using pavo_base::Dict;

namespace {

// The newest message of the list that is running, else an empty handle.
MessageRef newest_running(const pavo_state::RefList<Message>& messages) {
    return messages.last_where([](const MessageRef& m) { return m.flag(&Message::_running); });
}

using ReasoningConfigPtr = std::shared_ptr<const EffectiveReasoningConfig>;

// A turn refused before it starts: the agent is being switched, or its own
// start (no switch) is still running, which a second start for this turn
// would race.
std::optional<AgentResult> refusal_while_starting(TurnsHost& host) {
    if (host.switching() || host.window().agent_switching.load())
        return AgentResult{false, "Agent 正在切换，请稍候。", ""};
    if (host.window().agent_starting.load()) return AgentResult{false, std::string(AGENT_STARTING), ""};
    return std::nullopt;
}

// The turn's model and reasoning policy, set on the adapter.
ReasoningConfigPtr resolve_reasoning(AgentProvider& adapter, const TurnContext& context) {
    adapter.assign_model(context.model);
    const std::string requested = ReasoningPolicy::normalize_requested(context.requested_reasoning);
    auto config = std::make_shared<const EffectiveReasoningConfig>(
        ReasoningPolicy::resolve(adapter.model(), DEFAULT_CHANNEL, std::string(adapter.agent_id()), requested));
    adapter.apply_reasoning(config);
    return config;
}

// The running message names the agent and the reasoning level it runs at.
void note_agent_and_reasoning(TurnsHost& host, const RunningMessage& message, const std::string& display,
                              const ReasoningConfigPtr& config) {
    if (message) host.events().learn(AgentNoted{message, display, *config});
}

// The agent started for the turn: Codex only when its health check fails,
// every other agent each time.
std::pair<bool, std::string> start_agent(AgentProvider& adapter, const TurnContext& context) {
    if (adapter.agent_id() == "codex" && adapter.health_check()) return {true, ""};
    return adapter.start(context);
}

// The user's selected skills and the turn's own go into the prompt of every
// agent but Codex, which mounts them on its own send path; with neither, the
// prompt comes back as it was.
std::string mount_skills(TurnsHost& host, const TurnRequest& request, const TurnContext& context,
                         const std::string& agent_id) {
    if (agent_id == "codex" || !host.services().enhance_prompt) return request.prompt;
    auto [text, names] = host.services().enhance_prompt(context, request.prompt, request.skills);
    if (!names.empty() && request.message) host.events().learn(SkillsMounted{request.message, names});
    return std::move(text);
}

// The prompt handed over to the native session: the conversation since the
// last message that session has seen (its cursor), then the turn's text.
HandoffPrompt handoff_since_cursor(const TurnContext& context, const std::string& agent_id,
                                   const std::string& native_session_id, const std::string& provider_prompt) {
    std::string cursor;
    const pavo_state::AgentSessionRef record = context.session_record(agent_id);
    if (const Dict* by_session = record.open(&pavo_state::AgentSession::shared_sync_cursors))
        if (!native_session_id.empty()) cursor = pavo_base::text_form(by_session->get(native_session_id));
    return context.handoff_prompt(provider_prompt, cursor);
}

// The turn on the adapter, its events on the manager's road. What the adapter
// reads of the turn: the request as the turn was started, the session it
// resumes and the policy resolved for it.
AgentResult call_adapter(TurnsHost& host, AgentProvider& adapter, const TurnRequest& request,
                         const std::string& provider_prompt, const std::string& native_session_id,
                         const ReasoningConfigPtr& config) {
    const TurnContextPtr& context = request.context;
    const HandoffPrompt handoff =
        handoff_since_cursor(*context, std::string(adapter.agent_id()), native_session_id, provider_prompt);
    if (request.message)
        host.events().learn(HandedOver{request.message, native_session_id, static_cast<std::int64_t>(handoff.count)});
    TurnRequest adapter_request = request;
    adapter_request.prompt = handoff.text;
    adapter_request.native_session_id = native_session_id;
    adapter_request.reasoning = config;
    adapter_request.context = context;
    auto self = host.shared_host();
    AgentEventCallback callback = [self, message = request.message](AgentEvent event) {
        self->events().deliver(message, std::move(event));
    };
    return adapter.send_message(request.conversation_id, handoff.text, adapter_request, callback);
}

// After an answer, on the window thread: the conversation (when it still
// exists) records the agent that answered and, for the session the agent
// answered in (its own when it named one), the last message that session
// has seen.
void remember_answering_session(TurnsHost& host, const TurnContext& context, const std::string& agent_id,
                                const std::string& native_session_id, const AgentResult& result) {
    std::string actual = pavo_base::trimmed(result.session_id);
    if (actual.empty()) actual = native_session_id;
    host.events().learn(AnsweredBy{context.conversation_id, agent_id, actual, context.message_id});
}

// The running answer that takes the turn on after guidance: a new segment of
// the same run (its root), on the agent and model of the segment it follows
// (`live`, when there is one) and with its access and language.
MessageRef new_continuation(const MessageRef& live, const std::string& conversation_id,
                            const std::string& running_agent, const std::string& display_name,
                            const std::string& active_model) {
    std::string root = live ? message_model::run_root_of(live) : std::string();
    if (root.empty()) root = codex_event_stream::new_uuid4();
    auto pick = [&](std::optional<std::string> Message::*field, const std::string& fallback) {
        const std::string v = live.text(field);
        return v.empty() ? fallback : v;
    };
    // Its fields in the order they are given here (a field's older name
    // beside it, where the key table lists it: "run_log" after the log,
    // "task_analysis" before the reasoning), its identity after them.
    MessageRef next = MessageRef::make();
    next.set(&Message::role, "assistant");
    next.set(&Message::content, "");
    next.set(&Message::ts, codex_event_stream::epoch_seconds());
    next.set(&Message::_running, true);
    next.set(&Message::_transient_run_segment, true);
    next.set(&Message::run_id, codex_event_stream::new_uuid4());
    next.set(&Message::root_run_id, root);
    next.set(&Message::agent_id, pick(&Message::agent_id, running_agent));
    next.set(&Message::agent_name, pick(&Message::agent_name, display_name));
    next.set(&Message::model_id, pick(&Message::model_id, active_model));
    next.set(&Message::agent_event_open, true);
    next.reset_rows(&Message::agent_events);
    next.reset_rows(&Message::codex_events);
    for (auto field : {&Message::execution_log, &Message::raw_output, &Message::thinking}) next.set(field, "");
    if (live) {
        next.copy(&Message::access_mode, live);
        next.copy(&Message::change_approved, live);
        next.copy(&Message::response_language, live);
    }
    message_model::ensure_message_identity(next, conversation_id);
    return next;
}

// The segment that ran until the guidance came: no longer running, its open
// rows completed, kept as a completed segment that names its continuation.
void close_live_segment(MessageRef& live, const MessageRef& next) {
    live.set(&Message::_running, false);
    live.set(&Message::agent_event_open, false);
    for (auto field : {&Message::agent_events, &Message::codex_events}) {
        for (pavo_state::ActivityRowRef row : live.rows(field)) {
            const std::string status = row.text(&ActivityRow::status);
            if (status == "canceled" || status == "completed" || status == "failed" || status == "cancelled") continue;
            row.set(&ActivityRow::status, "completed");
            row.set(&ActivityRow::updatedAt, codex_event_stream::epoch_seconds());
        }
    }
    live.set(&Message::event_collapsed, false);
    live.set(&Message::_transient_run_segment, false);
    live.set(&Message::_preserve_run_segment, true);
    live.set(&Message::_completed_run_segment, true);
    live.set_or_erase(&Message::_continuation_message_id, next.get(&Message::message_id));
}

// The hand-over saved and drawn. It goes on when either fails; the list is
// then drawn again from the state.
void show_hand_over(ConversationApp& app, const MessageRef& live, const MessageRef& steering,
                    const MessageRef& continuation) {
    try {
        app.save_state();
        if (live) app.view().message_changed(live, MessageChange::content);
        app.view().message_added(steering);
        app.view().message_added(continuation);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the whole conversation is drawn again from the state");
        tell_list_changed(app.view());
    }
}

// The guidance sent to the agent on a worker; the window thread then marks
// the guidance message sent or failed (a failure also as a notice).
void send_guidance(TurnsHost& host, const std::shared_ptr<AgentProvider>& adapter, const std::string& conversation_id,
                   const std::string& prompt, const RunningMessage& guidance) {
    const std::string stored = stored_session_id(host.app(), conversation_id, adapter->agent_id());
    host.start_worker([host = &host, adapter, conversation_id, stored, prompt, guidance] {
        AgentResult result;
        try {
            result = adapter->steer_turn(conversation_id, stored, prompt);
        } catch (const std::exception& e) {
            // The guidance did not reach the agent: say so, instead of leaving
            // the message pending for ever.
            result = {false, e.what(), ""};
        }
        ConversationApp* app = &host->app();
        auto self = host->shared_host();
        host->safe_after([self, app, guidance, result] {
            std::string error;
            if (!result.ok) error = result.content.empty() ? "补充消息发送失败。" : result.content;
            // A conversation or message gone meanwhile keeps nothing of it;
            // the notice still says what became of the guidance.
            if (MessageRef m = find_running_message(*app, guidance)) {
                m.set(&Message::steer_pending, false);
                m.set(&Message::steer_failed, !result.ok);
                if (!result.ok) m.set(&Message::steer_error, error);
            }
            if (!error.empty()) self->toast(error);
            persist_app_state(*app);
        });
    });
}

} // namespace

// ---- turns ----

AgentResult AgentTurns::send_message(const TurnRequest& request) {
    if (std::optional<AgentResult> refused = refusal_while_starting(host_)) return *refused;
    auto adapter = host_.current_provider();
    const std::string agent_id(adapter->agent_id());
    const std::string display(adapter->display_name());
    // What the turn reads of the window's state: copied on the window thread
    // when the turn was sent. The adapter gets the same copy with each call.
    const TurnContextPtr context = request.context;
    if (!context) return {false, display + " 启动失败。", "the turn came without its context"};
    const ReasoningConfigPtr config = resolve_reasoning(*adapter, *context);
    note_agent_and_reasoning(host_, request.message, display, config);
    if (auto [ok, error] = start_agent(*adapter, *context); !ok)
        return {false, error.empty() ? display + " 启动失败。" : error, ""};
    const std::string provider_prompt = mount_skills(host_, request, *context, agent_id);
    std::string native_session_id;
    try {
        native_session_id = pavo_base::trimmed(adapter->create_or_restore_session(request.conversation_id, *context));
    } catch (const std::exception& e) {
        return {false, display + " 会话创建或恢复失败：" + e.what(), ""};
    }
    AgentResult result = call_adapter(host_, *adapter, request, provider_prompt, native_session_id, config);
    if (result.ok) remember_answering_session(host_, *context, agent_id, native_session_id, result);
    return result;
}

bool AgentTurns::abort_current() {
    if (!host_.app().conversation_root()) {
        if (auto child = host_.conversation_turns(host_.app().served_conversation_id())) return child->abort_current();
    }
    host_.app().turn().request_stop();
    bool cancelled_media = false;
    try {
        const MessageRef running = newest_running(host_.app().session().rows(&Conversation::messages));
        const std::string run_id = running.text(&Message::run_id);
        if (running && !run_id.empty() && host_.services().cancel_media_tasks)
            cancelled_media = host_.services().cancel_media_tasks(run_id);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "the stop goes on whether the turn's media tasks were cancelled or not");
    }
    try {
        if (host_.services().abort_music && host_.services().abort_music()) return true;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the stop goes on whether the music service took it or not");
    }
    try {
        if (host_.services().abort_media && host_.services().abort_media()) return true;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the stop goes on whether the media service took it or not");
    }
    const TurnMembers::Running running = host_.app().turn().running();
    std::string conversation_id = running.conversation_id;
    std::string provider_id = running.provider_id;
    if (conversation_id.empty()) conversation_id = host_.app().served_conversation_id();
    if (provider_id.empty()) provider_id = host_.current_agent();
    auto adapter = host_.provider(provider_id);
    if (!adapter) adapter = host_.provider(host_.current_agent());
    if (!adapter) return cancelled_media;
    // The adapter's abort may wait for its agent or process tree: a worker runs
    // it, on a copy of what it reads of the state (the agent's session).
    const std::string stored = stored_session_id(host_.app(), conversation_id, adapter->agent_id());
    host_.start_worker([adapter, conversation_id, stored] { adapter->abort_turn(conversation_id, stored); });
    return true;
}

void AgentTurns::steer_running_turn(const std::string& conversation_id, const std::string& prompt) {
    const auto [running_conversation, running_agent] = host_.app().turn().running();
    if (running_conversation.empty() || running_conversation != conversation_id) {
        host_.toast("当前打开的会话没有正在运行的任务。");
        return;
    }
    auto adapter = host_.provider(running_agent);
    if (!adapter) {
        host_.toast("当前 Agent 无法接收补充消息。");
        return;
    }
    MessageRef steering = message_model::new_message("user", prompt, conversation_id);
    MessageRef live;
    MessageRef continuation;
    {
        ConversationRef session = host_.app().session();
        pavo_state::RefList<Message> messages = session.ensure_rows(&Conversation::messages);
        live = newest_running(messages);
        steering.set(&Message::steered, true);
        steering.set(&Message::steer_pending, true);
        messages.append(steering);
        continuation = new_continuation(live, conversation_id, running_agent, std::string(adapter->display_name()),
                                        StateRef(host_.app().app_state()).text(&AccountState::active_model));
        if (live) close_live_segment(live, continuation);
        messages.append(continuation);
        session.set(&Conversation::updated_at, codex_event_stream::epoch_seconds());
    }
    show_hand_over(host_.app(), live, steering, continuation);
    // The worker carries the guidance by its ids alone; the window thread
    // finds the message again when the agent has answered.
    send_guidance(host_, adapter, conversation_id, prompt, running_message_of(steering, conversation_id));
}

std::tuple<bool, std::string, std::string> AgentTurns::run_current_agent(TurnRequest request) {
    if (!request.context) request.context = turn_context_of(host_.app(), "", request.message);
    request.conversation_id = request.context->active_session_id;
    // Every check of the turn is send_message's; this only frames it.
    AgentResult r = send_message(request);
    return {r.ok, r.content, r.run_log};
}

std::tuple<bool, std::string, std::string> AgentTurns::run_current_agent(const std::string& prompt,
                                                                         const MessageRef& message) {
    const std::string conversation_id = host_.app().served_conversation_id();
    const MessageRef running = message && !message.tree().empty() ? message : MessageRef::make();
    TurnRequest request = turn_request_of_message(conversation_id, prompt, running);
    request.user_text = turn_user_text(host_.app(), running, "");
    request.context = turn_context_of(host_.app(), conversation_id, running);
    return run_current_agent(std::move(request));
}

} // namespace pavo_runtime::core
