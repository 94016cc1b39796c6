// AgentRuntimeManager: one turn on the current adapter, the relay of its events
// into the running message (with resent text removed), abort and steering.
#include "pavo_runtime/core/agent_runtime_manager.h"

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/agent_runtime_parts.h"
#include "pavo_runtime/core/refresh_pacer.h"
#include "pavo_runtime/core/runtime_log.h"

namespace pavo_runtime {

using manager_parts::model_in_state;
using manager_parts::trimmed;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::truthy;
using pavo_base::Value;

namespace {

// Appends to a text member in place (the answer grows to hundreds of kilobytes).
void append_text(Dict& message, std::string_view key, std::string_view tail) {
    Value& slot = message[key];
    std::string text;
    if (slot.is_string()) {
        text = std::move(const_cast<std::string&>(slot.as_string()));
    } else {
        text = pavo_base::text_form(slot);
    }
    text.append(tail);
    slot = Value(std::move(text));
}

std::string root_of(const Dict& message) {
    std::string root = pavo_base::text_form(message.get("root_run_id"));
    if (root.empty()) root = pavo_base::text_form(message.get("run_id"));
    return root;
}

// Whether `text` holds at least `n` code points, without counting all of it.
bool at_least_code_points(std::string_view text, std::size_t n) {
    if (text.size() < n) return false;
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80 && ++count >= n) return true;
    }
    return false;
}

} // namespace

// ---- turns ----

AgentResult AgentRuntimeManager::send_message(const std::string& conversation_id, const std::string& prompt,
                                              const Value& event_message) {
    const auto scope = scope_for(app_);
    if (switching() || window_.agent_switching.load()) return {false, "Agent 正在切换，请稍候。", ""};
    auto adapter = current_provider();
    const std::string agent_id(adapter->agent_id());
    const std::string display(adapter->display_name());
    adapter->assign_model(model_in_state(app_));
    Value requested_raw;
    {
        AppStateLock lock;
        Dict state = app_.app_state();
        requested_raw = state.get("requested_reasoning_level");
        if (!truthy(requested_raw)) requested_raw = state.get("thinking_depth");
    }
    const std::string requested = ReasoningPolicy::normalize_requested(requested_raw);
    auto config = std::make_shared<const EffectiveReasoningConfig>(
        ReasoningPolicy::resolve(adapter->model(), DEFAULT_CHANNEL, agent_id, Value(requested)));
    adapter->apply_reasoning(config);
    Dict message;
    const bool has_message = event_message.is_dict();
    if (has_message) {
        message = event_message.as_dict();
        AppStateLock lock;
        message.set("agent_name", display);
        message.set("reasoning_diagnostic", config->diagnostic());
        message.set("requested_reasoning_level", config->requested_level);
        message.set("effective_reasoning_level", config->effective_level ? Value(*config->effective_level) : Value());
        Value& debug = message["debug_events"];
        if (!debug.is_list()) debug = List();
        Dict entry{{"type", "reasoning.resolved"}};
        for (const auto& [k, v] : config->diagnostic()) entry.set(k, v);
        debug.as_list().push_back(entry);
    }
    std::pair<bool, std::string> started{true, ""};
    if (agent_id == "codex") {
        if (!adapter->health_check()) started = adapter->start();
    } else {
        started = adapter->start();
    }
    if (!started.first) return {false, started.second.empty() ? display + " 启动失败。" : started.second, ""};

    auto self = shared_from_this();
    AgentEventCallback callback = [self, event_message](std::string_view type, const Value& payload) {
        self->emit(event_message, type, payload);
    };

    std::string provider_prompt = prompt;
    Value skills;
    if (has_message) {
        AppStateLock lock;
        skills = message.get("transient_skills");
    }
    // The user's selected skills and the turn's own go into the prompt of
    // every agent but Codex, which mounts them on its own send path; with
    // neither, the prompt comes back as it was.
    if (agent_id != "codex" && services_.enhance_prompt) {
        auto [text, names] = services_.enhance_prompt(prompt, skills);
        provider_prompt = std::move(text);
        if (has_message && !names.empty()) {
            List list;
            for (auto& n : names) list.push_back(n);
            AppStateLock lock;
            message.set("mounted_skill_names", list);
        }
    }
    Dict session;
    try {
        session = active_session(app_);
    } catch (...) {
        session = Dict();
    }
    std::string native_session_id;
    try {
        native_session_id = trimmed(adapter->create_or_restore_session(conversation_id));
    } catch (const std::exception& e) {
        return {false, display + " 会话创建或恢复失败：" + e.what(), ""};
    }
    Dict record = session_record(app_, Value(conversation_id), agent_id);
    Dict cursors;
    std::string cursor;
    std::string before_message_id;
    {
        AppStateLock lock;
        Value& slot = record["shared_sync_cursors"];
        if (!slot.is_dict()) slot = Dict();
        cursors = slot.as_dict();
        if (!native_session_id.empty()) cursor = pavo_base::text_form(cursors.get(native_session_id));
        if (has_message) before_message_id = pavo_base::text_form(message.get("message_id"));
    }
    const HandoffPrompt handoff = build_agent_handoff_prompt(app_, provider_prompt, cursor, before_message_id);
    if (has_message) {
        AppStateLock lock;
        message.set("native_session_id", native_session_id);
        message.set("handoff_message_count", static_cast<std::int64_t>(handoff.count));
    }
    AgentResult result = adapter->send_message(conversation_id, handoff.text, event_message, callback);
    if (result.ok && !session.empty()) {
        {
            AppStateLock lock;
            session.set("context_last_successful_agent_id", agent_id);
            const std::string actual =
                trimmed(has_message ? pavo_base::text_form(message.get("native_session_id")) : native_session_id);
            const std::string current = has_message ? trimmed(pavo_base::text_form(message.get("message_id"))) : "";
            if (!actual.empty() && !current.empty()) cursors.set(actual, current);
        }
        persist_app_state(app_);
    }
    return result;
}

Value AgentRuntimeManager::run_event_target(const Value& message_value) {
    const Dict* message = message_value.if_dict();
    if (!message) return message_value;
    const std::string root = root_of(*message);
    if (root.empty()) return message_value;
    const std::string conversation_id = pavo_base::text_form(message->get("conversation_id"));
    AppStateLock lock;
    const Value sessions = app_.app_state().get("sessions");
    const List* list = sessions.if_list();
    if (!list) return message_value;
    const Dict* session = nullptr;
    for (const Value& s : *list) {
        const Dict* d = s.if_dict();
        if (d && pavo_base::text_form(d->get("id")) == conversation_id) {
            session = d;
            break;
        }
        if (!d && pavo_base::text_form(s.get("id")) == conversation_id) return message_value;
    }
    if (!session) return message_value;
    const Value messages_value = session->get("messages");
    const List* messages = messages_value.if_list();
    if (!messages) return message_value;
    const auto& items = messages->items();
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            const Dict* m = it->if_dict();
            if (!m || pavo_base::text_form(m->get("role")) != "assistant") continue;
            if (root_of(*m) != root) continue;
            if (pass == 0 && !truthy(m->get("_running"))) continue;
            return *it;
        }
    }
    return message_value;
}

std::string AgentRuntimeManager::deduplicate_message_delta(Dict& message, std::string_view delta) {
    const std::string incoming(delta);
    if (incoming.empty()) return {};
    Value* stream = message.find("_agent_message_stream_text");
    std::string fallback;
    std::string_view emitted;
    if (stream && stream->is_string() && !stream->as_string().empty()) {
        emitted = stream->as_string();
    } else {
        fallback = pavo_base::text_form(message.get("content"));
        emitted = fallback;
    }
    if (emitted.empty()) {
        message.set("_agent_message_stream_text", incoming);
        return incoming;
    }
    // Only true resends are dropped: the whole answer so far sent again in front
    // of new text (a cumulative value), or text overlapping the end of what was
    // accepted (a replayed last sentence). A chunk that merely repeats an earlier passage (a code
    // line written twice) is new text and passes whole.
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
        if (stream && stream->is_string() && !stream->as_string().empty()) {
            append_text(message, "_agent_message_stream_text", kept);
        } else {
            message.set("_agent_message_stream_text", fallback + kept);
        }
    }
    return kept;
}

void AgentRuntimeManager::emit(const Value& message_value, std::string_view event_type_in, const Value& payload_in) {
    if (!message_value.is_dict()) return;
    Dict target;
    {
        AppStateLock lock;
        Value resolved = run_event_target(message_value);
        target = resolved.as_dict();
        const std::string event_type(event_type_in);
        Value payload = payload_in;
        if (!payload.is_dict()) payload = Dict{{"detail", pavo_base::text_form(payload_in)}};
        std::string delta = pavo_base::text_form(payload.get("delta"));
        if (event_type == agent_events::MESSAGE_DELTA && !delta.empty()) {
            delta = deduplicate_message_delta(target, delta);
            if (delta.empty()) return;
            Dict copy;
            for (const auto& [k, v] : payload.as_dict()) copy.set(k, v);
            copy.set("delta", delta);
            payload = copy;
        }
        codex_event_stream::adapt_optional_event(target, event_type, payload);
        if (event_type == agent_events::MESSAGE_DELTA && !delta.empty()) {
            append_text(target, "content", delta);
            if (truthy(payload.get("final_answer_started"))) target.set("hide_live_thinking", true);
        } else if (event_type == agent_events::THINKING && !delta.empty()) {
            append_text(target, "thinking", delta);
            append_text(target, "execution_log", delta);
            target.set("run_log", target.get("execution_log"));
        }
    }
    event_refresh(target);
}

void AgentRuntimeManager::event_refresh(const Dict& message) {
    std::string run_id;
    {
        AppStateLock lock;
        run_id = pavo_base::text_form(message.get("run_id"));
    }
    if (!run_id.empty()) pacer_->request(run_id, message);
}

bool AgentRuntimeManager::abort_current() {
    const auto scope = scope_for(app_);
    if (!app_.conversation_root()) {
        std::string active;
        {
            AppStateLock lock;
            active = pavo_base::text_form(app_.app_state().get("active_session_id"));
        }
        if (auto child = conversation_manager(active)) return child->abort_current();
    }
    app_.turn().pause_requested = true;
    bool cancelled_media = false;
    try {
        std::string run_id;
        bool found = false;
        {
            AppStateLock lock;
            Dict session = app_.session();
            const Value messages = session.get("messages");
            if (const List* list = messages.if_list()) {
                for (auto it = list->items().rbegin(); it != list->items().rend(); ++it) {
                    const Dict* m = it->if_dict();
                    if (m && truthy(m->get("_running"))) {
                        run_id = pavo_base::text_form(m->get("run_id"));
                        found = true;
                        break;
                    }
                }
            }
        }
        if (found && !run_id.empty() && services_.cancel_media_tasks)
            cancelled_media = services_.cancel_media_tasks(run_id);
    } catch (const std::exception& caught) {
        pavo_runtime::runtime_log_failure("media tasks of the stopped turn not cancelled", caught);
    }
    try {
        if (services_.abort_music && services_.abort_music()) return true;
    } catch (const std::exception& caught) {
        pavo_runtime::runtime_log_failure("music generation not aborted", caught);
    }
    try {
        if (services_.abort_media && services_.abort_media()) return true;
    } catch (const std::exception& caught) {
        pavo_runtime::runtime_log_failure("media generation not aborted", caught);
    }
    const TurnMembers::Running running = app_.turn().running();
    std::string conversation_id = running.conversation_id;
    std::string provider_id = running.provider_id;
    if (conversation_id.empty()) {
        AppStateLock lock;
        conversation_id = pavo_base::text_form(app_.app_state().get("active_session_id"));
    }
    if (provider_id.empty()) provider_id = current_agent();
    auto adapter = provider(provider_id);
    if (!adapter) adapter = provider(current_agent());
    if (!adapter) return cancelled_media;
    // The adapter's abort may wait for its agent or process tree: a worker runs it.
    start_worker([adapter, conversation_id] { adapter->abort(conversation_id); });
    return true;
}

void AgentRuntimeManager::steer_running_turn(const std::string& conversation_id, const std::string& prompt) {
    const auto [running_conversation, running_agent] = app_.turn().running();
    if (running_conversation.empty() || running_conversation != conversation_id) {
        toast("当前打开的会话没有正在运行的任务。");
        return;
    }
    auto adapter = provider(running_agent);
    if (!adapter) {
        toast("当前 Agent 无法接收补充消息。");
        return;
    }
    Dict steering = new_message("user", prompt, conversation_id);
    Dict live;
    Dict continuation;
    {
        AppStateLock lock;
        Dict session = app_.session();
        Value& messages_slot = session["messages"];
        if (!messages_slot.is_list()) messages_slot = List();
        List messages = messages_slot.as_list();
        bool has_live = false;
        for (auto it = messages.items().rbegin(); it != messages.items().rend(); ++it) {
            if (const Dict* m = it->if_dict(); m && truthy(m->get("_running"))) {
                live = *m;
                has_live = true;
                break;
            }
        }
        steering.set("steered", true);
        steering.set("steer_pending", true);
        messages.push_back(steering);
        std::string root = has_live ? root_of(live) : std::string();
        if (root.empty()) root = codex_event_stream::new_uuid4();
        auto pick = [&](std::string_view key, Value fallback) {
            const Value v = has_live ? live.get(key) : Value();
            return truthy(v) ? v : fallback;
        };
        continuation = new_message("assistant", "", conversation_id);
        continuation.set("_running", true);
        continuation.set("_transient_run_segment", true);
        continuation.set("run_id", codex_event_stream::new_uuid4());
        continuation.set("root_run_id", root);
        continuation.set("agent_id", pick("agent_id", running_agent));
        continuation.set("agent_name", pick("agent_name", std::string(adapter->display_name())));
        continuation.set("model_id", pick("model_id", app_.app_state().get("active_model")));
        continuation.set("agent_event_open", true);
        continuation.set("agent_events", List());
        continuation.set("codex_events", List());
        for (const char* key : {"execution_log", "run_log", "raw_output", "task_analysis", "thinking"})
            continuation.set(key, "");
        for (const char* key : {"access_mode", "change_approved", "response_language"})
            continuation.set(key, has_live ? live.get(key) : Value());
        if (has_live) {
            live.set("_running", false);
            live.set("agent_event_open", false);
            for (const char* key : {"agent_events", "codex_events"}) {
                Value rows = live.get(key);
                List* list = rows.if_list();
                if (!list) continue;
                for (Value& row : *list) {
                    Dict* d = row.if_dict();
                    if (!d) continue;
                    const std::string status = pavo_base::text_form(d->get("status"));
                    if (status == "canceled" || status == "completed" || status == "failed" || status == "cancelled")
                        continue;
                    d->set("status", "completed");
                    d->set("updatedAt", codex_event_stream::epoch_seconds());
                }
            }
            live.set("event_collapsed", false);
            live.set("_transient_run_segment", false);
            live.set("_preserve_run_segment", true);
            live.set("_completed_run_segment", true);
            live.set("_continuation_message_id", continuation.get("message_id"));
        }
        messages.push_back(continuation);
        session.set("updated_at", codex_event_stream::epoch_seconds());
    }
    try {
        app_.save_state();
        if (!live.empty()) app_.view().message_changed(live, MessageChange::content);
        app_.view().message_added(steering);
        app_.view().message_added(continuation);
    } catch (...) {
        tell_list_changed(app_.view());
    }
    start_worker([this, adapter, conversation_id, prompt, steering] {
        AgentResult result;
        result = adapter->steer(conversation_id, prompt);
        ConversationApp* app = &app_;
        auto self = shared_from_this();
        safe_after([self, app, steering, result] {
            std::string error;
            {
                AppStateLock lock;
                Dict m = steering;
                m.set("steer_pending", false);
                m.set("steer_failed", !result.ok);
                if (!result.ok) {
                    error = result.content.empty() ? "补充消息发送失败。" : result.content;
                    m.set("steer_error", error);
                }
            }
            if (!error.empty()) self->toast(error);
            persist_app_state(*app);
        });
    });
}

std::tuple<bool, std::string, std::string> AgentRuntimeManager::run_current_agent(const std::string& prompt,
                                                                                  const Value& event_message) {
    std::string conversation_id;
    {
        AppStateLock lock;
        conversation_id = pavo_base::text_form(app_.app_state().get("active_session_id"));
    }
    const Value message = truthy(event_message) ? event_message : Value(Dict());
    AgentResult r = send_message(conversation_id, prompt, message);
    return {r.ok, r.content, r.run_log};
}

} // namespace pavo_runtime
