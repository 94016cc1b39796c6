// OpenCode sessions, their message snapshots and the turn.
#include "pavo_jobs/executor.h"
#include "pavo_runtime/opencode/opencode_adapter.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/window_question.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_version/pavo_version.h"
#include "pavo_runtime/core/agent_values.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::opencode {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::AgentSession;
using pavo_state::AgentSessionRef;
using namespace agent_values;

namespace {

// Changes of one session record from a worker: made at once on the worker's
// own copy of the record (taken from the turn's context; it reads them back)
// and, in the same order, on the live record by the window thread
// (tell_window), saved when asked to.
class RecordEdits {
public:
    // Members are set in the order of their declaration, so agent_ must stay declared before
    // copy_: the record is looked up with agent_, as the parameter has been moved from by then.
    RecordEdits(AgentProvider& provider, const TurnContext& context, std::string conversation_id, std::string agent)
        : app_(provider.app()), conversation_id_(std::move(conversation_id)), agent_(std::move(agent)),
          copy_(context.session_record(agent_)) {}
    // The hand-over happens on every way out of the scope, an exception included: edits made
    // before create_or_restore_session throws still reach the window.
    ~RecordEdits() { hand_over(); }
    // A copy would hand the same edits over a second time.
    RecordEdits(const RecordEdits&) = delete;
    RecordEdits& operator=(const RecordEdits&) = delete;

    AgentSessionRef& record() { return copy_; }
    void change(SessionEdit edit) {
        // Applied to the copy first, because the edit is moved into the list afterwards. record()
        // therefore shows the change at once, before the window thread has seen it.
        edit_session_record(copy_, edit, {});
        edits_.push_back(std::move(edit));
    }
    // Without this call the edits are handed over with the save flag off.
    void save() { save_ = true; }

private:
    void hand_over() noexcept {
        // Nothing is sent when there is neither an edit nor a wish to save.
        if (edits_.empty() && !save_) return;
        try {
            tell_window(app_, AgentSessionChange{conversation_id_, agent_, std::move(edits_), save_});
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a window that is gone takes no edits");
        }
    }

    // A reference, so the application object must outlive this one, whose destructor still uses
    // it.
    ConversationApp& app_;
    std::string conversation_id_;
    std::string agent_;
    AgentSessionRef copy_;
    std::vector<SessionEdit> edits_;
    bool save_ = false;
};

// The "info" of a snapshot's item that is an assistant message (its role
// lower-cased, never trimmed, as the events compare them); none for any other item.
std::optional<Dict> assistant_info(const Value& item) {
    if (!item.is_dict()) return std::nullopt;
    Dict info = dict_of(item.get("info"));
    if (pavo_base::lower(id_text(info.get("role"))) != "assistant") return std::nullopt;
    return info;
}

// The id of a snapshot's message, trimmed ("" when it has none).
std::string snapshot_message_id(const Dict& info) {
    // The baseline and the exclusion test in reconcile_snapshot_tools both take their ids from
    // here; if one of them trimmed differently, old messages would no longer be recognised.
    std::string id = first_set_text(info, {"id"});
    if (id.empty()) id = OpenCodeAgentAdapter::message_id(info);
    return std::string(pavo_base::strip(id));
}

} // namespace

// ---- sessions ----

std::string OpenCodeAgentAdapter::create_or_restore_session(const std::string& conversation_id,
                                                            const TurnContext& context) {
    // Reuses the session remembered for the current model if the server still has it and its input
    // is below the rollover limit; otherwise creates one and records it. Each failure is thrown,
    // and send_message turns it into a failed turn.
    if (!health_check()) throw AgentRuntimeError("OpenCode Server 未运行。");
    const std::string model_id = context.model;
    // The record as the turn copied it; what changes goes back to the window.
    RecordEdits edits(*this, context, conversation_id, std::string(agent_id()));
    std::string remembered;
    // Must come before the lookup, which reads the copy that this edit has just been applied to.
    edits.change(session_edit::LegacyAdopted{model_id});
    {
        const Dict* by_model = edits.record().open(&AgentSession::sessions_by_model);
        // Sessions are kept for each model, so a change of model leads to another session of the
        // same conversation.
        const Value entry = by_model ? by_model->get(model_id) : Value();
        remembered = entry.is_null() ? std::string() : std::string(pavo_base::strip(pavo_base::to_str(entry)));
    }

    if (!remembered.empty()) {
        bool valid;
        {
            std::lock_guard lock(fields_);
            // A session this adapter has already confirmed or created is not asked about again.
            valid = known_sessions_.contains(remembered);
        }
        if (!valid) {
            const JsonReply reply = json_request(url("/session/" + quote_segment(remembered), true),
                                                 {.method = "GET", .headers = headers(), .timeout = 8.0});
            // The reply must carry exactly the id that was asked for. Anything else counts as a
            // lost session and leads to a new one.
            valid = reply.status == 200 && reply.data.is_dict() && reply.data.get("id").is_string() &&
                    reply.data.get("id").as_string() == remembered;
        }
        if (valid) {
            {
                std::lock_guard lock(fields_);
                known_sessions_.insert(remembered);
            }
            // Empty means unknown, which differs from a stored 0: only the unknown size costs a
            // request for the messages. A negative stored count is raised to 0.
            std::optional<std::int64_t> size;
            {
                const Dict* counts = edits.record().open(&AgentSession::input_tokens_by_session);
                const Value stored = counts ? counts->get(remembered) : Value();
                if (!stored.is_null()) {
                    if (auto n = read_int(stored)) size = std::max<std::int64_t>(0, *n);
                }
            }
            if (!size) {
                const List snapshot = session_message_snapshot(remembered);
                // The same snapshot fills the id cache, which lets send_message take its baseline
                // without a second request.
                cache_assistant_message_ids(remembered, snapshot);
                // A session whose messages carry no count starts at 0 and is kept.
                size = latest_input_token_count(Value(snapshot)).value_or(0);
                edits.change(session_edit::InputTokens{remembered, *size});
            }
            // Strictly below: a session exactly at the limit is rolled over.
            if (*size < OPENCODE_SESSION_ROLLOVER_TOKENS) {
                edits.change(session_edit::Chosen{model_id, remembered});
                return remembered;
            }
            // After this the code falls through to the creation below, just as for a session that
            // was not valid.
            edits.change(session_edit::RolledOver{remembered, *size});
            std::lock_guard lock(fields_);
            known_sessions_.erase(remembered);
        }
    }

    // The title shows the first 12 code points of the conversation id; a cut by bytes could split
    // a character.
    const std::string title = "Pavo " + std::string(pavo_base::cp_slice(conversation_id, 0, 12));
    const JsonReply created =
        json_request(url("/session", true),
                     {.method = "POST", .body = Value(Dict{{"title", title}}), .headers = headers(), .timeout = 12.0});
    if (created.status != 200 || !created.data.is_dict() || !is_set(created.data.get("id")))
        throw AgentRuntimeError("OpenCode 创建 Session 失败（HTTP " + std::to_string(created.status) + "）。");
    const std::string session_id = id_text(created.data.get("id"));
    {
        std::lock_guard lock(fields_);
        known_sessions_.insert(session_id);
    }
    edits.change(session_edit::Chosen{model_id, session_id, true});
    // Storing 0 makes the size known, so the next turn does not fetch the messages just to measure
    // a new session. Of the paths here only a creation asks for a save.
    edits.change(session_edit::InputTokens{session_id, 0});
    edits.save();
    return session_id;
}

// ---- snapshots ----

List OpenCodeAgentAdapter::session_message_snapshot(const std::string& session_id) {
    const JsonReply reply = json_request(url("/session/" + quote_segment(session_id) + "/message", true),
                                         {.method = "GET", .headers = headers(), .timeout = 12.0});
    // Any other status or shape gives an empty list. Callers thus cannot tell a failed request
    // from a session without messages and treat an empty list as nothing known.
    if (reply.status == 200 && reply.data.is_list()) return reply.data.as_list();
    return List();
}

std::set<std::string> OpenCodeAgentAdapter::assistant_message_ids(const std::string& session_id) {
    {
        // The cached set comes first. finish_turn refreshes the cache from its snapshot, so the
        // ids seen at one turn's end serve as the baseline of the next.
        std::lock_guard lock(fields_);
        if (auto it = assistant_ids_by_session_.find(session_id); it != assistant_ids_by_session_.end())
            return it->second;
    }
    const List snapshot = session_message_snapshot(session_id);
    // An empty snapshot may be a failed request, so it is not cached and the next call asks again.
    if (snapshot.empty()) return {};
    return cache_assistant_message_ids(session_id, snapshot);
}

std::set<std::string> OpenCodeAgentAdapter::cache_assistant_message_ids(const std::string& session_id,
                                                                        const List& data) {
    std::set<std::string> ids;
    for (const Value& item : data) {
        const auto info = assistant_info(item);
        if (!info) continue;
        if (std::string id = snapshot_message_id(*info); !id.empty()) ids.insert(std::move(id));
    }
    // The set is built before the lock is taken, and it replaces the former one instead of being
    // merged into it.
    std::lock_guard lock(fields_);
    assistant_ids_by_session_[session_id] = ids;
    return ids;
}

std::pair<std::string, std::optional<std::int64_t>>
OpenCodeAgentAdapter::latest_assistant_snapshot(const std::string& session_id, const std::optional<List>& given) {
    // A caller that already has the messages passes them in and saves a request.
    const List snapshot = given ? *given : session_message_snapshot(session_id);
    if (!snapshot.empty()) cache_assistant_message_ids(session_id, snapshot);
    for (std::size_t i = snapshot.size(); i-- > 0;) {
        const Value& item = snapshot[i];
        const auto info = assistant_info(item);
        if (!info) continue;
        std::string text;
        if (const Value parts = item.get("parts"); parts.is_list()) {
            for (const Value& part : parts.as_list()) {
                // Only an exact "text" part is the answer: "Text" or a number
                // typed part is something else the server sent.
                if (!part.is_dict()) continue;
                if (const Value type = part.get("type"); !type.is_string() || type.as_string() != "text") continue;
                // A number is the answer in its decimal form; an empty value,
                // a list or a map adds nothing.
                if (const Value t = part.get("text"); t.is_string() || t.is_number()) text += id_text(t);
            }
        }
        text = std::string(pavo_base::strip(text));
        const auto total = real_token_total(info->get("tokens"));
        // The newest assistant message with either a text or a usage total ends the search, so
        // both values come from one message. The text may then be empty beside a total;
        // finish_turn falls back to the streamed text in that case.
        if (!text.empty() || total) return {text, total};
    }
    return {"", std::nullopt};
}

// Makes up for tool events that the stream did not bring. It sends each tool part through
// emit_tool_transition, which stays silent about calls already reported in the same state.
void OpenCodeAgentAdapter::reconcile_snapshot_tools(const std::string& session_id, const AgentEventCallback& emit,
                                                    const std::set<std::string>& exclude,
                                                    const std::optional<List>& given) {
    const List snapshot = given ? *given : session_message_snapshot(session_id);
    if (snapshot.empty()) return;
    cache_assistant_message_ids(session_id, snapshot);
    for (const Value& item : snapshot) {
        const auto info = assistant_info(item);
        // Messages in `exclude` were there before the turn, and their tools are not announced
        // again. A message without an id is never excluded, as the cache stores no empty ids.
        if (!info || exclude.contains(snapshot_message_id(*info))) continue;
        const Value parts = item.get("parts");
        if (!parts.is_list()) continue;
        for (const Value& part : parts.as_list()) {
            if (!part.is_dict()) continue;
            const std::string type = pavo_base::lower(id_text(part.get("type")));
            if (!one_of(type, {"tool", "tool-invocation", "tool_invocation", "tool-call", "tool_call"})) continue;
            const std::string status = pavo_base::lower(id_text(dict_of(part.get("state")).get("status")));
            // Any status that is neither finished nor failed, a missing one included, passes as
            // running. The event path in on_part_updated differs: it ignores a status it does not
            // know.
            const char* passed = one_of(status, {"done", "finished", "completed", "success"}) ? "completed"
                                 : one_of(status, {"error", "failed"})                        ? "error"
                                                                                              : "running";
            // These are the part keys that part_id reads, so a call without its own id gets the
            // same state key here as from its events.
            const std::string fallback = first_set_text(part.as_dict(), {"id", "partID", "part_id"});
            // The part is wrapped as an event would carry it, since normalized_tool_payload looks
            // for it under "part".
            emit_tool_transition(Dict{{"part", part}}, "message.part.updated", passed, emit, fallback);
        }
    }
}

// ---- the turn ----

std::shared_ptr<OneShotFlag> OpenCodeAgentAdapter::register_turn(const std::string& conversation_id,
                                                                 const std::string& session_id) {
    {
        // The decoding state is cleared before the listener starts, so nothing from an earlier
        // turn mixes with the new turn's events.
        std::lock_guard guard(lock_);
        clear_decoding_maps(true);
    }
    // Shared, because the turn goes on reading the flag even after its entry in the list has been
    // removed.
    auto abort_event = std::make_shared<OneShotFlag>();
    // Where both locks are needed lock_ is taken before fields_, here as in unregister_turn and
    // steer_turn. The opposite order in one place could deadlock.
    std::lock_guard guard(lock_);
    std::lock_guard lock(fields_);
    active_sessions_.insert(session_id);
    // One flag for each conversation: a new turn's flag takes the place of the old one, and
    // abort_turn reaches only the new.
    std::erase_if(abort_events_, [&](const auto& e) { return e.first == conversation_id; });
    abort_events_.emplace_back(conversation_id, abort_event);
    return abort_event;
}

std::string OpenCodeAgentAdapter::recorded_session(const std::string& conversation_id) const {
    // The record belongs to the window thread, so the question is put to it and this thread waits
    // for the answer. The id is captured by value for use over there, and no answer counts as no
    // session.
    return ask_window<std::string>(app(), app(),
                                   [conversation_id](ConversationApp& state) {
                                       return stored_session_id(state, conversation_id, "opencode");
                                   })
        .value_or("");
}
void OpenCodeAgentAdapter::unregister_turn(const std::string& conversation_id, const std::string& session_id,
                                           bool registered) {
    // Undoes register_turn and also serves a turn that failed before it was registered. Such a
    // turn leaves active_sessions_ alone, since it entered nothing there.
    std::lock_guard guard(lock_);
    std::shared_ptr<SseResponse> response;
    {
        std::lock_guard lock(fields_);
        if (registered) active_sessions_.erase(session_id);
        std::erase_if(abort_events_, [&](const auto& e) { return e.first == conversation_id; });
        if (auto it = sse_responses_.find(conversation_id); it != sse_responses_.end()) {
            // The response is taken out of the map under fields_ but closed after that lock is
            // released, so closing never waits with fields_ held.
            response = it->second;
            sse_responses_.erase(it);
        }
    }
    clear_decoding_maps(false);
    if (response) response->close();
}

void OpenCodeAgentAdapter::start_listener(const std::string& conversation_id, const std::string& event_url,
                                          std::shared_ptr<EventQueue> queue, std::shared_ptr<OneShotFlag> connected) {
    std::lock_guard lock(listeners_mutex_);
    // Listeners that have ended are joined here, so a long session keeps no
    // finished threads.
    std::erase_if(listener_threads_, [](Listener& l) {
        // Joining under listeners_mutex_ cannot deadlock: a listener sets `done` while holding
        // this mutex, so whoever sees it true here holds the mutex after the listener has let go
        // of it.
        if (!l.done->load()) return false;
        l.thread.join();
        return true;
    });
    // Counted before the thread exists; counted inside the thread, a wait for zero listeners could
    // miss one that is just starting.
    ++listeners_;
    // Shared by the list entry and the thread. The queue and the connected flag are captured as
    // shared pointers too, because the reader may still be running when the turn has ended.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The adapter joins the listener before it goes, so `this` stays valid.
    listener_threads_.push_back({pavo_jobs::start_thread([this, conversation_id, event_url, queue, connected, done] {
                                     // An exception that left the thread function would end the
                                     // whole process, so everything is caught.
                                     try {
                                         read_sse(conversation_id, event_url, *queue, *connected);
                                     } catch (...) {
                                         // A request that cannot be built ends the reader
                                         // without a marker.
                                         pavo_base::drop_error(std::current_exception(),
                                                               "the turn's own wait for events decides its end");
                                         // Set after a failure as well, so send_message does not
                                         // sit out its whole wait for a connection.
                                         connected->set();
                                     }
                                     std::lock_guard ended(listeners_mutex_);
                                     --listeners_;
                                     done->store(true);
                                     listeners_cv_.notify_all();
                                 }),
                                 done});
}

void OpenCodeAgentAdapter::post_prompt(const std::string& session_id, const std::string& message,
                                       const TurnRequest& turn, const TurnContext& context) {
    std::string language = turn.response_language;
    // The state's chat model, as the turn's copy of the state holds it.
    const std::string model_id = context.model;
    assign_model(model_id);
    language = turn_language(context, message, std::move(language));
    // Built anew for every prompt, because the model and the language can change between turns
    // while the session's older messages stay.
    const std::string system =
        "Pavo runtime facts for this turn: Agent=OpenCode; Model=" + model_id +
        "; Provider=pavo. OpenCode is the execution runtime, not a restriction that the task must be software "
        "engineering. Follow the user's actual request and the currently selected Pavo Skills; do not describe "
        "your role as limited to software engineering. When asked which Agent or model is active, report the "
        "exact runtime facts above and ignore stale identity claims from older turns. " +
        response_language_instruction(language) +
        " Tool permissions are resolved interactively by Pavo when OpenCode requests them.";
    Dict body{{"model", Dict{{"providerID", "pavo"}, {"modelID", model_id}}},
              {"system", system},
              {"parts", List{Dict{{"type", "text"}, {"text", message}}}}};
    // The key is left out altogether when there is no variant, instead of being sent empty.
    if (const std::string variant = opencode_reasoning_variant(reasoning_config()); !variant.empty())
        body.set("variant", variant);
    // The reply only says that the prompt was accepted. The answer comes over the event stream,
    // which is why send_message has the listener connected before it calls this.
    const JsonReply posted =
        json_request(url("/session/" + quote_segment(session_id) + "/prompt_async", true),
                     {.method = "POST", .body = Value(body), .headers = headers(), .timeout = 20.0});
    if (posted.status != 200 && posted.status != 204) {
        std::string detail;
        if (posted.data.is_dict()) detail = id_text(posted.data.get("message"));
        else if (is_set(posted.data)) detail = id_text(posted.data);
        throw AgentRuntimeError("OpenCode 发送消息失败（HTTP " + std::to_string(posted.status) + "）：" + detail);
    }
}

OpenCodeAgentAdapter::TurnWait OpenCodeAgentAdapter::wait_for_turn(const std::string& session_id, EventQueue& queue,
                                                                   const OneShotFlag& abort_event,
                                                                   const AgentEventCallback& emit,
                                                                   const TurnRequest& turn) {
    // Ends in one of four ways, and finish_turn tells them apart by the fields: `terminal` for a
    // regular end, `stopped` for an abort, `error` for a cut stream, and none of them when the
    // time has run out.
    TurnWait wait;
    // A monotonic clock, so a change of the system time neither shortens nor lengthens the turn.
    // The deadline is fixed at the start and also covers time spent on a permission request.
    const double deadline = monotonic_seconds() + agent_turn_timeout();
    while (monotonic_seconds() < deadline && !wait.terminal) {
        if (abort_event.is_set()) {
            wait.stopped = true;
            break;
        }
        if (!process_alive()) throw AgentRuntimeError("OpenCode 运行中崩溃。");
        // The wait lasts a quarter of a second at most, which bounds how long a stop or a crash
        // goes unnoticed while no events arrive.
        std::optional<Value> item = queue.get(0.25);
        // A stop asked while the wait slept is the stop, whatever the server
        // sent for it meanwhile (its "MessageAbortedError" or a cut stream).
        if (abort_event.is_set()) {
            wait.stopped = true;
            break;
        }
        if (!item || !item->is_dict()) continue;
        if (item->get("type") == Value("__stream_error__")) {
            // A stream cut by the server's death is the crash, not a stream
            // failure: the server's end closes its stream a moment before the
            // process is seen gone, and the final phase's snapshot would then
            // fail with a connection error instead.
            for (int i = 0; i < 10; ++i) {
                if (!process_alive()) throw AgentRuntimeError("OpenCode 运行中崩溃。");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            wait.error = id_text(item->get("error"));
            // An error left empty here would make finish_turn report a timeout, as `terminal` is
            // false.
            if (wait.error.empty()) wait.error = OPENCODE_STREAM_ENDED;
            break;
        }
        Dispatch d = dispatch_event(*item, session_id, emit, turn.access_mode, &abort_event);
        if (!d.delta.empty()) wait.chunks += d.delta;
        // Only a text replaces the error, so an event without one does not clear an earlier
        // failure.
        if (!d.error.empty()) wait.error = d.error;
        wait.terminal = d.terminal;
    }
    return wait;
}

AgentResult OpenCodeAgentAdapter::finish_turn(const TurnContext& context, const std::string& conversation_id,
                                              const std::string& session_id, TurnWait wait,
                                              const std::set<std::string>& baseline, const AgentEventCallback& emit) {
    // Neither an end nor an error means that the deadline has passed. A stopped turn does not come
    // here, as send_message handles it itself.
    if (!wait.terminal && wait.error.empty()) {
        wait.error = "OpenCode 生成等待超时。";
        // Tell the server, so it stops working on a turn already reported as failed.
        try {
            json_request(url("/session/" + quote_segment(session_id) + "/abort", true),
                         {.method = "POST", .headers = headers(), .timeout = 6.0});
        } catch (const std::exception& caught) {
            // The turn fails with its timeout either way.
            pavo_base::drop_error(caught, "a timed-out turn's abort request is a courtesy");
        }
    }
    // One snapshot serves the tools, the text and the token count, so all three describe the same
    // state of the session.
    const List final_snapshot = session_message_snapshot(session_id);
    // Before the closing event, so that tools found only now are not announced after the turn's
    // end.
    reconcile_snapshot_tools(session_id, emit, baseline, final_snapshot);
    const auto [latest_text, usage_total] = latest_assistant_snapshot(session_id, final_snapshot);
    if (const auto input_tokens = latest_input_token_count(Value(final_snapshot))) {
        // The next turn's rollover check reads it: kept on the window thread.
        RecordEdits edits(*this, context, conversation_id, std::string(agent_id()));
        edits.change(session_edit::InputTokens{session_id, *input_tokens});
    }
    std::string final_text = latest_text;
    // The snapshot's text is preferred to the streamed pieces, which lack whatever the stream
    // missed; they are used when the snapshot gives none.
    if (final_text.empty()) final_text = std::string(pavo_base::strip(wait.chunks));
    auto end = [&](AgentEvent event) {
        event.tokens_used = usage_total;
        if (emit) emit(std::move(event));
    };
    // An error outweighs any text: a turn that failed halfway returns the error, not the part of
    // the answer it had. The usage total goes out with the closing event either way.
    if (!wait.error.empty()) {
        end(AgentEvent::of(AgentEventKind::failed, Dict{{"error", wait.error}}));
        return {false, wait.error, wait.error};
    }
    end(AgentEvent::of(AgentEventKind::completed, Dict{{"session_id", session_id}}));
    return {true, final_text.empty() ? std::string("OpenCode 执行完成，但没有输出内容。") : final_text, ""};
}

AgentResult OpenCodeAgentAdapter::send_message(const std::string& conversation_id, const std::string& message,
                                               const TurnRequest& turn, AgentEventCallback emit) {
    // Returned without an event, unlike the failures below, because nothing has started.
    if (!health_check()) return {false, "OpenCode Server 未运行。", ""};
    std::string session_id;
    bool registered = false;
    AgentResult result;
    try {
        const TurnContextPtr& context = context_in(turn);
        work_in(context->workspace_path());
        // A session given with the turn is used as it is, without the check on the server and the
        // rollover that create_or_restore_session applies.
        session_id = std::string(pavo_base::strip(turn.native_session_id));
        if (session_id.empty()) session_id = create_or_restore_session(conversation_id, *context);
        auto queue = std::make_shared<EventQueue>();
        auto connected = std::make_shared<OneShotFlag>();
        // Registered before anything is sent, so that an abort finds its flag and steer_turn sees
        // the session as active from the first event on.
        const std::shared_ptr<OneShotFlag> abort_event = register_turn(conversation_id, session_id);
        registered = true;
        start_listener(conversation_id, url("/event", true), queue, connected);

        // Must be taken before the prompt is posted. Otherwise this turn's own messages could
        // count as old and their tools would be left out of the final reconciliation.
        const std::set<std::string> baseline = assistant_message_ids(session_id);
        // The prompt waits for the stream, because events sent before it is open would be missed.
        // Eight seconds without a connection fail the turn.
        if (!connected->wait(8.0)) throw AgentRuntimeError("OpenCode SSE 事件流连接超时。");
        if (emit) emit(AgentEvent::of(AgentEventKind::started, Dict{{"session_id", session_id}}));
        post_prompt(session_id, message, turn, *context);
        TurnWait wait = wait_for_turn(session_id, *queue, *abort_event, emit, turn);
        // A stopped turn skips finish_turn, so it fetches no snapshot and emits no completed or
        // failed event from here.
        if (wait.stopped) result = {false, "已停止生成。", "OpenCode session aborted"};
        else result = finish_turn(*context, conversation_id, session_id, std::move(wait), baseline, emit);
    } catch (const std::exception& e) {
        // A failure that finish_turn has reported is returned, not thrown, and so is not announced
        // a second time here.
        if (emit) emit(AgentEvent::of(AgentEventKind::failed, Dict{{"error", std::string(e.what())}}));
        result = {false, e.what(), e.what()};
    }
    // Outside the try, so it runs after success, stop and caught failure alike. When the failure
    // came before a session was found there is nothing to undo.
    if (registered || !session_id.empty()) unregister_turn(conversation_id, session_id, registered);
    return result;
}

AgentResult OpenCodeAgentAdapter::steer(const std::string& conversation_id, const std::string& message) {
    // Only looks up the session; a caller that already knows it can use steer_turn directly and
    // spare the question to the window thread.
    return steer_turn(conversation_id, recorded_session(conversation_id), message);
}

AgentResult OpenCodeAgentAdapter::steer_turn(const std::string& /*conversation_id*/, const std::string& stored_session,
                                             const std::string& message) {
    const std::string guidance(pavo_base::strip(message));
    if (guidance.empty() || !health_check()) return {false, "OpenCode 当前没有可补充的运行任务。", ""};
    // The session is the one the conversation's record names: a record
    // without one has no turn to add to.
    const std::string session_id(pavo_base::strip(stored_session));
    bool active;
    {
        std::lock_guard guard(lock_);
        std::lock_guard lock(fields_);
        // The session must have a turn running. The request below is the same as for a new prompt,
        // and without a turn nobody would be listening for its answer.
        active = !session_id.empty() && active_sessions_.contains(session_id);
    }
    if (!active) return {false, "OpenCode 当前任务已经结束，无法追加补充消息。", ""};
    Dict body{{"model", Dict{{"providerID", "pavo"}, {"modelID", model()}}},
              {"system", "This is live user guidance for the task already running in this session. Incorporate it "
                         "into the current work; do not treat it as a separate task."},
              {"parts", List{Dict{{"type", "text"}, {"text", guidance}}}}};
    if (const std::string variant = opencode_reasoning_variant(reasoning_config()); !variant.empty())
        body.set("variant", variant);
    try {
        const JsonReply reply =
            json_request(url("/session/" + quote_segment(session_id) + "/prompt_async", true),
                         {.method = "POST", .body = Value(body), .headers = headers(), .timeout = 15.0});
        // Success means only that the guidance was accepted. What the agent makes of it arrives as
        // events of the running turn, so the result carries no text.
        if (reply.status == 200 || reply.status == 204) return {true, "", ""};
        const Value detail = reply.data.is_dict() ? reply.data.get("message") : reply.data;
        return {false,
                "OpenCode 补充消息失败（HTTP " + std::to_string(reply.status) + "）：" + pavo_base::text_form(detail),
                ""};
    } catch (const std::exception& e) {
        // Returned as a result and not emitted, so the running turn is not marked as failed
        // because its guidance did not get through.
        return {false, e.what(), ""};
    }
}

bool OpenCodeAgentAdapter::abort(const std::string& conversation_id) {
    return abort_turn(conversation_id, recorded_session(conversation_id));
}

bool OpenCodeAgentAdapter::abort_turn(const std::string& conversation_id, const std::string& stored_session) {
    const std::string session_id(pavo_base::strip(stored_session));
    bool told = false;
    {
        // The flag is set before any request, so the local turn stops even if the server is slow
        // or gone. wait_for_turn and a pending permission decision are both given this flag.
        std::lock_guard lock(fields_);
        for (auto& [id, flag] : abort_events_) {
            if (id == conversation_id) {
                flag->set();
                told = true;
            }
        }
    }
    // With no session to name or no server to ask, the answer is whether a local turn was told to
    // stop.
    if (session_id.empty() || !health_check()) return told;
    try {
        const JsonReply reply = json_request(url("/session/" + quote_segment(session_id) + "/abort", true),
                                             {.method = "POST", .headers = headers(), .timeout = 6.0});
        // A server that answers but refuses the abort has not stopped the
        // session's generation, whatever the turn's own flag does.
        if (reply.status != 200) return false;
        // Only a literal false in the reply is a refusal; true, an object or an empty body all
        // count as stopped.
        return !(reply.data.is_bool() && !reply.data.as_bool());
    } catch (...) {
        // The turn's own flag is the stop; the server's abort only adds to it.
        pavo_base::drop_error(std::current_exception(), "the abort flag answers for a request that failed");
        return told;
    }
}

} // namespace pavo_runtime::opencode
