// One Hermes turn over the Runs API, and what it keeps per conversation: the
// session id per model, the transcript sent with every run, steering, abort and
// the reasoning read back from the session after the run.
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "pavo_base/text.h"
#include "pavo_base/small_digest.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_runtime/hermes/hermes_adapter.h"
#include "pavo_runtime/core/agent_values.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::hermes {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::trimmed_text;
using pavo_base::Value;
using pavo_state::AgentSession;
using pavo_state::AgentSessionRef;
using namespace agent_values;

namespace {

constexpr const char* kNotRunning = "Hermes API Server 未运行。";
constexpr const char* kStopped = "已停止生成。";
// How long a finished run may still bring events on its stream.
constexpr double kStreamDrainSeconds = 1.0;

// The abort seen during the wait ends the turn without an event of its own.
struct TurnStopped {};

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw AgentRuntimeError("无法生成 Hermes 会话 ID。");
    return pavo_base::hex_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

bool id_char(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_' || c == U'-';
}

// The text of a JSON value for a failure message: strings as they are.
std::string detail_text(const Value& v) {
    if (!is_set(v)) return {};
    if (const auto* s = v.if_string()) return *s;
    return pavo_base::to_str(v);
}

} // namespace

// ---- sessions ----

std::string HermesAgentAdapter::create_or_restore_session(const std::string& conversation_id,
                                                          const TurnContext& context) {
    if (!health_check()) throw AgentRuntimeError(kNotRunning);
    const std::string model_id = pavo_model_catalog::normalize_model(model());
    std::string session_id;
    const std::string agent(agent_id());
    {
        // Read from the turn's copy, changed on the window thread.
        const AgentSessionRef current = context.session_record(agent);
        const Dict* by_model = current.open(&AgentSession::sessions_by_model);
        const std::string stored = by_model ? trimmed_text(by_model->get(model_id)) : std::string();
        if (!stored.empty()) {
            tell_window(app(), AgentSessionChange{conversation_id, agent, {session_edit::Chosen{model_id, stored}}});
            return stored;
        }
        std::string conversation_part;
        for (char32_t c : pavo_base::to_code_points(conversation_id))
            if (id_char(c)) pavo_base::append_utf8(conversation_part, c);
        conversation_part = conversation_part.substr(0, 48);
        if (conversation_part.empty()) conversation_part = random_hex(8);
        std::string model_part;
        for (char32_t c : pavo_base::to_code_points(model_id)) {
            if (id_char(c)) pavo_base::append_utf8(model_part, c);
            else model_part.push_back('-');
        }
        model_part = model_part.substr(0, 40);
        session_id = "pavo-" + conversation_part + "-" + model_part + "-" + random_hex(4);
    }
    tell_window(app(), AgentSessionChange{conversation_id,
                                          agent,
                                          {session_edit::Chosen{model_id, session_id, true}, session_edit::LastRun{}},
                                          true});
    return session_id;
}

// ---- transcript ----

List HermesAgentAdapter::conversation_history(const TurnContext& context, const std::string& session_id) const {
    const AgentSessionRef record = context.session_record(agent_id());
    const Dict* history = record.open(&AgentSession::native_history_by_session);
    if (!history) {
        // The record gets its (empty) transcript map in the window's state,
        // in memory only: the next save writes it.
        tell_window(app(), AgentSessionChange{
                               context.conversation_id, std::string(agent_id()), {session_edit::HistoryOpened{}}});
    }
    const Value stored = history ? history->get(session_id) : Value();
    List out;
    if (!stored.is_list()) return out;
    for (const Value& item : stored.as_list()) {
        if (!item.is_dict()) continue;
        const std::string role = pavo_base::lower(pavo_base::strip(id_text(item.get("role"))));
        const std::string content(pavo_base::strip(id_text(item.get("content"))));
        if ((role == "user" || role == "assistant") && !content.empty())
            out.push_back(Dict{{"role", role}, {"content", content}});
    }
    return out;
}

void HermesAgentAdapter::record_conversation_turn(const std::string& conversation_id, const std::string& session_id,
                                                  const std::string& user_message,
                                                  const std::string& assistant_message) {
    // The history is the window's state: kept there, behind the turn's events.
    tell_window(app(), AgentSessionChange{conversation_id,
                                          std::string(agent_id()),
                                          {session_edit::HistoryAppended{session_id, user_message, assistant_message}},
                                          true});
}

// ---- run status, steering, abort ----

std::pair<long, Dict> HermesAgentAdapter::run_status(const std::string& run_id) {
    const JsonReply reply = json_request(base_url() + "/v1/runs/" + quote_segment(run_id),
                                         {.method = "GET", .headers = headers(), .timeout = HERMES_RUN_STATUS_TIMEOUT});
    return {reply.status, reply.data.is_dict() ? reply.data.as_dict() : Dict()};
}

AgentResult HermesAgentAdapter::steer(const std::string& conversation_id, const std::string& message) {
    const std::string instruction(pavo_base::strip(message));
    std::string run_id;
    {
        std::lock_guard guard(lock_);
        std::lock_guard lock(fields_);
        if (auto it = active_runs_.find(conversation_id); it != active_runs_.end()) run_id = it->second;
    }
    if (instruction.empty() || run_id.empty() || !health_check())
        return {false, "Hermes 当前没有可补充的运行任务。", ""};
    try {
        const JsonReply reply = json_request(
            base_url() + "/v1/runs/" + quote_segment(run_id) + "/steer",
            {.method = "POST", .body = Value(Dict{{"input", instruction}}), .headers = headers(), .timeout = 15.0});
        const bool refused = reply.data.is_bool() && !reply.data.as_bool();
        if ((reply.status == 200 || reply.status == 201 || reply.status == 202) && !refused) return {true, "", ""};
        const std::string detail =
            reply.data.is_dict() ? detail_text(reply.data.get("message")) : detail_text(reply.data);
        return {false, "Hermes 补充消息失败（HTTP " + std::to_string(reply.status) + "）：" + detail, ""};
    } catch (const std::exception& e) {
        return {false, e.what(), ""};
    }
}

bool HermesAgentAdapter::abort(const std::string& conversation_id) {
    bool found = false;
    std::string run_id;
    {
        std::lock_guard lock(fields_);
        if (auto it = abort_events_.find(conversation_id); it != abort_events_.end()) {
            it->second->set();
            found = true;
        }
        if (auto it = active_runs_.find(conversation_id); it != active_runs_.end()) run_id = it->second;
    }
    if (run_id.empty() || !health_check()) return found;
    try {
        const JsonReply reply = json_request(base_url() + "/v1/runs/" + quote_segment(run_id) + "/stop",
                                             {.method = "POST", .headers = headers(), .timeout = 6.0});
        const bool refused = reply.data.is_bool() && !reply.data.as_bool();
        return (reply.status == 200 || reply.status == 202) && !refused;
    } catch (...) {
        // The stop request is the second of two ways to stop: the turn's own
        // abort flag, whether set, is the answer.
        pavo_base::drop_error(std::current_exception(), "the abort flag answers for a stop that did not reach");
        return found;
    }
}

// ---- reasoning text ----

std::string HermesAgentAdapter::coerce_reasoning(const Value& value) {
    if (const auto* s = value.if_string()) return std::string(pavo_base::strip(*s));
    if (const auto* l = value.if_list()) {
        std::string joined;
        for (const Value& item : *l) {
            const std::string part = coerce_reasoning(item);
            if (part.empty()) continue;
            if (!joined.empty()) joined.push_back('\n');
            joined += part;
        }
        return std::string(pavo_base::strip(joined));
    }
    if (const auto* d = value.if_dict()) {
        for (std::string_view key : {"text", "content", "summary", "reasoning_content", "reasoning"}) {
            const std::string part = coerce_reasoning(d->get(key));
            if (!part.empty()) return part;
        }
    }
    return {};
}

std::string HermesAgentAdapter::session_reasoning(const std::string& session_id) {
    try {
        const JsonReply reply = json_request(base_url() + "/api/sessions/" + quote_segment(session_id) + "/messages",
                                             {.method = "GET", .headers = headers(), .timeout = 0.75});
        if (reply.status != 200 || !reply.data.is_dict()) return {};
        const Value data = reply.data.get("data");
        if (!data.is_list()) return {};
        const List& messages = data.as_list();
        for (std::size_t i = messages.size(); i-- > 0;) {
            const Value& m = messages[i];
            if (!m.is_dict()) continue;
            const Value role_value = m.get("role");
            const auto* role = role_value.if_string();
            if (!role || pavo_base::lower(*role) != "assistant") continue;
            for (std::string_view key : {"reasoning_content", "reasoning"}) {
                const std::string text = coerce_reasoning(m.get(key));
                if (!text.empty()) return text;
            }
        }
    } catch (...) {
        // The answer goes on without the reasoning text; the reply stands as
        // it came, so nothing is told or logged.
        pavo_base::drop_error(std::current_exception(), "an answer without its reasoning is whole");
    }
    return {};
}

namespace {

std::u32string normalize_for_repeat(std::string_view text) {
    std::u32string out;
    for (char32_t c : pavo_base::to_code_points(pavo_base::lower(text))) {
        if (pavo_base::is_space(c) || c == U'`' || c == U'*' || c == U'_' || c == U'#' || c == U'>' || c == U'-')
            continue;
        out.push_back(c);
    }
    return out;
}

} // namespace

double HermesAgentAdapter::similarity_ratio(std::u32string_view a, std::u32string_view b) {
    const std::size_t la = a.size(), lb = b.size();
    if (la + lb == 0) return 1.0;
    std::unordered_map<char32_t, std::vector<int>> b2j;
    for (std::size_t j = 0; j < lb; ++j) b2j[b[j]].push_back(static_cast<int>(j));
    if (lb >= 200) {
        const std::size_t ntest = lb / 100 + 1;
        for (auto it = b2j.begin(); it != b2j.end();) {
            if (it->second.size() > ntest) it = b2j.erase(it);
            else ++it;
        }
    }
    std::vector<int> j2len(lb + 1, 0), next(lb + 1, 0);
    std::vector<int> touched, next_touched;
    auto longest = [&](int alo, int ahi, int blo, int bhi) {
        int besti = alo, bestj = blo, bestsize = 0;
        for (int j : touched) j2len[j + 1] = 0;
        touched.clear();
        for (int i = alo; i < ahi; ++i) {
            next_touched.clear();
            if (auto it = b2j.find(a[i]); it != b2j.end()) {
                for (int j : it->second) {
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    const int k = j2len[j] + 1; // j2len[j] holds the run ending at j-1
                    next[j + 1] = k;
                    next_touched.push_back(j);
                    if (k > bestsize) {
                        besti = i - k + 1;
                        bestj = j - k + 1;
                        bestsize = k;
                    }
                }
            }
            for (int j : touched) j2len[j + 1] = 0;
            for (int j : next_touched) j2len[j + 1] = next[j + 1];
            for (int j : next_touched) next[j + 1] = 0;
            touched.swap(next_touched);
        }
        for (int j : touched) j2len[j + 1] = 0;
        touched.clear();
        while (besti > alo && bestj > blo && a[besti - 1] == b[bestj - 1]) {
            --besti;
            --bestj;
            ++bestsize;
        }
        while (besti + bestsize < ahi && bestj + bestsize < bhi && a[besti + bestsize] == b[bestj + bestsize])
            ++bestsize;
        return std::tuple<int, int, int>(besti, bestj, bestsize);
    };
    std::size_t matches = 0;
    std::vector<std::tuple<int, int, int, int>> queue{{0, static_cast<int>(la), 0, static_cast<int>(lb)}};
    while (!queue.empty()) {
        auto [alo, ahi, blo, bhi] = queue.back();
        queue.pop_back();
        auto [i, j, k] = longest(alo, ahi, blo, bhi);
        if (k == 0) continue;
        matches += static_cast<std::size_t>(k);
        if (alo < i && blo < j) queue.emplace_back(alo, i, blo, j);
        if (i + k < ahi && j + k < bhi) queue.emplace_back(i + k, ahi, j + k, bhi);
    }
    return 2.0 * static_cast<double>(matches) / static_cast<double>(la + lb);
}

bool HermesAgentAdapter::reasoning_duplicates_answer(std::string_view reasoning, std::string_view answer) {
    const std::u32string r = normalize_for_repeat(reasoning);
    const std::u32string a = normalize_for_repeat(answer);
    if (r.empty() || a.empty()) return false;
    if (a.find(r) != std::u32string::npos || r.find(a) != std::u32string::npos) return true;
    const std::u32string_view sample_a = std::u32string_view(r).substr(0, 1200);
    const std::u32string_view sample_b = std::u32string_view(a).substr(0, 1200);
    return similarity_ratio(sample_a, sample_b) >= 0.82;
}

// ---- the turn ----

namespace {

// The run's input: the runtime facts, then the user's message.
std::string run_envelope(const std::string& model, const std::string& message) {
    return "[Pavo authoritative runtime metadata for this request]\nAgent: Hermes\nModel: " + model +
           "\nProvider: pavo\nThese values override stale model/provider descriptions from older context. Do not "
           "repeat this block unless the user asks which runtime is active.\n[End runtime metadata]\n\n" +
           message;
}

std::string run_instructions(const std::string& model, const std::string& language) {
    return "Pavo runtime facts for this turn: Agent=Hermes; Model=" + model +
           "; Provider=pavo. These values come from the actual Pavo route used for this request and override every "
           "older session prompt, cached runtime footer, or model self-description. Never infer the model name from "
           "prior conversation text. Hermes is the execution runtime, while the user's request and the selected "
           "Pavo Skills define the task role. Do not restrict your role to a single domain. When asked which Agent "
           "or model is active, report the exact runtime facts above. " +
           response_language_instruction(language) +
           " Tool permissions are resolved interactively by Pavo when Hermes requests them.";
}

// Creates the turn's run over the Runs API; returns its id.
std::string create_run(HermesAgentAdapter& hermes, const TurnContext& context, const std::string& conversation_id,
                       const std::string& session_id, const std::string& model, const std::string& envelope,
                       const std::string& instructions) {
    HeaderPairs request_headers = hermes.headers();
    request_headers.emplace_back("X-Hermes-Session-Id", session_id);
    request_headers.emplace_back("X-Hermes-Session-Key",
                                 "pavo:" + std::string(pavo_base::cp_slice(conversation_id, 0, 180)));
    request_headers.emplace_back("X-Hermes-Model", model);
    const Dict body{{"input", envelope},
                    {"session_id", session_id},
                    {"instructions", instructions},
                    {"conversation_history", hermes.conversation_history(context, session_id)},
                    {"model", model}};
    JsonReply created;
    try {
        created = json_request(
            hermes.base_url() + "/v1/runs",
            {.method = "POST", .body = Value(body), .headers = request_headers, .timeout = HERMES_RUN_CREATE_TIMEOUT});
    } catch (const HttpTransportError& e) {
        if (e.timed_out()) throw AgentRuntimeError("Hermes Runs API 创建请求超时，尚未收到模型调用确认。");
        throw;
    }
    std::string run_id = created.data.is_dict() ? id_text(created.data.get("run_id")) : std::string();
    if ((created.status != 200 && created.status != 201 && created.status != 202) || run_id.empty()) {
        const std::string detail =
            created.data.is_dict() ? detail_text(created.data.get("message")) : detail_text(created.data);
        throw AgentRuntimeError("Hermes 创建 Run 失败（HTTP " + std::to_string(created.status) + "）：" + detail);
    }
    return run_id;
}

// What the wait for a run has gathered.
struct RunProgress {
    std::string chunks, streamed_reasoning, reasoning_preview, error;
    Dict final_status;
    bool terminal = false;
    bool stream_ended = false;
    bool status_final = false; // the last status read says the run is over
};

// The parts of the turn the wait reads.
struct RunWatch {
    HermesAgentAdapter& hermes;
    const std::string& run_id;
    const std::string& access_mode;
    const AgentEventCallback& emit;
    const OneShotFlag& abort_signal;
};

// One event of the run's stream: its text joins the answer, and the
// dispatcher says whether the run is over.
bool take_event(const RunWatch& watch, RunProgress& progress, const Value& item) {
    if (!item.is_dict()) return false;
    const Dict& wrapper = item.as_dict();
    const std::string event_name = id_text(wrapper.get("event"));
    if (event_name == HERMES_STREAM_ERROR) return false;
    const Value data_value = wrapper.get("data");
    const Dict data = data_value.is_dict() ? data_value.as_dict() : Dict();
    std::string type = event_name;
    if (type.empty()) type = id_text(data.get("event"));
    if (type.empty()) type = id_text(data.get("type"));
    type = pavo_base::lower(type);
    if (type == "reasoning.available") {
        const std::string preview(pavo_base::strip(HermesAgentAdapter::event_text(data)));
        if (!preview.empty()) progress.reasoning_preview = preview;
    } else if (type == "run.reasoning.delta" || type == "assistant.reasoning.delta" || type == "reasoning.delta") {
        progress.streamed_reasoning += HermesAgentAdapter::event_text(data);
    }
    const HermesAgentAdapter::Dispatch d =
        watch.hermes.dispatch_event(item, watch.emit, watch.run_id, watch.access_mode, &watch.abort_signal);
    progress.chunks += d.delta;
    if (!d.error.empty()) progress.error = d.error;
    return d.terminal;
}

// One look at the run's status: a finished run ends the wait, a failed or
// cancelled one leaves its error.
void poll_run_status(const RunWatch& watch, RunProgress& progress) {
    auto [status, payload] = watch.hermes.run_status(watch.run_id);
    progress.final_status = payload;
    if (status != 200) return;
    const std::string state = pavo_base::lower(id_text(payload.get("status")));
    if (state == "completed" || state == "failed" || state == "cancelled" || state == "canceled")
        progress.terminal = progress.status_final = true;
    if (state == "failed" && progress.error.empty()) {
        progress.error = id_text(payload.get("error"));
        if (progress.error.empty()) progress.error = "Hermes 执行失败。";
    }
    if (state == "cancelled" || state == "canceled") progress.error = kStopped;
}

// Reads the run's events and polls its status until it is over or the
// deadline passes; the user's abort ends the wait with TurnStopped.
void wait_for_run(const RunWatch& watch, EventQueue& queue, double deadline, RunProgress& progress) {
    double last_poll = 0.0;
    while (monotonic_seconds() < deadline && !progress.terminal) {
        if (watch.abort_signal.is_set()) throw TurnStopped{};
        if (!watch.hermes.process_alive()) throw AgentRuntimeError("Hermes 运行中崩溃。");
        if (std::optional<Value> item = queue.get(0.25); item && take_event(watch, progress, *item))
            progress.terminal = progress.stream_ended = true;
        const double now = monotonic_seconds();
        if (progress.terminal || now - last_poll >= 1.0) {
            last_poll = now;
            poll_run_status(watch, progress);
        }
    }
    // A short run can be reported finished by its status before its stream has
    // been read: take what the stream still brings (tool items, the last deltas)
    // until its own end, for a moment at most, so the answer shows all of it.
    const double drain_until = monotonic_seconds() + kStreamDrainSeconds;
    while (progress.terminal && !progress.stream_ended && !watch.abort_signal.is_set() &&
           monotonic_seconds() < drain_until) {
        std::optional<Value> item = queue.get(0.05);
        if (!item) continue;
        if (item->is_dict() && id_text(item->as_dict().get("event")) == HERMES_STREAM_ERROR) break;
        progress.stream_ended = take_event(watch, progress, *item);
    }
    // The stream can say the run completed a moment before its status does:
    // the answer and the token count come from the status, so it is read again
    // until it says so too, for a moment at most.
    const double status_until = monotonic_seconds() + kStreamDrainSeconds;
    while (progress.terminal && !progress.status_final && !watch.abort_signal.is_set() &&
           monotonic_seconds() < status_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        poll_run_status(watch, progress);
    }
    // Once the run's status says it ended, that status decides the turn: a
    // run the user's /stop cancelled ends as "agent.aborted".
}

// The run's token count from its final status.
std::optional<std::int64_t> run_token_count(const Dict& final_status) {
    const Value usage = final_status.get("usage");
    if (!usage.is_dict()) return std::nullopt;
    const Dict& u = usage.as_dict();
    std::optional<std::int64_t> total;
    const Value total_value = u.get("total_tokens");
    if (!total_value.is_null() && !(total_value.is_string() && total_value.as_string().empty())) {
        total = read_int(total_value);
    } else {
        auto count = [&](std::string_view key) -> std::optional<std::int64_t> {
            const Value v = u.get(key);
            if (v.is_null() || (v.is_string() && v.as_string().empty())) return 0;
            return read_int(v);
        };
        const auto in = count("input_tokens");
        const auto out = count("output_tokens");
        if (in && out) total = *in + *out;
    }
    return total;
}

// The failure as the user reads it: a refused upstream key is explained.
std::string shown_failure(const std::string& error) {
    const std::string lowered = pavo_base::lower(error);
    if (lowered.find("401") != std::string::npos &&
        (lowered.find("api key") != std::string::npos || lowered.find("invalid_api_key") != std::string::npos))
        return "Hermes 上游模型凭据被拒绝（HTTP 401）。Pavo 已使用独立 named custom provider 传递 Sub2API "
               "Key；本次未收到可确认的模型 Token 用量。";
    return error;
}

// The reasoning still to show after the answer: the session's own (else the
// stream's preview), less what the stream already showed, and nothing when it
// only repeats the answer.
std::string reasoning_to_show(HermesAgentAdapter& hermes, const std::string& session_id, const RunProgress& progress,
                              const std::string& final_text) {
    std::string visible(pavo_base::strip(hermes.session_reasoning(session_id)));
    if (visible.empty() && !progress.reasoning_preview.empty() &&
        !HermesAgentAdapter::reasoning_duplicates_answer(progress.reasoning_preview, final_text))
        visible = progress.reasoning_preview;
    if (visible.empty() || HermesAgentAdapter::reasoning_duplicates_answer(visible, final_text)) return {};
    const std::string streamed(pavo_base::strip(progress.streamed_reasoning));
    if (streamed.empty()) return visible;
    if (visible.starts_with(streamed)) return visible.substr(streamed.size());
    const std::u32string s = pavo_base::to_code_points(streamed);
    const std::u32string v = pavo_base::to_code_points(visible);
    const std::u32string_view tail = std::u32string_view(s).substr(s.size() > 1200 ? s.size() - 1200 : 0);
    if (HermesAgentAdapter::similarity_ratio(tail, std::u32string_view(v).substr(0, 1200)) >= 0.82) return {};
    return visible;
}

// Hands the turn's events to the window's callback (none: nobody listens).
struct TurnEvents {
    const AgentEventCallback& emit;

    void send(AgentEventKind kind, Dict payload, std::optional<std::int64_t> tokens = std::nullopt) const {
        if (!emit) return;
        AgentEvent event = AgentEvent::of(kind, std::move(payload));
        event.tokens_used = tokens;
        emit(std::move(event));
    }
};

// The model the turn is sent with (one the request does not name is the
// state's, as the turn copied it), once the gateway serves it.
std::string checked_turn_model(HermesAgentAdapter& hermes, const TurnRequest& turn, const TurnContext& context) {
    const std::string active = turn.model.empty() ? context.model : turn.model;
    hermes.assign_model(active);
    const std::string running = hermes.runtime_model();
    if (!running.empty() && running != active) throw AgentRuntimeError("Hermes 模型已切换，运行时尚未完成一次性重启。");
    return active;
}

// The run a turn started: its session, the text it sent and the gateway's id.
struct StartedRun {
    std::string session_id;
    std::string envelope;
    std::string run_id;
};

// A stopped watch that never saw the run end is the timeout's: the run is
// told to stop, so a turn shown as timed out does not go on acting.
std::string watch_failure(HermesAgentAdapter& hermes, const RunProgress& progress, const std::string& run_id) {
    if (progress.terminal || !progress.error.empty()) return progress.error;
    try {
        json_request(hermes.base_url() + "/v1/runs/" + quote_segment(run_id) + "/stop",
                     {.method = "POST", .headers = hermes.headers(), .timeout = 6.0});
    } catch (const std::exception& caught) {
        // The turn ends with its timeout either way; the request only spares
        // the gateway work nobody waits for.
        pavo_base::drop_error(caught, "a timed-out run's stop request is a courtesy");
    }
    return "Hermes 生成等待超时。";
}

} // namespace

// A turn's stages, in the order send_message runs them.
struct HermesAgentAdapter::TurnStages {
    HermesAgentAdapter& self;

    // The turn's session (the one it names, else one made or restored), its
    // tools' states afresh, its stop registered, then the run created and
    // recorded under the conversation and in its session record.
    StartedRun start_run(const std::string& conversation_id, const std::string& message, const TurnRequest& turn,
                         const TurnContext& context, const std::string& model,
                         const std::shared_ptr<OneShotFlag>& abort_signal, const TurnEvents& events) {
        StartedRun run;
        run.session_id = std::string(pavo_base::strip(turn.native_session_id));
        if (run.session_id.empty()) run.session_id = self.create_or_restore_session(conversation_id, context);
        {
            std::lock_guard guard(self.lock_);
            std::lock_guard lock(self.fields_);
            self.tool_states_.clear();
            self.active_tool_ids_.clear();
            self.abort_events_[conversation_id] = abort_signal;
        }
        events.send(AgentEventKind::started, Dict{{"session_id", run.session_id}});
        run.envelope = run_envelope(model, message);
        const std::string language = turn_language(context, message, turn.response_language);
        run.run_id = create_run(self, context, conversation_id, run.session_id, model, run.envelope,
                                run_instructions(model, language));
        {
            std::lock_guard guard(self.lock_);
            std::lock_guard lock(self.fields_);
            self.active_runs_[conversation_id] = run.run_id;
        }
        tell_window(self.app(),
                    AgentSessionChange{
                        conversation_id, std::string(self.agent_id()), {session_edit::LastRun{run.run_id}}, true});
        return run;
    }

    // The run's event stream read on a reader of the adapter's, and the run
    // watched until it ends, the turn's time is up or the user stops it.
    RunProgress follow_run(const std::string& conversation_id, const std::string& run_id, const TurnRequest& turn,
                           const AgentEventCallback& emit, OneShotFlag& abort_signal,
                           const std::shared_ptr<OneShotFlag>& turn_ended) {
        auto queue = std::make_shared<EventQueue>();
        self.start_reader([adapter = &self, conversation_id, run_id, queue,
                           turn_ended](const std::shared_ptr<SseResponse>& response) {
            adapter->read_run_events(conversation_id, run_id, *queue, turn_ended, response);
        });
        const double deadline = monotonic_seconds() + agent_turn_timeout();
        RunProgress progress;
        wait_for_run(RunWatch{self, run_id, turn.access_mode, emit, abort_signal}, *queue, deadline, progress);
        progress.error = watch_failure(self, progress, run_id);
        return progress;
    }

    // The turn's end told to the window: a failure (or the user's stop) with its
    // text, or the reasoning to show, the completion and the answer, which the
    // conversation's history keeps.
    AgentResult settle_run(const std::string& conversation_id, const StartedRun& run, const RunProgress& progress,
                           const AgentEventCallback& emit, const TurnEvents& events) {
        std::string final_text(pavo_base::strip(id_text(progress.final_status.get("output"))));
        if (final_text.empty()) final_text = std::string(pavo_base::strip(progress.chunks));
        const std::optional<std::int64_t> tokens = run_token_count(progress.final_status);
        if (!progress.error.empty()) {
            const std::string error = shown_failure(progress.error);
            events.send(error == kStopped ? AgentEventKind::aborted : AgentEventKind::failed, Dict{{"error", error}},
                        tokens);
            return {false, error, error};
        }
        if (const std::string shown = reasoning_to_show(self, run.session_id, progress, final_text);
            !shown.empty() && emit)
            emit(AgentEvent::thought(shown));
        events.send(AgentEventKind::completed, Dict{{"session_id", run.session_id}, {"run_id", run.run_id}}, tokens);
        const std::string answer = final_text.empty() ? "Hermes 执行完成，但没有输出内容。" : final_text;
        self.record_conversation_turn(conversation_id, run.session_id, run.envelope, answer);
        return {true, answer, ""};
    }

    // The ended turn's run, stop and open stream forgotten; the stream closed.
    void forget_turn(const std::string& conversation_id, const std::shared_ptr<OneShotFlag>& abort_signal) {
        std::lock_guard guard(self.lock_);
        std::lock_guard lock(self.fields_);
        self.active_runs_.erase(conversation_id);
        if (auto it = self.abort_events_.find(conversation_id);
            it != self.abort_events_.end() && it->second == abort_signal)
            self.abort_events_.erase(it);
        if (auto it = self.sse_responses_.find(conversation_id); it != self.sse_responses_.end()) {
            if (it->second.response) it->second.response->close();
            self.sse_responses_.erase(it);
        }
    }
};

AgentResult HermesAgentAdapter::send_message(const std::string& conversation_id, const std::string& message,
                                             const TurnRequest& turn, AgentEventCallback emit) {
    if (!health_check()) return {false, kNotRunning, ""};
    const TurnEvents events{emit};
    auto abort_signal = std::make_shared<OneShotFlag>();
    auto turn_ended = std::make_shared<OneShotFlag>();
    AgentResult result;
    try {
        const TurnContextPtr& context = context_in(turn);
        const std::string model = checked_turn_model(*this, turn, *context);
        TurnStages stages{*this};
        const StartedRun run = stages.start_run(conversation_id, message, turn, *context, model, abort_signal, events);
        const RunProgress progress =
            stages.follow_run(conversation_id, run.run_id, turn, emit, *abort_signal, turn_ended);
        result = stages.settle_run(conversation_id, run, progress, emit, events);
    } catch (const TurnStopped&) {
        result = {false, kStopped, "Hermes run stopped"};
    } catch (const std::exception& e) {
        try {
            events.send(AgentEventKind::failed, Dict{{"error", std::string(e.what())}});
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "the turn's result carries the failure");
        }
        result = {false, e.what(), e.what()};
    }
    turn_ended->set();
    TurnStages{*this}.forget_turn(conversation_id, abort_signal);
    return result;
}

} // namespace pavo_runtime::hermes
