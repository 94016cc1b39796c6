// A Hermes run's event stream: the reader thread's framing into run event
// items, the unwrapping of nested event envelopes, and the dispatch of each
// item into the common agent events (answer and reasoning deltas, tool calls,
// approvals answered through the composer's banner, the run's end).

#include <chrono>
#include <cstdlib>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/hermes/hermes_adapter.h"
#include "pavo_runtime/core/agent_values.h"

namespace pavo_runtime::hermes {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;
using namespace agent_values;

namespace {

// Server-sent event lines into run event items {"event", "data"}.
class RunEventFramer {
public:
    // False once a line or an event passes HERMES_SSE_LIMIT.
    bool feed(std::string_view bytes, EventQueue& out) {
        std::size_t start = 0;
        while (start < bytes.size()) {
            const std::size_t nl = bytes.find('\n', start);
            // A chunk may end in mid-line, so the tail waits in partial_ for the next call: "da"
            // followed by "ta: x\n" is handled as the single line "data: x".
            if (nl == std::string_view::npos) {
                partial_.append(bytes.substr(start));
                // The unfinished tail is measured too, so a line that never ends is refused once
                // it passes the limit instead of growing with the stream.
                return partial_.size() <= HERMES_SSE_LIMIT;
            }
            partial_.append(bytes.substr(start, nl - start));
            if (partial_.size() > HERMES_SSE_LIMIT || !line(partial_, out)) return false;
            partial_.clear();
            start = nl + 1;
        }
        return true;
    }

private:
    // Handles one complete line. A blank line closes the event and queues it, "event:" and "data:"
    // lines fill the pending fields, and every other line is ignored with a true result.
    bool line(std::string_view raw, EventQueue& out) {
        std::string text;
        // Decoding waits for the whole line, so a multi-byte character split between two chunks
        // has been joined again by the time it is read.
        for (std::size_t pos = 0; pos < raw.size();) pavo_base::append_utf8(text, pavo_base::decode_utf8(raw, pos));
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        if (text.empty()) {
            // A blank line with no data before it queues nothing and merely resets the fields, so
            // an event name without data is dropped.
            if (!data_lines_.empty()) {
                std::string joined;
                for (std::size_t i = 0; i < data_lines_.size(); ++i) {
                    if (i) joined.push_back('\n');
                    joined += data_lines_[i];
                }
                // A payload that does not parse as JSON is kept as {"text": ...}, a key that
                // event_text reads, so plain text still reaches the dispatch.
                auto parsed = pavo_base::parse_json(joined);
                Value data = parsed ? std::move(*parsed) : Value(Dict{{"text", joined}});
                out.put(Value(Dict{{"event", name_}, {"data", std::move(data)}}));
            }
            name_.clear();
            data_lines_.clear();
            data_size_ = 0;
            return true;
        }
        if (text.starts_with("event:")) {
            name_ = std::string(pavo_base::strip(std::string_view(text).substr(6)));
        } else if (text.starts_with("data:")) {
            std::string_view rest = pavo_base::lstrip(std::string_view(text).substr(5));
            // The extra 1 stands for the newline that joins data lines and makes even an empty one
            // count: lines of 3 and 4 bytes add 4 + 5 = 9, while the joined text has 8.
            data_size_ += rest.size() + 1;
            if (data_size_ > HERMES_SSE_LIMIT) return false;
            data_lines_.emplace_back(rest);
        }
        return true;
    }

    // partial_ holds the current line until its newline comes, while the other three fields hold
    // the current event until its blank line. data_size_ goes back to zero together with
    // data_lines_, since it measures exactly those lines.
    std::string partial_;
    std::string name_;
    std::vector<std::string> data_lines_;
    std::size_t data_size_ = 0;
};

} // namespace

// Feeds one run's stream into the output queue until the stream ends. A failure is queued as a
// HERMES_STREAM_ERROR item, so the queue's consumer learns of it in order, after the events that
// arrived before it. A clean end queues nothing.
void HermesAgentAdapter::read_run_events(const std::string& conversation_id, const std::string& run_id,
                                         EventQueue& output, const std::shared_ptr<OneShotFlag>& turn_ended,
                                         std::shared_ptr<SseResponse> response) {
    RunEventFramer framer;
    EventStreamGet request =
        event_stream_request(base_url() + "/v1/runs/" + quote_segment(run_id) + "/events", headers());
    // A response handed in by the caller replaces the request's own, and from then on both sides
    // refer to the same object.
    if (response) request.response = std::move(response);
    // Registered only while the turn still runs: a reader whose turn is gone
    // closes at once instead of holding its stream open for an hour.
    request.on_open = [&] {
        // The turn check and the registration share one hold of fields_, so no other user of that
        // lock can act between them.
        std::lock_guard lock(fields_);
        if (turn_ended->is_set()) return false;
        sse_responses_[conversation_id] = OpenStream{run_id, request.response};
        return true;
    };
    request.on_bytes = [&](std::string_view bytes) { return framer.feed(bytes, output); };
    request.closed_text = request.refused_text = "Hermes 事件流已关闭。";
    request.too_long_text = "Hermes 事件超过 16 MiB，事件流已断开。";
    std::string failure;
    try {
        const EventStreamEnd end = get_event_stream(request);
        // A broken transfer is tested before an unopened stream. In both cases end.error wins when
        // it is set, and otherwise the transfer error or the HTTP status supplies a text, because
        // an empty failure would count as success.
        if (!end.transfer_ok) failure = end.error.empty() ? end.transfer_error : end.error;
        else if (!end.opened) failure = end.error.empty() ? "HTTP Error " + std::to_string(end.status) : end.error;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) output.put(Value(Dict{{"event", HERMES_STREAM_ERROR}, {"data", Dict{{"error", failure}}}}));
    std::lock_guard lock(fields_);
    // The map is keyed by conversation, so a later run may have put its own stream here. Comparing
    // the response pointers keeps this reader from removing an entry that is not its own.
    if (auto it = sse_responses_.find(conversation_id);
        it != sse_responses_.end() && it->second.response == request.response)
        sse_responses_.erase(it);
    request.response->close();
}

// Returns the event type and one flat dict of the fields from every level visited. Inner levels
// are merged last, so their values win over outer ones, and the envelope keys themselves, such as
// "data", stay in the result.
std::pair<std::string, Dict> HermesAgentAdapter::normalize_stream_event(const Value& wrapper) {
    Dict current = wrapper.is_dict() ? wrapper.as_dict() : Dict();
    Dict merged;
    std::vector<std::string> names;
    // At most eight levels are opened, which bounds the work on a deeply nested envelope. Anything
    // below that stays unmerged.
    for (int level = 0; level < 8; ++level) {
        for (auto [k, v] : current) merged.set(k, v);
        for (std::string_view key : {"event", "method", "type"}) {
            const Value name = current.get(key);
            if (const auto* s = name.if_string()) {
                const std::string_view t = pavo_base::strip(*s);
                if (!t.empty()) names.push_back(pavo_base::lower(t));
            }
        }
        const Dict* inner = nullptr;
        // inner points into holder, so holder is declared outside the key loop and must live until
        // the copy into current is done.
        Value holder;
        for (std::string_view key : {"data", "params", "properties"}) {
            // The first of the three keys that holds a dict is followed. A "data" that is plain
            // text is passed over, and "params" is tried next.
            holder = current.get(key);
            if ((inner = holder.if_dict())) break;
        }
        if (!inner) break;
        current = *inner;
    }
    std::string type;
    // The innermost dotted name wins, and an undotted one is used only when no name has a dot.
    // With "run.completed" outside and "message" inside, the type is "run.completed"; with
    // "message" outside and "tool.started" inside, it is "tool.started".
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it->find('.') != std::string::npos) {
            type = *it;
            break;
        }
    }
    if (type.empty() && !names.empty()) type = names.back();
    return {type, merged};
}

// Takes the first key that yields text, descending into dicts, so {"delta": {"content": "hi"}}
// gives "hi". A string ends the search even when it is empty, whereas a dict without text lets the
// next key be tried.
std::string HermesAgentAdapter::event_text(const Dict& data) {
    for (std::string_view key : {"delta", "text", "content", "output"}) {
        const Value v = data.get(key);
        if (const auto* s = v.if_string()) return *s;
        if (const auto* d = v.if_dict()) {
            if (std::string inner = event_text(*d); !inner.empty()) return inner;
        }
    }
    return {};
}

// ---- tool events ----

namespace {

std::string tool_name_form(std::string_view event_type) {
    std::string name = pavo_base::lower(event_type);
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

} // namespace

bool HermesAgentAdapter::is_tool_start_event(std::string_view event_type) {
    const std::string n = tool_name_form(event_type);
    // These names are matched exactly because some of them, such as "tool_call", hold none of the
    // words that the looser test below looks for.
    if (one_of(n, {"tool_call", "tool.called", "tool.started", "function_call", "function.called", "function.started"}))
        return true;
    // "progress" counts as a start, so a call whose first sign is a progress event is still
    // announced. Later ones are dropped by emit_tool_transition, which already knows the id.
    return contains_any(n, {"tool", "function"}) && contains_any(n, {"start", "called", "calling", "progress"});
}

bool HermesAgentAdapter::is_tool_finish_event(std::string_view event_type) {
    const std::string n = tool_name_form(event_type);
    if (one_of(n, {"tool_result", "tool.output", "tool.completed", "function_output", "function_result",
                   "function.completed"}))
        return true;
    return contains_any(n, {"tool", "function"}) &&
           contains_any(n, {"complete", "finished", "result", "output", "failed", "error"});
}

Value HermesAgentAdapter::tool_field(const std::vector<Value>& sources, std::initializer_list<std::string_view> names) {
    return first_field(sources, names);
}

Value HermesAgentAdapter::tool_scalar_field(const std::vector<Value>& sources,
                                            std::initializer_list<std::string_view> names) {
    return first_scalar_field(sources, names);
}

// Brings the differing shapes of tool events to one payload and settles the call id that ties a
// start to its finish. It also records a starting call in active_tool_ids_, so it is not a pure
// reading of the data.
std::pair<std::string, Dict> HermesAgentAdapter::normalized_tool_payload(const Dict& data, std::string_view event_type,
                                                                         const std::string& run_id, bool finishing) {
    // The fields may sit at the top or in a nested call object, as in {"tool_call": {"id": "c1",
    // "function": {"name": "bash"}}}, where the id and the name come from different levels. Each
    // level found becomes one more source.
    std::vector<Value> sources{Value(data)};
    for (std::string_view key : {"payload", "tool_call", "toolCall", "function", "call"}) {
        const Value v = data.get(key);
        if (!v.is_dict()) continue;
        sources.push_back(v);
        if (const Value f = v.get("function"); f.is_dict()) sources.push_back(f);
    }
    std::string tool = text_form(tool_scalar_field(sources, {"tool_name", "tool", "name", "function_name"}));
    if (tool.empty()) tool = "tool";
    const std::string explicit_id =
        text_form(tool_scalar_field(sources, {"tool_call_id", "toolCallId", "call_id", "callID", "id"}));
    std::string call_id;
    {
        std::lock_guard lock(fields_);
        std::vector<std::string>& active = active_tool_ids_[tool];
        if (!explicit_id.empty()) {
            call_id = explicit_id;
        } else if (finishing && !active.empty()) {
            // A finish without an id is paired with the oldest running call of the same tool. The
            // id is only read here; emit_tool_transition removes it once the finish is accepted.
            call_id = active.front();
        } else {
            // An index gives a repeatable id, such as "hermes:r1:bash:0" for run r1, so repeated
            // events of one call agree. Without an index the clock's nanosecond count tells
            // separate calls apart.
            const Value index = tool_field(sources, {"index", "tool_index"});
            const std::string suffix = !index.is_null()
                                           ? pavo_base::to_str(index)
                                           : std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                std::chrono::system_clock::now().time_since_epoch())
                                                                .count());
            call_id = "hermes:" + (run_id.empty() ? std::string("run") : run_id) + ":" + tool + ":" + suffix;
        }
        // Only starts are recorded, and each id once, so repeated progress events do not leave
        // extra entries for later finishes to pick up.
        if (!finishing && std::find(active.begin(), active.end(), call_id) == active.end()) active.push_back(call_id);
    }
    const Value preview = tool_field(sources, {"preview", "command", "message"});
    const Value arguments = tool_field(sources, {"args", "arguments", "input"});
    const Value output = tool_field(sources, {"result", "output", "error"});
    std::string text;
    if (preview.is_string() && !pavo_base::strip(preview.as_string()).empty())
        text = std::string(pavo_base::strip(preview.as_string()));
    else if (one_of(pavo_base::lower(tool), {"terminal", "powershell", "shell", "bash"})) text = "运行命令";
    else text = "调用 " + tool;
    return {call_id, Dict{{"call_id", call_id},
                          {"tool", tool},
                          {"preview", preview},
                          {"arguments", arguments},
                          {"output", output},
                          {"text", text},
                          {"event_type", std::string(event_type)}}};
}

// Moves one call through its states: unknown, "running", then "completed" or "error". fields_ is
// released before each emit, so the callback never runs with that lock held by this method.
void HermesAgentAdapter::emit_tool_transition(const Dict& data, std::string_view event_type, const std::string& run_id,
                                              const AgentEventCallback& emit, bool finishing, bool ok) {
    auto [call_id, payload] = normalized_tool_payload(data, event_type, run_id, finishing);
    std::string previous;
    {
        std::lock_guard lock(fields_);
        if (auto it = tool_states_.find(call_id); it != tool_states_.end()) previous = it->second;
    }
    if (!finishing) {
        // Any known state drops the start, so a late progress event cannot reopen a finished call.
        if (!previous.empty()) return;
        {
            std::lock_guard lock(fields_);
            tool_states_[call_id] = "running";
        }
        if (emit) emit(AgentEvent::of(AgentEventKind::tool_started, payload));
        return;
    }
    // The first finish decides the outcome. If "tool.output" and then "tool.completed" arrive with
    // the same id, the second emits nothing.
    if (previous == "completed" || previous == "error") return;
    // A finish whose start was never seen gets a start event first, so receivers that pair the two
    // do not meet a lone finish.
    if (previous != "running" && emit) emit(AgentEvent::of(AgentEventKind::tool_started, payload));
    {
        std::lock_guard lock(fields_);
        tool_states_[call_id] = ok ? "completed" : "error";
        auto& active = active_tool_ids_[id_text(payload.get("tool"))];
        // Dropping the id lets the next finish without an id pair with the following call of this
        // tool.
        if (auto it = std::find(active.begin(), active.end(), call_id); it != active.end()) active.erase(it);
    }
    Dict finished = payload;
    finished.set("ok", ok);
    if (emit) emit(AgentEvent::of(AgentEventKind::tool_finished, finished));
}

// ---- dispatch ----

HermesAgentAdapter::Dispatch HermesAgentAdapter::dispatch_event(const Value& wrapper, const AgentEventCallback& emit,
                                                                const std::string& run_id, std::string_view access_mode,
                                                                const OneShotFlag* abort_event) {
    // The returned Dispatch carries, in order, answer text to append, an error text, and whether
    // the run is over. A default one means that the run goes on and nothing is added to the
    // answer.
    const auto [type, data] = normalize_stream_event(wrapper);
    auto thinking = [&] {
        const std::string t = event_text(data);
        if (!t.empty() && emit) emit(AgentEvent::thought(t));
        return Dispatch{};
    };
    auto failure_text = [&] {
        std::string f = first_set_text(data, {"error", "message"});
        return f.empty() ? std::string("Hermes 执行失败。") : f;
    };
    if (one_of(type, {"assistant.delta", "run.message.delta", "message.delta"}) || type.ends_with("text.delta")) {
        const std::string d = event_text(data);
        if (!d.empty() && emit) emit(AgentEvent::message(d));
        return {d, "", false};
    }
    if (one_of(type, {"run.reasoning.delta", "assistant.reasoning.delta", "reasoning.delta"})) return thinking();
    // Must stand before the broader reasoning test below, which would otherwise emit this event's
    // text as a thought.
    if (type == "reasoning.available") return {};
    if (contains(type, "thinking") || contains(type, "reasoning")) return thinking();
    if (is_tool_start_event(type)) {
        emit_tool_transition(data, type, run_id, emit, false);
        return {};
    }
    if (is_tool_finish_event(type)) {
        // Either sign marks a failure: "tool.failed" without details is not ok, and neither is
        // "tool.completed" with its error field set.
        const bool ok = !contains(type, "fail") && !is_set(data.get("error"));
        emit_tool_transition(data, type, run_id, emit, true, ok);
        return {};
    }
    if (contains(type, "approval") && (contains(type, "request") || contains(type, "required"))) {
        std::string approval_id = first_set_text(data, {"approval_id", "id"});
        // Without an id of its own the request takes the run's id. Both keys are then set to it,
        // so the request and its resolution carry the same one.
        if (approval_id.empty()) approval_id = run_id;
        Dict request = data;
        request.set("id", approval_id);
        request.set("approval_id", approval_id);
        std::string title = first_set_text(data, {"description"});
        request.set("title", title.empty() ? std::string("允许 Hermes 执行此操作？") : title);
        request.set("reason", first_set_text(data, {"command", "message"}));
        if (emit) emit(AgentEvent::of(AgentEventKind::permission_requested, request));
        // The decision comes before the POST, and a refusal is posted as well, as "deny", so the
        // run gets an answer either way.
        const bool approved = decide_agent_permission(app(), Value(request), access_mode, abort_event);
        const JsonReply reply = json_request(base_url() + "/v1/runs/" + quote_segment(run_id) + "/approval",
                                             {.method = "POST",
                                              .body = Value(Dict{{"choice", approved ? "once" : "deny"}}),
                                              .headers = headers(),
                                              .timeout = 20.0});
        Dispatch result;
        // If the answer could not be delivered, the run is ended with an error.
        // permission_resolved is still emitted below, so the request shown earlier is closed in
        // both cases.
        if (reply.status != 200 && reply.status != 204) {
            std::string e;
            if (reply.data.is_dict()) e = text_form(reply.data.get("message"));
            else if (!reply.data.is_null()) e = text_form(reply.data);
            if (e.empty()) e = "Hermes 审批提交失败（HTTP " + std::to_string(reply.status) + "）。";
            result = {"", e, true};
        }
        Dict resolved = request;
        resolved.set("approved", approved);
        if (emit) emit(AgentEvent::of(AgentEventKind::permission_resolved, resolved));
        return result;
    }
    if (one_of(type, {"agent.failed", "run.failed"})) return {"", failure_text(), true};
    if (one_of(type, {"run.canceled", "run.cancelled", "agent.aborted"})) return {"", "已停止生成。", true};
    if (one_of(type, {"run.completed", "message.complete", "agent.completed"})) return {"", "", true};
    if (type == "status.update") {
        // Only final states end the run here. Any other value, such as "running", falls through to
        // the empty result, as do event types that no branch knows.
        const std::string s = pavo_base::lower(first_set_text(data, {"status", "state", "phase"}));
        if (one_of(s, {"done", "completed", "complete", "finished", "idle"})) return {"", "", true};
        if (one_of(s, {"cancelled", "canceled", "failed", "aborted", "error"})) return {"", failure_text(), true};
    }
    return {};
}

} // namespace pavo_runtime::hermes
