#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/codex/codex_agent_runner.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <map>
#include <memory>
#include <mutex>

#include "pavo_jobs/executor.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/codex_route/host_route.h"
#include "pavo_runtime/codex/app_server/codex_app_server.h"
#include "pavo_runtime/codex/codex_cli.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/codex/codex_live_log.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/agent_tools/flat_mcp_tools.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_security/pattern.h"
#include "pavo_security/redaction.h"
#include "pavo_state/refs.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::codex {
using namespace pavo_runtime::agent_tools;
using namespace pavo_runtime::core;

using app_server::AppServerError;
using app_server::CodexAppServerClient;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::trimmed;
using pavo_base::truthy;
using pavo_base::Value;

const char* const CODEX_MARKDOWN_TABLE_RULE = "【Pavo Markdown 表格格式要求】\n"
                                              "当回答中使用 Markdown 表格时，必须输出完整、合法的 Markdown 表格语法：\n"
                                              "1. 第一行为表头。\n"
                                              "2. 第二行必须是列分隔行，每列至少使用 3 个连字符，例如：|---|---|。\n"
                                              "3. 后续才是数据行，且所有行的列数必须一致。\n"
                                              "4. 不得只使用竖线模拟表格而省略分隔行。\n"
                                              "正确示例：\n"
                                              "| 能力 | 说明 |\n"
                                              "|---|---|\n"
                                              "| 字体字号 | 支持精确控制 |";

namespace {

constexpr std::string_view kStoppedStates[] = {"interrupted", "cancelled", "canceled"};

std::string rstripped(std::string_view s) {
    return std::string(pavo_base::rstrip(s));
}

// Ends a turn that nobody stopped but that cannot go on: its deadline passed,
// or the model service stayed out of reach. The agent itself never gives up
// on a model service it cannot connect to: it reports that it reconnects and
// tries again, for as long as the turn lasts.
class TurnWatch {
public:
    using Clock = std::chrono::steady_clock;
    TurnWatch(double deadline_seconds, double unreachable_seconds)
        : started_(Clock::now()), deadline_seconds_(deadline_seconds), unreachable_seconds_(unreachable_seconds) {}

    double deadline_seconds() const { return deadline_seconds_; }

    // Every notification of the turn (the client's reader thread).
    void notified(const std::string& method, const Dict& params) {
        std::lock_guard lock(mutex_);
        if (method == "error" && truthy(params.get("willRetry"))) {
            if (!unreachable_since_) unreachable_since_ = Clock::now();
            const Value error = params.get("error");
            last_error_ = text_form(error.is_dict() ? error.get("message") : params.get("message"));
            if (error.is_dict()) {
                const std::string details = text_form(error.get("additionalDetails"));
                if (!details.empty()) last_error_ += " (" + details + ")";
            }
        } else if (method.starts_with("item/") || method == "turn/completed") {
            // The agent reached its model service again.
            unreachable_since_.reset();
        }
    }

    // True once the turn has to end (asked about every few tens of ms).
    bool expired() {
        std::lock_guard lock(mutex_);
        if (expired_at_) return true;
        const auto now = Clock::now();
        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        if (seconds(now - started_) >= deadline_seconds_) {
            reason_ = "Codex turn timed out after " + std::to_string(static_cast<long long>(deadline_seconds_)) + " s";
        } else if (unreachable_since_ && seconds(now - *unreachable_since_) >= unreachable_seconds_) {
            reason_ = "model service unreachable, timed out: " + last_error_;
        } else {
            return false;
        }
        expired_at_ = now;
        return true;
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return expired_at_.has_value();
    }
    // The agent's own words of its last retry.
    std::string last_error() const {
        std::lock_guard lock(mutex_);
        return last_error_;
    }
    // True when the agent has not ended the turn within `grace` of its expiry.
    bool overdue(double grace) const {
        std::lock_guard lock(mutex_);
        return expired_at_ && std::chrono::duration<double>(Clock::now() - *expired_at_).count() >= grace;
    }
    // The failure in the user's words.
    std::string failure() const {
        std::lock_guard lock(mutex_);
        return friendly_codex_failure(last_error_.empty() ? reason_ : last_error_ + " — " + reason_);
    }

private:
    mutable std::mutex mutex_;
    const Clock::time_point started_;
    const double deadline_seconds_;
    const double unreachable_seconds_;
    std::optional<Clock::time_point> unreachable_since_;
    std::optional<Clock::time_point> expired_at_;
    std::string last_error_;
    std::string reason_;
};

// Stops the child of a turn that had to end but that the agent did not end
// within the time an interrupt takes (an agent deaf to "turn/interrupt").
class Overdue {
public:
    Overdue(std::shared_ptr<TurnWatch> watch, std::shared_ptr<OwnedProcess> child)
        : watch_(std::move(watch)), child_(std::move(child)), thread_(pavo_jobs::start_thread([this] { run(); })) {}
    ~Overdue() { finish(); }
    Overdue(const Overdue&) = delete;
    Overdue& operator=(const Overdue&) = delete;
    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            cv_.wait_for(lock, std::chrono::milliseconds(200));
            if (done_ || !watch_->overdue(CodexAppServerClient::INTERRUPT_TIMEOUT + 2.0)) continue;
            try {
                if (child_ && !child_->poll()) terminate_owned_process_nowait(child_);
            } catch (const std::exception& caught) {
                pavo_base::drop_error(caught, "the turn ends on its own deadline; nothing is logged");
            }
            return;
        }
    }

    std::shared_ptr<TurnWatch> watch_;
    std::shared_ptr<OwnedProcess> child_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    pavo_jobs::Thread thread_;
};

} // namespace

double codex_turn_timeout() {
    const char* configured = std::getenv("PAVO_AGENT_TIMEOUT");
    const std::string text(pavo_base::strip(configured ? configured : ""));
    if (text.empty()) return CodexAppServerClient::TURN_TIMEOUT;
    if (const auto seconds = pavo_base::whole_double(text); seconds && *seconds > 0) return *seconds;
    std::fprintf(stderr, "[pavo-runtime] PAVO_AGENT_TIMEOUT is not a number of seconds: %s\n", text.c_str());
    return CodexAppServerClient::TURN_TIMEOUT;
}

bool native_web_search_model(std::string_view model) {
    return model == "qwen3.8-max" || model == "qwen3.8-flash" || model == "doubao-seed-2-1-pro-260628" ||
           model == "doubao-seed-2-1-turbo-260628";
}

void announce_runtime() {
    static std::once_flag announced;
    std::call_once(announced, [] {
        std::printf("[pavo-runtime] integrated Codex runtime installed\n");
        std::fflush(stdout);
    });
}

std::string codex_exe(const CodexOptions& options) {
    if (!options.codex_exe.empty()) return options.codex_exe;
    return codex::codex_exe().string();
}

// ---- reasoning and failure texts ----

namespace {

// A forwarded parameter of the policy, or null when it forwards none of that name.
Value parameter(const EffectiveReasoningConfig& config, std::string_view name) {
    for (const auto& [key, value] : config.actual_parameters)
        if (key == name) return value;
    return Value();
}

} // namespace

std::optional<std::string> codex_reasoning_effort(const EffectiveReasoningConfig* config) {
    if (!config || !config->supported) return std::nullopt;
    std::string effort = trimmed(text_form(parameter(*config, "reasoning_effort")));
    const Value thinking = parameter(*config, "enable_thinking");
    if (effort.empty() && thinking.is_bool() && thinking.as_bool() &&
        config->control_type == "thinking_switch_and_budget") {
        const std::string& requested = config->requested_level;
        effort = requested == "低" ? "low" : requested == "高" ? "high" : "medium";
    }
    if (effort.empty()) return std::nullopt;
    return effort;
}

std::vector<std::string> codex_reasoning_args(const EffectiveReasoningConfig* config) {
    const auto effort = codex_reasoning_effort(config);
    if (!effort || effort->empty()) return {};
    return {"-c", "model_reasoning_effort=\"" + *effort + "\""};
}

std::optional<std::string> answer_limit_failure(std::string_view raw) {
    const std::string low = pavo_base::lower(raw);
    // The chat bridge names the limit an answer went over, with its size.
    for (const auto& [said, what] :
         {std::pair<std::string_view, std::string_view>{"upstream event larger than ", "模型一次发来的一段回答"},
          {"upstream answer larger than ", "模型的回答"}})
        if (const auto at = low.find(said); at != std::string::npos) {
            std::string size;
            for (std::size_t i = at + said.size(); i < low.size() && std::isdigit(static_cast<unsigned char>(low[i]));
                 ++i)
                size += low[i];
            if (!size.empty())
                return std::string(what) + "超过了本地模型转发服务的上限（" + size + " MiB），没有完整收到。";
        }
    return std::nullopt;
}

namespace {

// The agent's error names the address it called ("url: http://127.0.0.1:42913/v1/…"):
// a port or a path is not what failed, so it is read without them.
std::string without_addresses(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = std::min(text.find("http://", at), text.find("https://", at));
        kept.append(text.substr(at, start == std::string_view::npos ? std::string_view::npos : start - at));
        if (start == std::string_view::npos) break;
        at = start;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    }
    return kept;
}

// `code` as a number of its own: a status, never the digits of a longer number or name.
bool has_status(std::string_view low, std::string_view code) {
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = low.find(code); at != std::string_view::npos; at = low.find(code, at + 1)) {
        const std::size_t end = at + code.size();
        if ((at == 0 || !word(low[at - 1])) && (end == low.size() || !word(low[end]))) return true;
    }
    return false;
}

} // namespace

std::string friendly_codex_failure(std::string_view raw, std::optional<int> returncode) {
    const std::string text = strip_ansi(raw);
    const std::string low = pavo_base::lower(without_addresses(text));
    auto has = [&](std::string_view needle) { return low.find(needle) != std::string::npos; };
    if (auto limit = answer_limit_failure(text)) return *limit;
    if (has("502 bad gateway") || has("upstream request failed"))
        return "模型服务暂时不可用（上游返回 502），请稍后重试或切换模型。";
    if (has("401 unauthorized") && !has("plugins")) return "模型服务鉴权失败，请重新登录后重试。";
    if (has_status(low, "429") || has("too many requests") || has("rate limit"))
        return "模型服务当前请求较多，请稍后重试。";
    if (has("timed out") || has("timeout")) return "模型服务连接超时，请稍后重试。";
    if (has("connection refused") || text.find("积极拒绝") != std::string::npos)
        return "本地模型转发服务未启动，请重新打开 Pavo 后重试。";
    if (returncode) return "模型调用失败（Codex 退出码 " + std::to_string(*returncode) + "）。";
    return "模型调用失败。";
}

std::string failure_cause(std::string_view raw) {
    // A model service's answer body can be long: its start says what failed.
    constexpr std::size_t kMaxCauseCharacters = 400;
    std::string text = pavo_security::redact_sensitive_text(std::string(pavo_base::strip(strip_ansi(raw))));
    if (pavo_base::cp_length(text) > kMaxCauseCharacters)
        text = std::string(pavo_base::cp_slice(text, 0, kMaxCauseCharacters)) + "…";
    return text;
}

// ---- the runtime log ----

void runtime_log(ConversationApp& host, const std::string& text) {
    std::printf("[pavo-runtime] %s\n", text.c_str());
    std::fflush(stdout);
    // The log is the window's: the entry is kept there.
    tell_window(host, LogLine{text, codex_event_stream::epoch_seconds()});
}

// ---- the turn ----

bool stop_current_task(ConversationApp& host) {
    host.turn().request_stop();
    if (auto client = host.turn().current_app_server()) {
        try {
            if (client->interrupt()) return true;
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "the turn is stopped through its process below");
        }
    }
    auto process = host.turn().current_process();
    if (!process) return false;
    try {
        if (process->poll()) return false;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a process that cannot be asked counts as ended");
        return false;
    }
    // The whole tree: the app-server's own children would otherwise carry on.
    terminate_owned_process_nowait(process);
    return true;
}

namespace {

// What the ended turn `record` (the app-server's record) answers: stopped by
// the watch or by the user, failed, or the answer the client kept of it.
TurnResult codex_turn_result(ConversationApp& host, const CodexTurn& turn, const Dict& record, std::string answer_text,
                             TurnWatch& watch) {
    std::string status = pavo_base::lower(text_form(record.get("status")));
    if (status.empty()) status = "completed";
    bool stopped = false;
    for (auto s : kStoppedStates) stopped = stopped || status == s;
    if (stopped && watch.ended() && !host.turn().stop_requested()) {
        turn.send(AgentEvent::runner(RunClosed{"failed"}));
        return {false, watch.failure(), ""};
    }
    if (stopped) {
        turn.send(AgentEvent::runner(RunClosed{"cancelled"}));
        return {false, "已停止生成。", ""};
    }
    if (status == "failed") {
        Value error = record.get("error");
        if (const Dict* e = error.if_dict()) {
            Value picked = e->get("message");
            if (!truthy(picked)) picked = e->get("additionalDetails");
            if (!truthy(picked)) picked = error;
            error = picked;
        }
        const std::string raw = truthy(error) ? text_form(error) : "Codex 执行失败";
        std::string failure = friendly_codex_failure(raw);
        // An answer cut at a size limit: what the model said up to it stays the user's.
        if (const std::string partial = trimmed(answer_text); !partial.empty() && answer_limit_failure(raw))
            failure += "\n\n已收到的部分回答：\n\n" + partial;
        // The agent's own words stay out of the answer and of what the next
        // turn is handed: the user reads the fixed text.
        return {false, failure, ""};
    }
    // Any other state ("completed", or one the turn was left in, such as
    // "inProgress") hands over what the agent answered.
    // Trimmed in place and moved on: a long answer is not copied on its way.
    const std::string_view kept = pavo_base::strip(answer_text);
    if (kept.empty()) return {true, "Codex 执行完成，但没有输出内容。", ""};
    const auto from = static_cast<std::size_t>(kept.data() - answer_text.data());
    answer_text.erase(from + kept.size());
    answer_text.erase(0, from);
    return {true, std::move(answer_text), ""};
}

// The access the turn runs with: the request's, else the state's as the turn
// copied it, else asking for each protected operation.
bool full_access_of(const CodexTurn& turn, const TurnContext& context) {
    std::string access = turn.request.access_mode;
    if (access.empty()) access = context.access_mode;
    if (access.empty()) access = std::string(ACCESS_ASK);
    return access == ACCESS_FULL;
}

// What the agent's callbacks of one running turn share: its host, its access,
// when it is over and the watch of its deadline and model service.
struct TurnRun {
    ConversationApp* host;
    bool full_access;
    // Set once the turn is over: approvals still waiting for the user give up.
    std::shared_ptr<std::atomic<bool>> over;
    std::shared_ptr<TurnWatch> watch;
};

// Approvals: granted under full control, else asked of the window's banner
// (declined without a window), given up once the turn is over or stopped.
CodexAppServerClient::Approval approval_of(const TurnRun& run) {
    return [h = run.host, full_access = run.full_access, turn_over = run.over,
            watch = run.watch](const Dict& request) -> std::string {
        Value command = request.get("command");
        std::string command_text;
        if (const List* parts = command.if_list()) {
            for (const Value& p : parts->items()) command_text += (command_text.empty() ? "" : " ") + text_form(p);
        } else {
            command_text = text_form(command);
        }
        std::string id = text_form(request.get("approvalId"));
        if (id.empty()) id = text_form(request.get("itemId"));
        if (id.empty()) id = codex_event_stream::new_uuid4();
        std::string reason = command_text;
        if (reason.empty()) reason = text_form(request.get("reason"));
        if (reason.empty()) reason = "Codex 请求执行受保护操作";
        const Dict native{{"id", id},
                          {"title", "允许执行此操作？"},
                          {"reason", reason},
                          {"method", text_form(request.get("method"))}};
        bool approved = full_access;
        if (!full_access) {
            if (AgentWindow* window = h->agent_window()) {
                approved = request_native_approval(*window, Value(native), false, [h, turn_over, watch] {
                    return h->turn().stop_requested() || turn_over->load() || watch->ended();
                });
            }
        }
        return approved ? "accept" : "decline";
    };
}

// The MCP servers of a model whose service takes plain function tools only:
// the program starts the configured servers itself (the configuration marks
// them disabled for the agent) and answers the agent's tool calls. Null for
// every other model.
std::shared_ptr<FlatMcpTools> flat_tools_for(const std::string& selected, const ConversationRuntimeState& runtime,
                                             const std::vector<std::string>& env,
                                             const CodexAppServerClient::Approval& approval) {
    if (selected != FLAT_TOOLS_MODEL) return nullptr;
    FlatMcpTools::Environment server_env;
    for (const std::string& entry : env) {
        const auto eq = entry.find('=');
        if (eq != std::string::npos) server_env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return std::make_shared<FlatMcpTools>(runtime.values().CODEX_CONFIG, std::move(server_env), approval);
}

// The client of the turn's app-server: its program, folder and environment,
// where its events and notifications go, its approvals, the reasoning and
// search arguments of the model, and the flat tools when there are any.
CodexAppServerClient::Options client_options(const std::string& exe, const std::string& workspace,
                                             const std::vector<std::string>& env, const std::string& selected,
                                             CodexTurn& turn, const TurnRun& run,
                                             const std::shared_ptr<FlatMcpTools>& flat_tools) {
    // Started before the options are made: the flat tools name themselves to the agent.
    pavo_base::List dynamic_tools;
    if (flat_tools) dynamic_tools = flat_tools->start();
    std::vector<std::string> extra = codex_reasoning_args(turn.request.reasoning.get());
    if (native_web_search_model(selected)) extra.push_back("--search");
    CodexAppServerClient::Options options;
    options.executable = exe;
    options.cwd = workspace;
    options.env = env;
    options.emit = [&turn](AgentEvent event) { turn.send(std::move(event)); };
    options.notified = [h = run.host, watch = run.watch](const std::string& method, const Dict& params) {
        watch->notified(method, params);
        // What the agent says of its retries is for the log (bounded, keys masked): the
        // user reads it in their words.
        if (method == "error" && truthy(params.get("willRetry")))
            runtime_log(*h, "Codex reconnecting: " + failure_cause(watch->last_error()));
    };
    options.approval = approval_of(run);
    options.creation_flags = creation_flags();
    options.extra_args = std::move(extra);
    if (flat_tools) {
        options.dynamic_tools = std::move(dynamic_tools);
        options.dynamic_tool_call = [flat_tools](const Dict& params) { return Value(flat_tools->call(params)); };
    }
    return options;
}

// The turn on a started client: begun (resuming the turn's session), its
// session told to the window, then waited for until it ends, the user stops
// it, or the watch ends it; the wait outlasts the deadline by the time an
// interrupt takes.
TurnResult drive_turn(CodexAppServerClient& client, const std::string& prompt, const std::string& selected,
                      const std::string& workspace, CodexTurn& turn, const TurnRun& run) {
    client.initialize();
    const auto [thread_id, turn_id] = client.start_turn({.prompt = prompt,
                                                         .model = selected,
                                                         .model_provider = "custom",
                                                         .workspace = workspace,
                                                         .thread_id = trimmed(turn.prior_session()),
                                                         .effort = codex_reasoning_effort(turn.request.reasoning.get()),
                                                         .full_access = run.full_access});
    turn.session_id = thread_id;
    turn.send(AgentEvent::runner(SessionBound{thread_id, thread_id, {}}));
    // The user's stop, the deadline or a model service out of reach end the
    // turn the same way: the agent is asked to interrupt it (a child that does
    // not end it soon after is stopped, see Overdue).
    auto stop_requested = [h = run.host, watch = run.watch] { return h->turn().stop_requested() || watch->expired(); };
    Overdue overdue(run.watch, client.process());
    const Dict record =
        client.wait(stop_requested, run.watch->deadline_seconds() + 2 * CodexAppServerClient::INTERRUPT_TIMEOUT + 5.0);
    overdue.finish();
    return codex_turn_result(*run.host, turn, record, client.take_final_answer(), *run.watch);
}

// One app-server (and child) for the turn, published on the host for steer
// and stop while it runs, closed with the flat tools when the turn is over.
TurnResult run_codex(ConversationApp& host, const TurnContext& context, const std::string& prompt,
                     const std::string& model, CodexTurn& turn, const CodexOptions& codex) {
    const std::string exe = codex_exe(codex);
    if (exe.empty()) return {false, "找不到 Pavo 内置的 Codex Runtime。", ""};
    const std::string workspace = context.workspace_folder().string();
    ConversationRuntimeState& runtime = runtime_state_of(host);
    const auto env = codex_route::isolated_child_env(runtime, runtime.values().ACTIVE_CODEX_API_KEY);
    const TurnRun run{&host, full_access_of(turn, context), std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<TurnWatch>(codex_turn_timeout(), codex.unreachable_limit > 0
                                                                            ? codex.unreachable_limit
                                                                            : UNREACHABLE_MODEL_SERVICE_SECONDS)};
    std::shared_ptr<CodexAppServerClient> client;
    std::shared_ptr<FlatMcpTools> flat_tools;
    TurnResult result;
    try {
        const std::string selected = pavo_model_catalog::normalize_model(model);
        flat_tools = flat_tools_for(selected, runtime, env, approval_of(run));
        client = std::make_shared<CodexAppServerClient>(
            client_options(exe, workspace, env, selected, turn, run, flat_tools));
        host.turn().set_current_app_server(client);
        host.turn().set_current_process(client->process());
        result = drive_turn(*client, prompt, selected, workspace, turn, run);
    } catch (const AppServerError& e) {
        // A child stopped at the deadline ends with its own last words.
        result = {false, run.watch->ended() ? run.watch->failure() : friendly_codex_failure(e.what()), ""};
    } catch (const std::exception& e) {
        result = {false, e.what(), ""};
    }
    run.over->store(true);
    if (client) client->close();
    if (flat_tools) flat_tools->close();
    host.turn().set_current_app_server(nullptr);
    host.turn().set_current_process(nullptr);
    return result;
}

// The turn's choice handed to the window, which records it (and saves):
// Codex as the active agent, the turn's model as the active model.
void record_choice(ConversationApp& host, const std::string& model) {
    tell_window(host, TurnChoice{model});
}

// The prompt the agent receives: the skill context, the table rule and the
// end marker around the user's; the running message's analysis goes to the
// window, the skills put in to the runtime log.
std::string prepare_prompt(ConversationApp& host, const TurnContext& context, const std::string& prompt,
                           const std::string& model, const CodexTurn& turn, const CodexOptions& options) {
    auto [enhanced, skill_names] = enhance_prompt(context, prompt, turn.request.skills, options.skill_folders);
    std::string final_prompt = rstripped(enhanced) + "\n\n" + trimmed(CODEX_MARKDOWN_TABLE_RULE);
    final_prompt = rstripped(final_prompt) + "\n\n" + std::string(PAVO_PROMPT_END_MARKER);
    // The analysis names the user's question: the prompt also carries the
    // conversation hand-over and the program's instructions.
    const std::string user_text = turn.request.user_text.empty() ? visible_user_text(prompt) : turn.request.user_text;
    turn.send(AgentEvent::runner(RunPrepared{model, task_analysis(user_text, model, skill_names)}));
    if (!skill_names.empty()) {
        std::string names;
        for (const auto& n : skill_names) names += (names.empty() ? "" : ", ") + n;
        runtime_log(host, "Skill context injected: " + names);
    }
    return final_prompt;
}

// The turn's end when the conversation's route is not ready in time: the
// error in the running message's live log, and no turn.
std::optional<TurnResult> route_not_ready(ConversationApp& host, const std::string& model, const CodexTurn& turn) {
    const auto [ready, error] =
        codex_route::wait_for_prepared_route(host, model, 60.0, [&host] { return host.turn().stop_requested(); });
    if (ready) return std::nullopt;
    turn.send(live_log_event(turn.request.message, error));
    return TurnResult{false, error, ""};
}

} // namespace

TurnResult run_turn(ConversationApp& host, const TurnContext& context, const std::string& prompt, CodexTurn& turn,
                    const CodexOptions& options) {
    // The state's chat model, read once as the turn began: a model switch
    // during the turn does not change it.
    const std::string& model = context.model;
    record_choice(host, model);
    const std::string final_prompt = prepare_prompt(host, context, prompt, model, turn, options);
    if (auto failed = route_not_ready(host, model, turn)) return *failed;
    return run_codex(host, context, final_prompt, model, turn, options);
}

} // namespace pavo_runtime::codex
