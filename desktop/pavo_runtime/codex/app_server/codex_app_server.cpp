#include "pavo_runtime/codex/app_server/codex_app_server.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <utility>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/codex/app_server/stream_lines.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::codex::app_server {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::truthy;
using pavo_base::Value;
namespace events = codex_event_stream;

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s < 0 ? 0 : s));
}

std::string error_text(const Value& error) {
    if (const std::string* s = error.if_string()) return *s;
    return pavo_base::to_json(error);
}

std::string now_nanoseconds() {
    using namespace std::chrono;
    return std::to_string(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

bool is_approval(std::string_view method) {
    return method == "item/commandExecution/requestApproval" || method == "item/fileChange/requestApproval" ||
           method == "execCommandApproval" || method == "applyPatchApproval";
}

// The legacy approvals take ReviewDecision words; a refusal that lets the
// agent go on is a record with the reason the agent reads.
Value decision_for(std::string_view method, const std::string& decision) {
    if (method == "execCommandApproval" || method == "applyPatchApproval") {
        if (decision == "accept") return Value("approved");
        if (decision == "acceptForSession") return Value("approved_for_session");
        if (decision == "decline") return Value(Dict{{"denied", Dict{{"rejection", "用户拒绝了此操作。"}}}});
        if (decision == "cancel") return Value("abort");
    }
    return Value(decision);
}

} // namespace

// ---- construction and transport ----

CodexAppServerClient::CodexAppServerClient(Options options) : options_(std::move(options)) {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    SpawnOptions spawn;
    spawn.argv.push_back(options_.executable);
    for (const auto& a : options_.extra_args) spawn.argv.push_back(a);
    spawn.argv.push_back("app-server");
    spawn.argv.push_back("--stdio");
    spawn.env = options_.env;
    spawn.cwd = options_.cwd;
    StdioPipes pipes;
    spawn.pipes = &pipes;
    process_ = OwnedProcess::spawn(spawn);
    stdin_fd_ = pipes.stdin_fd;
    stdout_fd_ = pipes.stdout_fd;
    stderr_fd_ = pipes.stderr_fd;
    start_reader("Codex app-server reader", stdout_end_, [this] { read_stdout(); });
    start_reader("Codex app-server error reader", stderr_end_, [this] { read_stderr(); });
}

void CodexAppServerClient::start_reader(const char* name, const std::shared_ptr<ReaderEnd>& end,
                                        std::function<void()> body) {
    // The loop reaches the client only until its end is marked: close(), which
    // the destructor runs, waits for that mark.
    pavo_jobs::start_background(
        name,
        [end, body = std::move(body)] {
            end->begin();
            struct Marked {
                ReaderEnd& end;
                ~Marked() { end.end(); }
            } marked{*end};
            body();
        },
        [process = process_] { kill_tree_now(process); });
}

void CodexAppServerClient::ReaderEnd::begin() {
    std::lock_guard lock(mutex);
    thread = std::this_thread::get_id();
}

void CodexAppServerClient::ReaderEnd::end() {
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    ended_cv.notify_all();
}

void CodexAppServerClient::ReaderEnd::wait() {
    std::unique_lock lock(mutex);
    if (thread == std::this_thread::get_id()) return; // a reader cannot wait for itself
    ended_cv.wait(lock, [this] { return ended; });
}

CodexAppServerClient::~CodexAppServerClient() {
    close();
}

void CodexAppServerClient::write(const Value& object) {
    std::string line = pavo_base::to_json(object);
    line.push_back('\n');
    write_line(line);
}

void CodexAppServerClient::write_line(std::string_view line) {
    std::lock_guard lock(write_lock_);
    if (stdin_fd_ < 0) throw AppServerError("Codex app-server stdin is unavailable");
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(stdin_fd_, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A child gone before the line went out fails the request as any
            // other end of the app-server does, for the callers that handle those.
            throw AppServerError("write to Codex app-server: " + std::generic_category().message(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

Value CodexAppServerClient::request(std::string_view method, const Value& params, double timeout) {
    std::int64_t id = 0;
    {
        std::lock_guard lock(id_lock_);
        id = next_id_++;
    }
    auto slot = std::make_shared<Slot>();
    {
        std::lock_guard lock(pending_lock_);
        pending_[id] = slot;
    }
    try {
        write(Dict{{"id", id}, {"method", std::string(method)}, {"params", params}});
    } catch (...) {
        std::lock_guard lock(pending_lock_);
        pending_.erase(id);
        throw;
    }
    bool ended = false;
    {
        std::unique_lock lock(pending_lock_);
        pending_cv_.wait_for(lock, seconds(timeout), [&] { return slot->response.has_value() || output_ended_; });
        ended = output_ended_ && !slot->response;
        pending_.erase(id);
    }
    if (!slot->response) {
        // Nothing can answer once the child's output has ended.
        if (ended) throw AppServerError(exit_detail());
        throw AppServerError("Codex app-server request timed out: " + std::string(method));
    }
    const Dict& response = *slot->response;
    const Value error = response.get("error");
    if (truthy(error)) throw AppServerError(error_text(error));
    return response.get("result");
}

void CodexAppServerClient::notify(std::string_view method, const std::optional<Value>& params) {
    Dict object{{"method", std::string(method)}};
    if (params) object.set("params", *params);
    write(object);
}

void CodexAppServerClient::read_stdout() {
    try {
        read_lines(stdout_fd_, MAX_LINE_BYTES, [this](std::string&& line) { route_line(std::move(line)); });
    } catch (...) {
        // An error that escapes the routing ends the reader and nothing else:
        // the turn's wait learns of the end through finish_output.
        pavo_base::drop_error(std::current_exception(), "the reader ends; the waiting turn sees the end");
    }
    finish_output();
}

void CodexAppServerClient::finish_output() {
    {
        std::lock_guard lock(pending_lock_);
        output_ended_ = true;
    }
    pending_cv_.notify_all();
    {
        std::lock_guard lock(turn_lock_);
        turn_done_ = true;
    }
    turn_cv_.notify_all();
}

void CodexAppServerClient::route_line(std::string line) {
    auto parsed = pavo_base::parse_json(valid_utf8(std::move(line)));
    if (!parsed || !parsed->is_dict()) return; // not a message of the agent
    Dict object = parsed->as_dict();
    const bool has_id = object.contains("id");
    if (has_id && (object.contains("result") || object.contains("error"))) {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard lock(pending_lock_);
            auto it = pending_.find(object.get("id").is_int() ? object.get("id").as_int() : -1);
            if (it != pending_.end() && !it->second->response) {
                it->second->response = object;
                slot = it->second;
            }
        }
        if (slot) pending_cv_.notify_all();
        return;
    }
    if (has_id && object.contains("method")) {
        take_server_request(std::move(object));
        return;
    }
    const Value method = object.get("method");
    if (!truthy(method)) return;
    const Value params = object.get("params");
    handle_notification(text_form(method), params.is_dict() ? params.as_dict() : Dict());
}

void CodexAppServerClient::read_stderr() {
    try {
        read_lines(stderr_fd_, MAX_LINE_BYTES, [this](std::string&& line) {
            std::string text = valid_utf8(std::move(line));
            text.push_back('\n');
            std::lock_guard lock(stderr_lock_);
            stderr_ += text;
            if (stderr_.size() > MAX_STDERR_BYTES) {
                std::size_t cut = stderr_.size() - MAX_STDERR_BYTES;
                while (cut < stderr_.size() && (static_cast<unsigned char>(stderr_[cut]) & 0xC0) == 0x80) ++cut;
                stderr_.erase(0, cut);
            }
        });
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the error reader ends silently; what it kept stays readable");
    }
    {
        std::lock_guard lock(stderr_lock_);
        stderr_done_ = true;
    }
    stderr_cv_.notify_all();
}

std::string CodexAppServerClient::tail_of_stderr(bool wait_for_end) const {
    std::string text;
    {
        std::unique_lock lock(stderr_lock_);
        // Once the child's output has ended, its last words on standard error
        // are read before they are reported.
        if (wait_for_end) stderr_cv_.wait_for(lock, std::chrono::seconds(2), [&] { return stderr_done_; });
        text = stderr_;
    }
    const std::size_t n = pavo_base::cp_length(text);
    std::string tail(n > STDERR_TAIL_CHARS ? pavo_base::cp_slice(text, static_cast<std::int64_t>(n - STDERR_TAIL_CHARS))
                                           : std::string_view(text));
    return std::string(pavo_base::strip(tail));
}

std::string CodexAppServerClient::exit_detail() const {
    bool ended = false;
    {
        std::lock_guard lock(const_cast<std::mutex&>(pending_lock_));
        ended = output_ended_;
    }
    std::string detail = tail_of_stderr(ended);
    if (!detail.empty()) return detail;
    // Only a child that is gone "exited"; one that still runs closed its
    // output or never finished the turn. A child whose output just ended is
    // given a moment to finish exiting.
    for (int i = 0; ended && i < 100 && !process_->poll(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (process_->poll()) return "Codex app-server exited before turn completion";
    if (ended) return "Codex app-server closed its output before turn completion";
    return "Codex app-server did not complete the turn";
}

void CodexAppServerClient::close() noexcept {
    std::lock_guard close_guard(close_lock_);
    if (closed_.exchange(true)) return;
    {
        // Wakes the workers, the answer writer and a reader waiting for room.
        std::lock_guard lock(threads_lock_);
        queued_requests_.clear();
        unsent_answers_.clear();
        unsent_answer_bytes_ = 0;
    }
    work_cv_.notify_all();
    answers_cv_.notify_all();
    answers_room_cv_.notify_all();
    auto close_stdin = [this] {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        stdin_fd_ = -1;
    };
    {
        // A write blocked on a child that does not read holds the lock; that
        // write ends once the child is stopped below.
        std::unique_lock lock(write_lock_, std::try_to_lock);
        if (lock.owns_lock()) close_stdin();
    }
    // The child and whatever it started: SIGTERM, then SIGKILL to what is
    // left; a child whose turn is over has nothing left to finish.
    bool turn_over = false;
    {
        std::lock_guard lock(turn_lock_);
        turn_over = turn_done_ && !turn_.empty();
    }
    terminate_owned_process(process_, turn_over ? COMPLETED_STOP_GRACE : 1.0);
    {
        std::lock_guard lock(write_lock_);
        close_stdin();
    }
    // The readers end with the child's pipes (a reader that closes goes on).
    stdout_end_->wait();
    stderr_end_->wait();
    std::vector<pavo_jobs::Thread> workers;
    {
        std::lock_guard lock(threads_lock_);
        workers.swap(request_workers_);
    }
    for (auto& t : workers) t.join();
    answer_writer_.join();
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
    stdout_fd_ = stderr_fd_ = -1;
}

// ---- turn control ----

void CodexAppServerClient::initialize() {
    request("initialize", Dict{{"clientInfo", Dict{{"name", "pavo"}, {"title", "Pavo"}, {"version", "1.0.0"}}},
                               {"capabilities", Dict{{"experimentalApi", true}}}});
    notify("initialized");
}

std::pair<std::string, std::string> CodexAppServerClient::start_turn(const TurnRequest& turn) {
    const std::string approval_policy = turn.full_access ? "never" : "on-request";
    const std::string sandbox = turn.full_access ? "danger-full-access" : "workspace-write";
    Dict params{{"model", turn.model},
                {"modelProvider", turn.model_provider},
                {"cwd", turn.workspace},
                {"approvalPolicy", approval_policy},
                {"sandbox", sandbox}};
    Value result;
    if (!turn.thread_id.empty()) {
        params.set("threadId", turn.thread_id);
        result = request("thread/resume", params);
    } else {
        if (!options_.dynamic_tools.empty()) params.set("dynamicTools", options_.dynamic_tools);
        result = request("thread/start", params);
    }
    const Value thread = result.get("thread");
    const std::string started = text_form(thread.get("id"));
    std::string thread_id;
    {
        std::lock_guard lock(turn_lock_);
        thread_id_ = started.empty() ? turn.thread_id : started;
        thread_id = thread_id_;
    }
    Dict turn_params{{"threadId", thread_id},
                     {"input", List{Dict{{"type", "text"}, {"text", turn.prompt}}}},
                     {"model", turn.model},
                     {"cwd", turn.workspace},
                     {"approvalPolicy", approval_policy}};
    if (turn.effort && !turn.effort->empty()) turn_params.set("effort", *turn.effort);
    const Value answer = request("turn/start", turn_params);
    const std::string turn_id = text_form(answer.get("turn").get("id"));
    {
        std::lock_guard lock(turn_lock_);
        turn_id_ = turn_id;
    }
    return {thread_id, turn_id};
}

std::string CodexAppServerClient::thread_id() const {
    std::lock_guard lock(turn_lock_);
    return thread_id_;
}

std::string CodexAppServerClient::turn_id() const {
    std::lock_guard lock(turn_lock_);
    return turn_id_;
}

Dict CodexAppServerClient::wait(const std::function<bool()>& stop_requested, double timeout) {
    const auto deadline = Clock::now() + seconds(timeout);
    bool interrupted = false;
    while (Clock::now() < deadline) {
        {
            std::unique_lock lock(turn_lock_);
            if (turn_cv_.wait_for(lock, seconds(WAIT_STEP), [&] { return turn_done_; })) {
                if (!turn_.empty()) return turn_;
                lock.unlock();
                // The child went away after the stop was asked for: a stopped turn.
                if (interrupted) return Dict{{"status", "interrupted"}, {"id", turn_id()}};
                throw AppServerError(exit_detail());
            }
        }
        // Asked on every step, also once the interrupt went; it goes once.
        if (stop_requested && stop_requested() && !interrupted) {
            interrupted = true;
            interrupt();
        }
        if (process_->poll()) break;
    }
    if (interrupted) return Dict{{"status", "interrupted"}, {"id", turn_id()}};
    if (!process_->poll()) {
        // Time ran out on a child that still runs: say so, with its last words.
        std::string text = "Codex app-server did not complete the turn within " +
                           pavo_base::text_form(Value(static_cast<std::int64_t>(timeout))) + " s";
        const std::string tail = tail_of_stderr(false);
        throw AppServerError(tail.empty() ? text : text + ": " + tail);
    }
    throw AppServerError(exit_detail());
}

bool CodexAppServerClient::interrupt() {
    const std::string thread = thread_id();
    const std::string turn = turn_id();
    if (thread.empty() || turn.empty()) return false;
    // Each call asks again: the agent answers a repeated request on its own,
    // and only `wait` keeps itself to one.
    try {
        request("turn/interrupt", Dict{{"threadId", thread}, {"turnId", turn}}, INTERRUPT_TIMEOUT);
        return true;
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(), "an interrupt that fails is answered false");
        return false;
    }
}

std::pair<bool, std::string> CodexAppServerClient::steer(std::string_view prompt) {
    const std::string text(pavo_base::strip(prompt));
    const std::string thread = thread_id();
    const std::string turn = turn_id();
    if (text.empty() || thread.empty() || turn.empty()) return {false, "Codex 当前没有可补充的运行任务。"};
    try {
        request("turn/steer",
                Dict{{"threadId", thread},
                     {"expectedTurnId", turn},
                     {"input", List{Dict{{"type", "text"}, {"text", text}}}}},
                STEER_TIMEOUT);
        return {true, ""};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

// ---- requests of the agent ----

namespace {

Dict refusal(const Value& id, const std::string& method) {
    return Dict{{"id", id},
                {"error", Dict{{"code", -32601}, {"message", "Unsupported Pavo client request: " + method}}}};
}

Dict failure(const Value& id, const std::string& why) {
    return Dict{{"id", id}, {"error", Dict{{"code", -32603}, {"message", "Pavo client request failed: " + why}}}};
}

} // namespace

void CodexAppServerClient::take_server_request(Dict request) {
    const std::string method = text_form(request.get("method"));
    const bool runs_callback = (method == "item/tool/call" && options_.dynamic_tool_call) || is_approval(method);
    if (!runs_callback) {
        // Nothing to ask anyone: refused at once, without a thread of its own.
        send_answer(refusal(request.get("id"), method));
        return;
    }
    {
        std::lock_guard lock(threads_lock_);
        if (closed_) return;
        if (queued_requests_.size() < MAX_QUEUED_REQUESTS) {
            queued_requests_.push_back(std::move(request));
            if (idle_workers_ < queued_requests_.size() && request_workers_.size() < MAX_REQUEST_WORKERS)
                request_workers_.push_back(pavo_jobs::start_thread([this] { run_request_worker(); }));
            work_cv_.notify_one();
            return;
        }
    }
    send_answer(failure(request.get("id"), "too many open requests"));
}

void CodexAppServerClient::run_request_worker() {
    while (true) {
        Dict request;
        {
            std::unique_lock lock(threads_lock_);
            ++idle_workers_;
            work_cv_.wait(lock, [&] { return closed_ || !queued_requests_.empty(); });
            --idle_workers_;
            if (closed_) return;
            request = std::move(queued_requests_.front());
            queued_requests_.pop_front();
        }
        handle_server_request(std::move(request));
    }
}

void CodexAppServerClient::send_answer(const Value& answer) {
    std::string line = pavo_base::to_json(answer);
    line.push_back('\n');
    std::unique_lock lock(threads_lock_);
    // A peer that does not read its input makes the reader wait here, not
    // the memory grow.
    answers_room_cv_.wait(lock, [&] {
        return closed_ || unsent_answer_bytes_ == 0 || unsent_answer_bytes_ + line.size() <= MAX_UNSENT_ANSWER_BYTES;
    });
    if (closed_) return;
    unsent_answer_bytes_ += line.size();
    unsent_answers_.push_back(std::move(line));
    if (!answer_writer_.joinable()) answer_writer_ = pavo_jobs::start_thread([this] { run_answer_writer(); });
    answers_cv_.notify_one();
}

void CodexAppServerClient::run_answer_writer() {
    bool broken = false;
    while (true) {
        std::string line;
        {
            std::unique_lock lock(threads_lock_);
            answers_cv_.wait(lock, [&] { return closed_ || !unsent_answers_.empty(); });
            if (closed_) return;
            line = std::move(unsent_answers_.front());
            unsent_answers_.pop_front();
            unsent_answer_bytes_ -= line.size();
        }
        answers_room_cv_.notify_all();
        if (broken) continue; // the child's input is gone: nothing more reaches it
        try {
            write_line(line);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "the child's input is gone: its requests stay unanswered until the turn ends");
            broken = true;
        }
    }
}

void CodexAppServerClient::handle_server_request(Dict request) {
    const Value id = request.get("id");
    const std::string method = text_form(request.get("method"));
    const Value params_value = request.get("params");
    const Dict params = params_value.is_dict() ? params_value.as_dict() : Dict();
    try {
        if (method == "item/tool/call" && options_.dynamic_tool_call) {
            send_answer(Dict{{"id", id}, {"result", options_.dynamic_tool_call(params)}});
            return;
        }
        if (is_approval(method)) {
            Dict approval_request;
            for (const auto& [k, v] : params) approval_request.set(k, v);
            approval_request.set("method", method);
            const std::string decision = options_.approval ? options_.approval(approval_request) : "decline";
            send_answer(Dict{{"id", id}, {"result", Dict{{"decision", decision_for(method, decision)}}}});
            return;
        }
        send_answer(refusal(id, method));
    } catch (const std::exception& e) {
        // A failing callback still answers: the agent never waits forever.
        pavo_base::report_error(e, [&](const std::exception& error) { send_answer(failure(id, error.what())); });
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the agent gets the failure as its answer");
        send_answer(failure(id, "unknown error"));
    }
}

// ---- notifications ----

namespace {

bool agent_message(std::string_view type) {
    return type == "agentMessage";
}

// The one row of the running answer that says the agent retries its model service.
constexpr const char* kReconnectRow = "error:reconnect";

} // namespace

std::string CodexAppServerClient::final_answer() const {
    std::lock_guard lock(turn_lock_);
    return final_answer_;
}

std::string CodexAppServerClient::take_final_answer() {
    std::lock_guard lock(turn_lock_);
    return std::exchange(final_answer_, std::string());
}

pavo_state::MessageRef& CodexAppServerClient::answer_items() {
    if (!answer_items_) answer_items_ = pavo_state::MessageRef::make();
    return answer_items_;
}

void CodexAppServerClient::send_edit(RunnerEdit edit) {
    // The window applies what the turn changes; the client keeps only the
    // agent messages, for the answer it reports.
    if (options_.emit) options_.emit(AgentEvent::runner(std::move(edit)));
}

void CodexAppServerClient::note_reconnected(const std::string& method) {
    if (reconnect_attempts_ == 0 || !method.starts_with("item/")) return;
    if (method != "item/started" && !pavo_base::lower(method).ends_with("delta")) return;
    // The model answers again (an ended turn's last items say nothing of that).
    reconnect_attempts_ = 0;
    send_edit(ThreadItem{Dict{{"id", kReconnectRow}, {"type", "error"}, {"text", "已重新连接模型服务。"}}, "completed",
                         "error"});
}

void CodexAppServerClient::on_item(const std::string& method, const Dict& params) {
    const Value item_value = params.get("item");
    const Dict item = item_value.is_dict() ? item_value.as_dict() : Dict();
    std::string status = method == "item/started" ? "inProgress" : "completed";
    if (method == "item/completed") {
        // A command that failed or was declined keeps that status.
        const std::string own = text_form(item.get("status"));
        if (events::is_terminal_status(own)) status = own;
    }
    if (agent_message(text_form(item.get("type")))) events::upsert(answer_items(), Value(item), status, method);
    send_edit(ThreadItem{item, status, method});
}

void CodexAppServerClient::on_item_delta(const std::string& method, const Dict& params) {
    const std::string delta = text_form(params.get("delta"));
    auto id_of = [&](std::string_view fallback) {
        std::string id = text_form(params.get("itemId"));
        return id.empty() ? std::string(fallback) : id;
    };
    if (method == "item/agentMessage/delta") {
        const std::string id = id_of("agent-message");
        events::append_delta(answer_items(), id, "agentMessage", delta);
        send_edit(ThreadItemDelta{id, "agentMessage", delta});
    } else if (method == "item/reasoning/textDelta" || method == "item/reasoning/summaryTextDelta") {
        send_edit(ThreadItemDelta{id_of("reasoning"), "reasoning", delta});
    } else if (method == "item/commandExecution/outputDelta") {
        send_edit(ThreadItemDelta{id_of("command"), "commandExecution", delta, "aggregatedOutput"});
    } else if (method == "item/fileChange/outputDelta") {
        send_edit(ThreadItemDelta{id_of("file-change"), "fileChange", delta, "output"});
    }
}

void CodexAppServerClient::on_token_usage(const Dict& params) {
    const Value usage_value = params.get("tokenUsage");
    const std::optional<std::int64_t> total =
        app_server_usage_total(usage_value.is_dict() ? usage_value.as_dict() : Dict());
    if (total) {
        std::lock_guard turn_lock(turn_lock_);
        pending_turn_tokens_ = std::max<std::int64_t>(0, *total);
    }
    if (options_.emit) options_.emit(AgentEvent::of(AgentEventKind::thread_usage_cleared));
}

std::string CodexAppServerClient::last_agent_text() {
    using pavo_state::ActivityRow;
    const std::vector<pavo_state::ActivityRowRef> rows =
        answer_items().rows(&pavo_state::Message::codex_events).records();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const pavo_state::ActivityRowRef& row = *it;
        if (!agent_message(row.text(&ActivityRow::type))) continue;
        // The first of its texts that is set; "content" is the agent's own
        // member. Read in place: a long answer is copied once, stripped.
        std::string other;
        auto read = [&](std::optional<std::string> ActivityRow::*field) -> std::string_view {
            if (const std::string* held = row.string(field)) return *held;
            return other = row.text(field);
        };
        std::string_view said = read(&ActivityRow::text);
        if (said.empty()) said = read(&ActivityRow::message);
        if (said.empty()) said = other = text_form(row.kept("content"));
        if (std::string_view final_text = pavo_base::strip(said); !final_text.empty()) return std::string(final_text);
    }
    return {};
}

void CodexAppServerClient::on_turn_completed(const Dict& params) {
    const Value turn_value = params.get("turn");
    const Dict turn = turn_value.is_dict() ? turn_value.as_dict() : Dict();
    std::string status = text_form(turn.get("status"));
    if (status.empty()) status = "completed";
    ThreadCompleted done{status == "failed" ? "failed" : "completed", std::nullopt, std::nullopt};
    // The last agent message's text: the answer of a completed turn, what
    // came before the failure of another.
    std::string answer = last_agent_text();
    if (status == "completed" && !answer.empty()) done.content = answer;
    {
        std::lock_guard turn_lock(turn_lock_);
        if (status == "completed") done.tokens = pending_turn_tokens_;
    }
    send_edit(std::move(done));
    {
        std::lock_guard turn_lock(turn_lock_);
        final_answer_ = std::move(answer);
        // The turn's record as its end is read (its status, its error): its
        // items, a long answer's whole text among them, are the rows' already
        // and are not kept a second time until the runner reads it.
        turn_ = Dict();
        for (const auto& [key, value] : turn)
            if (key != "items") turn_.set(key, value);
        // A record of items alone still says the turn ended.
        if (turn_.empty() && !turn.empty()) turn_.set("status", status);
        turn_done_ = true;
    }
    turn_cv_.notify_all();
}

void CodexAppServerClient::on_error(const Dict& params) {
    if (truthy(params.get("willRetry"))) {
        // The agent tries again by itself ("Reconnecting... 2/5"): the user
        // reads one line in their words that counts the attempts; the agent's
        // own line goes to the run log (the runner's `notified`).
        ++reconnect_attempts_;
        send_edit(ThreadItem{
            Dict{{"id", kReconnectRow},
                 {"type", "error"},
                 {"text", "模型服务暂时无法连接，正在重试（第 " + std::to_string(reconnect_attempts_) + " 次）"}},
            "inProgress", "error"});
        return;
    }
    // The agent's own words: "message", else those of its "error" record;
    // the raw notification only when it holds neither.
    Value text = params.get("message");
    if (!truthy(text)) {
        const Value error = params.get("error");
        text = error.is_dict() ? error.get("message") : error;
        if (!text.is_string()) text = nullptr;
    }
    Dict row{{"id", "error:" + now_nanoseconds()},
             {"type", "error"},
             {"text", truthy(text) ? text_form(text) : pavo_base::to_json(Value(params))}};
    send_edit(ThreadItem{row, "failed", "error"});
}

void CodexAppServerClient::handle_notification(const std::string& method, const Dict& params) {
    note_reconnected(method);
    if (method == "item/started" || method == "item/completed") on_item(method, params);
    else if (method == "thread/tokenUsage/updated") on_token_usage(params);
    else if (method == "turn/completed") on_turn_completed(params);
    else if (method == "error") on_error(params);
    else on_item_delta(method, params);
    if (options_.notified) options_.notified(method, params);
}

} // namespace pavo_runtime::codex::app_server
