// Decoding the OpenCode server's events and dispatching them as agent events.
#include "pavo_runtime/opencode/opencode_adapter.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cmath>
#include <utility>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_version/pavo_version.h"
#include "pavo_runtime/core/agent_values.h"

namespace pavo_runtime::opencode {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using namespace agent_values;

// ---- event decoding ----

namespace {

// An id in the event itself under one of `keys`, else in its "part" under
// one of `part_keys`; "" when neither has one.
std::string id_of_payload_or_part(const Dict& payload, std::initializer_list<std::string_view> keys,
                                  std::initializer_list<std::string_view> part_keys) {
    std::string id = first_set_text(payload, keys);
    if (!id.empty()) return id;
    const Value* part = payload.find("part");
    if (part && part->is_dict()) return first_set_text(part->as_dict(), part_keys);
    return {};
}

bool has_semantic_key(const Dict& d) {
    // Presence alone counts, whatever the value. event_payload stops unwrapping at the first level
    // that holds one of these, so a key that also occurs on a wrapper would end the descent too
    // early. "type" is absent for that reason: wrappers carry it.
    static constexpr std::string_view keys[] = {"sessionID", "sessionId",  "session_id", "messageID", "messageId",
                                                "requestID", "requestId",  "callID",     "callId",    "info",
                                                "part",      "delta",      "text",       "content",   "tool",
                                                "status",    "permission", "patterns"};
    for (std::string_view k : keys)
        if (d.contains(k)) return true;
    return false;
}

std::optional<Dict> next_envelope(const Dict& d) {
    // The first of the three that is a dict is followed; one holding a string or a list is passed
    // over. The order therefore decides which branch is read when a level has several.
    for (std::string_view k : {"data", "params", "properties"}) {
        const Value* v = d.find(k);
        if (v && v->is_dict()) return v->as_dict();
    }
    return std::nullopt;
}

} // namespace

// The outermost type that is not blank wins, trimmed and lower-cased. {"type": " ", "data":
// {"type": "Session.Idle"}} gives "session.idle": the blank is skipped, then "data" is opened. An
// event that is no dict gives "".
std::string OpenCodeAgentAdapter::event_type(const Value& event) {
    Dict current = event.is_dict() ? event.as_dict() : Dict();
    // Eight levels at most, so that deep or odd nesting cannot hold up the event loop.
    for (int pass = 0; pass < 8; ++pass) {
        for (std::string_view k : {"type", "event", "method"}) {
            const Value* v = std::as_const(current).find(k); // read where it is: no copy of its own
            if (v && v->is_string()) {
                std::string_view t = pavo_base::strip(v->as_string());
                // The stripped view points into `current`; lower() makes a string of it before
                // `current` can be replaced.
                if (!t.empty()) return pavo_base::lower(t);
            }
        }
        auto next = next_envelope(current);
        if (!next) return {};
        current = *next;
    }
    return {};
}

// {"type": "message.updated", "properties": {"info": {...}}} gives the dict under "properties":
// the outer level has no semantic key, the inner one has "info". When the wrappers run out without
// such a key, the innermost dict is the payload, even an empty one.
Dict OpenCodeAgentAdapter::event_payload(const Value& event) {
    if (!event.is_dict()) return Dict();
    Dict current = event.as_dict();
    for (int pass = 0; pass < 8; ++pass) {
        if (has_semantic_key(current)) return current;
        auto next = next_envelope(current);
        if (!next) return current;
        current = *next;
    }
    // Reached after eight unwrappings; the ninth level is handed back without being tested.
    return current;
}

// A breadth-first search from the whole event and its payload, so the id nearest the outside wins
// over one nested in "info" or "part". It looks into more places than the payload's unwrapping
// does. "" means that no session was named, which dispatch_event lets through.
std::string OpenCodeAgentAdapter::event_session_id(const Value& event) {
    std::vector<Value> queue{event, Value(event_payload(event))};
    std::vector<Dict> seen;
    // The queue grows while it is walked, hence the index: push_back may move the storage and
    // would invalidate an iterator.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (!queue[i].is_dict()) continue;
        // Held by value for the same reason; a reference into queue[i] could dangle after the
        // push_back below.
        const Dict d = queue[i].as_dict();
        bool examined = false;
        // The payload is both a starting point and reachable through the wrappers, so a dict that
        // same() matches is not searched again.
        for (const Dict& s : seen)
            if (s.same(d)) examined = true;
        if (examined) continue;
        seen.push_back(d);
        const std::string id = first_set_text(d, {"sessionID", "sessionId", "session_id"});
        if (!id.empty()) return id;
        for (std::string_view k : {"data", "params", "properties", "payload", "info", "part"}) {
            const Value* v = d.find(k);
            if (v && v->is_dict()) queue.push_back(*v);
        }
    }
    return {};
}

std::string OpenCodeAgentAdapter::message_id(const Dict& payload) {
    // A bare "id" is not accepted at either level, because a part's "id" is the part's own (see
    // part_id), not its message's.
    return id_of_payload_or_part(payload, {"messageID", "messageId", "message_id"},
                                 {"messageID", "messageId", "message_id"});
}

std::string OpenCodeAgentAdapter::part_id(const Dict& payload) {
    // Inside the part "id" comes first, but at the event's own level only the explicit spellings
    // count.
    return id_of_payload_or_part(payload, {"partID", "partId", "part_id"}, {"id", "partID", "part_id"});
}

// The first of the three that is a string is the answer, even an empty one: {"delta": "", "text":
// "abc"} gives "". Nothing is trimmed, since the blanks at a piece's edges separate words once the
// pieces are joined.
std::string OpenCodeAgentAdapter::delta_text(const Dict& payload) {
    for (std::string_view k : {"delta", "text", "content"}) {
        const Value* v = payload.find(k);
        if (v && v->is_string()) return v->as_string();
    }
    return {};
}

std::string OpenCodeAgentAdapter::part_full_text(const Dict& part) {
    // Untrimmed, because on_part_updated measures this text against the length already emitted; a
    // trimmed one would shift the cut.
    const Value* v = part.find("text");
    return v && v->is_string() ? v->as_string() : std::string();
}

Value OpenCodeAgentAdapter::tool_field(const std::vector<Value>& sources,
                                       std::initializer_list<std::string_view> names) {
    return first_field(sources, names);
}

Value OpenCodeAgentAdapter::tool_scalar_field(const std::vector<Value>& sources,
                                              std::initializer_list<std::string_view> names) {
    return first_scalar_field(sources, names);
}

std::optional<std::int64_t> OpenCodeAgentAdapter::real_token_total(const Value& tokens) {
    if (!tokens.is_dict()) return std::nullopt;
    const Dict& t = tokens.as_dict();
    // A positive total from the server is taken as it is. Zero or an unreadable value passes on to
    // the next spelling and in the end to the sum.
    for (std::string_view k : {"total", "total_tokens", "totalTokens"}) {
        const Value* v = t.find(k);
        if (!v) continue;
        const auto n = read_int(*v);
        if (n && *n > 0) return *n;
    }
    const Dict cache = dict_of(t.get("cache"));
    // With input 100, output 20, reasoning 0, cache read 30 and cache write 0 the total is 150.
    const std::int64_t sum = component(t.get("input")) + component(t.get("output")) + component(t.get("reasoning")) +
                             component(cache.get("read")) + component(cache.get("write"));
    // A zero sum is reported as none, so latest_assistant_snapshot can tell a message without
    // usage from one that has it.
    if (sum > 0) return sum;
    return std::nullopt;
}

std::optional<std::int64_t> OpenCodeAgentAdapter::latest_input_token_count(const Value& snapshot) {
    if (!snapshot.is_list()) return std::nullopt;
    const List& items = snapshot.as_list();
    // From the newest message back. The test comes before the decrement, so the unsigned index
    // neither wraps at 0 nor runs for an empty list.
    for (std::size_t i = items.size(); i-- > 0;) {
        const Value& item = items[i];
        if (!item.is_dict()) continue;
        const Value info = item.get("info");
        if (!info.is_dict()) continue;
        if (lower_text(info.get("role")) != "assistant") continue;
        const Value tokens = info.get("tokens");
        if (!tokens.is_dict()) continue;
        const Value input = tokens.get("input");
        std::int64_t n = 0;
        if (is_set(input))
            if (auto r = read_int(input)) n = *r;
        // A newest message with no positive count gives way to an older one: inputs of 500 and
        // then 0 yield 500. Only "input" is read here, without the cache figures that
        // real_token_total adds.
        if (n > 0) return n;
    }
    return std::nullopt;
}

// ---- tools and parts ----

Dict OpenCodeAgentAdapter::normalized_tool_payload(const Dict& payload, std::string_view type,
                                                   const std::string& fallback_id) const {
    // One shape for two kinds of event: those that carry the call in a part with its state, and
    // those that describe it in a "tool" dict or directly in the payload. All four go into each
    // lookup below.
    const Dict part = dict_of(payload.get("part"));
    const Dict state = dict_of(part.get("state"));
    const Dict tool = dict_of(payload.get("tool"));
    const std::vector<Value> sources{Value(part), Value(state), Value(tool), Value(payload)};

    std::string call_id;
    const Value call = tool_scalar_field(sources, {"callID", "callId", "call_id", "toolCallId", "tool_call_id", "id"});
    // A found id is the call's, 0 included: only a missing one gives way to the part's.
    if (!call.is_null()) call_id = call.is_string() ? call.as_string() : pavo_base::to_str(call);
    // An id that is present but empty is replaced as well.
    if (call_id.empty()) call_id = fallback_id;

    std::string name;
    // The scalar lookup matters here, since "tool" may be a plain name or the dict read above.
    const Value tool_name = tool_scalar_field(sources, {"tool", "toolName", "tool_name", "name"});
    if (!tool_name.is_null()) name = tool_name.is_string() ? tool_name.as_string() : pavo_base::to_str(tool_name);
    // Only a missing name gets a default: "session.next.shell.started" contains ".shell." and
    // gives "shell", other types give "tool".
    if (tool_name.is_null()) name = contains(type, ".shell.") ? "shell" : "tool";

    const Value command = tool_field(sources, {"command", "cmd"});
    const Value arguments = tool_field(sources, {"input", "arguments", "args"});
    // "error" is among the names, so a failed call can show its error as its output.
    const Value output = tool_field(sources, {"output", "result", "content", "error"});
    std::string text;
    // The display text is trimmed while "command" keeps the value as found: "  ls  " shows as
    // "运行命令：ls". Without a command the text is a preview, a title or a message, and failing those
    // the tool's name.
    if (command.is_string() && !pavo_base::strip(command.as_string()).empty()) {
        text = "运行命令：" + std::string(pavo_base::strip(command.as_string()));
    } else {
        const Value preview = tool_field(sources, {"preview", "title", "message"});
        if (preview.is_string() && !pavo_base::strip(preview.as_string()).empty())
            text = std::string(pavo_base::strip(preview.as_string()));
        else text = "调用 " + name;
    }
    return Dict{{"call_id", call_id},
                {"tool", name},
                {"command", command},
                {"arguments", arguments},
                {"output", output},
                {"text", text},
                {"event_type", std::string(type)}};
}

// Keeps one state for each call, from nothing to "running" to "completed" or "error". Events and
// the final snapshot both come through here, and the stored state is what keeps a call seen by
// both from being announced twice.
void OpenCodeAgentAdapter::emit_tool_transition(const Dict& payload, std::string_view type, std::string_view status,
                                                const AgentEventCallback& emit, const std::string& fallback_id) {
    Dict tool = normalized_tool_payload(payload, type, fallback_id);
    std::string key = id_text(tool.get("call_id"));
    if (key.empty()) key = id_text(tool.get("tool")) + ":" + fallback_id;
    std::string previous;
    {
        // fields_ is held only for the map and is released before `emit` runs, so a callback that
        // comes back into the adapter does not meet a lock held here.
        std::lock_guard lock(fields_);
        if (auto it = tool_states_.find(key); it != tool_states_.end()) previous = it->second;
    }
    if (status == "running") {
        // Any earlier state silences a "running": repeated progress adds nothing, and a late
        // progress event cannot reopen a finished call.
        if (!previous.empty()) return;
        {
            std::lock_guard lock(fields_);
            tool_states_[key] = "running";
        }
        if (emit) emit(AgentEvent::of(AgentEventKind::tool_started, tool));
        return;
    }
    // The first final state stands. A later "error" does not overturn a "completed".
    if (previous == "completed" || previous == "error") return;
    // A call first heard of when it ends still gets its start, so a listener sees tool_started
    // before tool_finished.
    if (previous != "running" && emit) emit(AgentEvent::of(AgentEventKind::tool_started, tool));
    // Anything but "error" counts as completed; callers map the server's own words beforehand.
    const std::string final_state = status == "error" ? "error" : "completed";
    {
        std::lock_guard lock(fields_);
        tool_states_[key] = final_state;
    }
    if (emit) {
        Dict finished = tool;
        finished.set("ok", final_state == "completed");
        emit(AgentEvent::of(AgentEventKind::tool_finished, finished));
    }
}

std::string OpenCodeAgentAdapter::emit_part_delta(const std::string& part, const std::string& part_type,
                                                  const std::string& text, const AgentEventCallback& emit) {
    if (text.empty()) return {};
    if (!part.empty()) {
        std::lock_guard lock(fields_);
        // Counted in code points, not bytes, as on_part_updated slices in that unit: "你好" adds 2.
        // The count is kept for every part type, before the type decides whether the text is
        // shown.
        part_emitted_lengths_[part] += static_cast<std::int64_t>(pavo_base::cp_length(text));
    }
    // A thought is emitted but returned as "", so reasoning never enters the text that
    // wait_for_turn collects as the answer.
    if (part_type == "reasoning") {
        if (emit) emit(AgentEvent::thought(text));
        return {};
    }
    if (part_type == "text") {
        if (emit) emit(AgentEvent::message(text, true));
        return text;
    }
    return {};
}

namespace {

// The error of a failed session: the first set value of "error" and
// "message" in its text form (an object in its rendering as a whole).
OpenCodeAgentAdapter::Dispatch session_failure(const Dict& payload) {
    std::string text;
    for (std::string_view key : {"error", "message"}) {
        const Value v = payload.get(key);
        if (is_set(v)) {
            text = pavo_base::text_of(v);
            break;
        }
    }
    // The text must not be empty: finish_turn knows a failure by its error, and a terminal result
    // without one would be reported as completed.
    if (text.empty()) text = "OpenCode Session 执行失败。";
    return {.delta = {}, .error = text, .terminal = true};
}

// Lower-cased but not trimmed: " idle" is not the idle status.
bool status_is_idle(const Dict& payload) {
    // The status comes either as a plain value or as a dict. In a dict "type" goes before
    // "status", so {"type": "busy", "status": "idle"} is not idle.
    const Value status = payload.get("status");
    if (!status.is_dict()) return pavo_base::lower(id_text(status)) == "idle";
    const Dict& inner = status.as_dict();
    std::string text = first_set_text(inner, {"type"});
    if (text.empty()) text = first_set_text(inner, {"status"});
    return pavo_base::lower(text) == "idle";
}

// The permission request's text: its patterns one a line, else its message.
std::string permission_reason(const Dict& payload) {
    Value patterns;
    for (std::string_view k : {"patterns", "pattern"}) {
        const Value v = payload.get(k);
        if (is_set(v)) {
            patterns = v;
            break;
        }
    }
    // Every pattern on its line, an empty one too.
    std::string reason;
    if (patterns.is_list()) {
        const List& list = patterns.as_list();
        // The break goes before every pattern but the first: ["a", "", "b"] becomes "a", an empty
        // line and "b".
        for (std::size_t i = 0; i < list.size(); ++i) reason += (i ? "\n" : "") + pavo_base::text_of(list[i]);
    } else if (!patterns.is_null()) {
        reason = pavo_base::text_of(patterns);
    }
    // A list with a single empty pattern also ends up here, since it leaves the reason empty.
    if (reason.empty()) reason = first_set_text(payload, {"message"});
    return reason;
}

} // namespace

OpenCodeAgentAdapter::Dispatch OpenCodeAgentAdapter::on_message_updated(const Dict& payload) {
    Dispatch result;
    // Does two jobs: it records the message's role, which from_user_message needs for the parts
    // that follow, and it notices the end of the assistant's message.
    const Dict info = dict_of(payload.get("info"));
    std::string id = first_set_text(info, {"id"});
    if (id.empty()) id = message_id(info);
    const std::string role = pavo_base::lower(pavo_base::strip(first_set_text(info, {"role"})));
    // An update without a role leaves the one recorded earlier in place.
    if (!id.empty() && !role.empty()) {
        std::lock_guard lock(fields_);
        message_roles_[id] = role;
    }
    if (role == "assistant") {
        // An empty or false "finish" gives way to the next spelling.
        const std::string reason =
            pavo_base::lower(pavo_base::strip(first_set_text(info, {"finish", "finish_reason", "finishReason"})));
        // A reason outside this list, such as "tool-calls", leaves the turn running, because the
        // assistant goes on after its tools. " Stop " is trimmed and lower-cased and does end it.
        if (one_of(reason, {"end_turn", "success", "done", "stop", "completed", "content_filter", "content-filter",
                            "length", "finished", "error"}))
            result.terminal = true;
    }
    return result;
}

bool OpenCodeAgentAdapter::from_user_message(const Dict& payload) const {
    const std::string mid = message_id(payload);
    // A part whose message is unnamed or has no recorded role is not held to be the user's and
    // goes on to be decoded.
    if (mid.empty()) return false;
    std::lock_guard lock(fields_);
    auto it = message_roles_.find(mid);
    return it != message_roles_.end() && it->second == "user";
}

OpenCodeAgentAdapter::Dispatch OpenCodeAgentAdapter::on_part_delta(const Dict& payload,
                                                                   const AgentEventCallback& emit) {
    Dispatch result;
    // A delta that names no field (absent, empty, false) is text.
    std::string field = pavo_base::lower(first_set_text(payload, {"field"}));
    if (field.empty()) field = "text";
    // A delta for another field of the part is no answer text and is dropped, without touching the
    // emitted length.
    if (field != "text") return result;
    const std::string piece = delta_text(payload);
    const std::string pid = part_id(payload);
    std::string known_type;
    bool known = false;
    {
        std::lock_guard lock(fields_);
        if (auto it = part_types_.find(pid); !pid.empty() && it != part_types_.end()) {
            known = true;
            known_type = it->second;
        }
    }
    // A delta of a part not announced yet waits for the part's type.
    if (known) {
        // A known type that is neither text nor reasoning only has its length counted;
        // emit_part_delta shows nothing for it.
        result.delta = emit_part_delta(pid, known_type, piece, emit);
    } else if (!pid.empty() && !piece.empty()) {
        std::lock_guard lock(fields_);
        // Pieces keep their order of arrival; on_part_updated joins them once it learns the type.
        pending_part_deltas_[pid].push_back(piece);
    } else if (!piece.empty()) {
        // Without a part id no later update could release the piece, so it goes out at once as
        // text.
        result.delta = emit_part_delta("", "text", piece, emit);
    }
    return result;
}

OpenCodeAgentAdapter::Dispatch OpenCodeAgentAdapter::on_part_updated(const Dict& payload, const std::string& type,
                                                                     const AgentEventCallback& emit) {
    Dispatch result;
    const Dict part = dict_of(payload.get("part"));
    const std::string part_type = pavo_base::lower(first_set_text(part, {"type"}));
    const std::string pid = part_id(payload);
    std::vector<std::string> waiting;
    {
        std::lock_guard lock(fields_);
        // The type is stored first, so later deltas of this part are emitted directly and no
        // longer wait. Deltas that waited leave the map here, and only a text or reasoning part
        // passes them on below.
        if (!pid.empty() && !part_type.empty()) part_types_[pid] = part_type;
        if (auto it = pending_part_deltas_.find(pid); it != pending_part_deltas_.end()) {
            waiting = std::move(it->second);
            pending_part_deltas_.erase(it);
        }
    }
    if (part_type == "reasoning" || part_type == "text") {
        std::string joined;
        for (const std::string& w : waiting) joined += w;
        // The waiting pieces go out before the full text is looked at, so that their length is
        // already in the count.
        result.delta += emit_part_delta(pid, part_type, joined, emit);
        // The part's full text carries what no delta brought.
        const std::string full = part_full_text(part);
        std::int64_t count = 0;
        if (!pid.empty()) {
            std::lock_guard lock(fields_);
            if (auto it = part_emitted_lengths_.find(pid); it != part_emitted_lengths_.end()) count = it->second;
        }
        // If the deltas brought "Hel" (3) and the full text is "Hello" (5), only "lo" is emitted.
        // An equal or shorter text emits nothing, so repeated updates do not double the answer.
        const auto full_length = static_cast<std::int64_t>(pavo_base::cp_length(full));
        if (full_length > count)
            result.delta += emit_part_delta(pid, part_type, std::string(pavo_base::cp_slice(full, count, {})), emit);
    } else if (one_of(part_type, {"tool", "tool_call", "tool-call", "tool_invocation", "tool-invocation"})) {
        // Lower-cased, not trimmed: " running" is no status of ours.
        const std::string status = pavo_base::lower(first_set_text(dict_of(part.get("state")), {"status"}));
        // An unlisted status changes nothing. The part's id goes along as the fallback for a call
        // that has no id of its own.
        if (one_of(status, {"started", "pending", "in_progress", "in-progress", "running"}))
            emit_tool_transition(payload, type, "running", emit, pid);
        else if (one_of(status, {"done", "finished", "completed", "success"}))
            emit_tool_transition(payload, type, "completed", emit, pid);
        else if (one_of(status, {"error", "failed"})) emit_tool_transition(payload, type, "error", emit, pid);
    } else if (part_type == "patch" || part_type == "file") {
        if (emit) emit(AgentEvent::of(AgentEventKind::file_changed, part));
    }
    return result;
}

OpenCodeAgentAdapter::Dispatch OpenCodeAgentAdapter::on_permission_asked(const Dict& payload,
                                                                         const AgentEventCallback& emit,
                                                                         std::string_view access_mode,
                                                                         const OneShotFlag* abort_event) {
    // Announces the request, has it decided, sends the answer to the server and announces the
    // outcome, in that order. It runs inside wait_for_turn's loop, so no further event is
    // dispatched until it returns.
    Dispatch result;
    const std::string request_id = first_set_text(payload, {"requestID", "requestId", "id"});
    std::string permission = first_set_text(payload, {"permission", "type"});
    if (permission.empty()) permission = "操作";

    Dict request = payload;
    // Without a request id the clock supplies one, so that the requested and resolved events can
    // still be matched. "requestID" stays empty in that case and no reply is sent, as there is no
    // address for it.
    const std::string id = request_id.empty()
                               ? "opencode:" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                  std::chrono::system_clock::now().time_since_epoch())
                                                                  .count())
                               : request_id;
    request.set("id", id);
    request.set("requestID", request_id);
    request.set("title", "允许 OpenCode 执行" + permission + "？");
    request.set("reason", permission_reason(payload));
    if (emit) emit(AgentEvent::of(AgentEventKind::permission_requested, request));

    const bool approved = decide_agent_permission(app(), Value(request), access_mode, abort_event);
    if (!request_id.empty()) {
        const JsonReply reply = json_request(url("/permission/" + quote_segment(request_id) + "/reply", true),
                                             {.method = "POST",
                                              .body = Value(Dict{{"reply", approved ? "once" : "reject"}}),
                                              .headers = headers(),
                                              .timeout = 20.0});
        // An answer the server did not take ends the turn with an error. The resolved event below
        // is still emitted, so the request does not stay open for the listener.
        if (reply.status != 200 && reply.status != 204) {
            std::string text;
            if (reply.data.is_dict()) text = first_set_text(reply.data.as_dict(), {"message"});
            else if (is_set(reply.data)) text = id_text(reply.data);
            if (text.empty()) text = "OpenCode 审批提交失败（HTTP " + std::to_string(reply.status) + "）。";
            result.error = text;
            result.terminal = true;
        }
    }
    if (emit) {
        Dict resolved = request;
        resolved.set("approved", approved);
        emit(AgentEvent::of(AgentEventKind::permission_resolved, resolved));
    }
    return result;
}

OpenCodeAgentAdapter::Dispatch OpenCodeAgentAdapter::dispatch_event(const Value& event, const std::string& session_id,
                                                                    const AgentEventCallback& emit,
                                                                    std::string_view access_mode,
                                                                    const OneShotFlag* abort_event) {
    // The order of the tests matters, since many go by parts of the name: exact types and narrow
    // suffixes come before the looser ones.
    const std::string type = event_type(event);
    const Dict payload = event_payload(event);
    const std::string event_session = event_session_id(event);
    // Events of other sessions are dropped. One that names no session is let through.
    if (!event_session.empty() && event_session != session_id) return {};

    // Handled before the user filter, because this event supplies the roles that the filter reads.
    if (type == "message.updated") return on_message_updated(payload);
    // The parts of the user's own message are not the answer.
    const bool part_event = type == "message.part.delta" || type == "message.part.updated";
    if (part_event && from_user_message(payload)) return {};
    if (type == "message.part.delta") return on_part_delta(payload, emit);
    // "session.next.text.delta" matches, "message.part.delta" does not and was handled above. With
    // no part id passed on, the piece is emitted at once and not counted.
    if (type.ends_with("text.delta")) return {.delta = emit_part_delta("", "text", delta_text(payload), emit)};
    if (type == "message.part.updated") return on_part_updated(payload, type, emit);

    if (contains(type, "reasoning") && type.ends_with("delta")) {
        const std::string piece = delta_text(payload);
        if (!piece.empty() && emit) emit(AgentEvent::thought(piece));
        return {};
    }
    const bool has_tool = contains(type, "tool");
    // Starts are tested before ends. "session.next.tool.progress" is a "running" too, which
    // emit_tool_transition ignores once the call is known.
    if (one_of(type, {"session.next.tool.called", "session.next.tool.progress", "session.next.shell.started"}) ||
        (has_tool && contains_any(type, {"called", "started", "progress"}))) {
        emit_tool_transition(payload, type, "running", emit);
        return {};
    }
    if (one_of(type, {"session.next.tool.success", "session.next.tool.failed", "session.next.shell.ended"}) ||
        (has_tool && contains_any(type, {"success", "failed", "complete", "ended"}))) {
        // "session.next.tool.failed" contains "fail" and becomes an error;
        // "session.next.shell.ended" becomes completed.
        emit_tool_transition(payload, type, contains(type, "fail") ? "error" : "completed", emit);
        return {};
    }
    if (type == "file.edited" || type == "file.changed") {
        if (emit) emit(AgentEvent::of(AgentEventKind::file_changed, payload));
        return {};
    }
    // Only the question is handled: a type such as "permission.replied" matches neither word and
    // falls through to the empty result.
    if (contains(type, "permission") && contains_any(type, {"asked", "requested"}))
        return on_permission_asked(payload, emit, access_mode, abort_event);
    if (type == "session.error" || type == "session.next.step.failed") return session_failure(payload);
    // Ends the turn without an error; finish_turn then fetches the answer from the message
    // snapshot.
    if (type == "session.idle") return {.delta = {}, .error = {}, .terminal = true};
    if (type == "session.status") return {.delta = {}, .error = {}, .terminal = status_is_idle(payload)};
    return {};
}

} // namespace pavo_runtime::opencode
