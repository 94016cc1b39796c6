// Minimal synchronous client for Codex's native app-server protocol.
//
// One client drives one Codex child for exactly one chat turn: the child runs
// `codex [extra args] app-server --stdio` in a process group of its own and
// speaks one JSON object per line on its standard input and output.
//
// Threads of one client:
//   * the caller's thread: construction, initialize, start_turn, wait, close;
//   * any thread: request (numbered, several in flight), steer, interrupt;
//   * the standard-output reader: matches responses to their requests and
//     turns every notification, in arrival order, into a typed event for the
//     running message (`Options::emit`: the window applies it); the answer's
//     text is kept in the client's own record of the turn (final_answer);
//   * the standard-error reader: keeps the end of the child's free text;
//   * the answer writer: sends the answers to the agent's requests, so the
//     standard-output reader never blocks on a peer that does not read;
//   * at most MAX_REQUEST_WORKERS workers for the agent's requests that run a
//     callback (approvals, dynamic tools), fed by one queue, so an approval
//     that waits for the user never holds up the notifications. A request of
//     any other method is refused by the reader at once; a request past
//     MAX_QUEUED_REQUESTS waiting ones is refused too. However many requests
//     the agent sends, the client keeps at most 3 + MAX_REQUEST_WORKERS threads.
// close() stops the child's whole tree and joins every one of these threads,
// so none outlives its client. The two readers are background loops of the
// program (pavo_jobs::start_background) whose stop ends the child: at the
// program's end a client still open (a turn that runs) has its readers ended
// and joined, and its turn ends with them. When the child's output ends, requests still
// waiting fail at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_base/value.h"
#include "pavo_runtime/codex/app_server/codex_token_usage.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_state/refs.h"

namespace pavo_process {
class OwnedProcess;
}

namespace pavo_runtime::codex::app_server {

using pavo_process::OwnedProcess;

// A failure of the app-server conversation (time-out, error answer, a child
// that ended before the turn completed); what() is its whole text.
class AppServerError : public core::AgentRuntimeError {
public:
    using core::AgentRuntimeError::AgentRuntimeError;
};

class CodexAppServerClient {
public:
    // Decides one approval request (its params with "method" added):
    // "accept" or "decline".
    using Approval = std::function<std::string(const pavo_base::Dict& request)>;
    // Runs one dynamic tool call ("item/tool/call" params); its result is sent back.
    using ToolCall = std::function<pavo_base::Value(const pavo_base::Dict& params)>;

    struct Options {
        std::string executable;
        std::filesystem::path cwd;
        // The child's complete environment ("NAME=value").
        std::vector<std::string> env;
        // Takes the changes of the running message (stdout reader thread;
        // it only hands them on).
        std::function<void(core::AgentEvent event)> emit;
        // Sees every notification after its event was handed on (stdout reader thread).
        std::function<void(const std::string& method, const pavo_base::Dict& params)> notified;
        Approval approval;
        int creation_flags = 0; // no meaning on Linux; kept for the call's shape
        std::vector<std::string> extra_args;
        pavo_base::List dynamic_tools;
        ToolCall dynamic_tool_call;
    };

    static constexpr double REQUEST_TIMEOUT = 90.0;
    static constexpr double INTERRUPT_TIMEOUT = 8.0;
    static constexpr double STEER_TIMEOUT = 15.0;
    static constexpr double TURN_TIMEOUT = 1800.0;
    static constexpr double WAIT_STEP = 0.08;
    // How long an app-server whose turn has completed may take over its
    // SIGTERM before it is killed (the CLI's own stop takes some 2 s, which the
    // finished answer would wait for); a child stopped amid a turn gets 1 s.
    static constexpr double COMPLETED_STOP_GRACE = 0.2;
    static constexpr std::size_t STDERR_TAIL_CHARS = 4000;
    // A line of standard output longer than this is dropped whole; standard
    // error keeps at most this many bytes of its newest lines.
    static constexpr std::size_t MAX_LINE_BYTES = 64u << 20;
    static constexpr std::size_t MAX_STDERR_BYTES = 256u << 10;
    // Requests of the agent that run a callback: worker threads, and how many
    // may wait for one; answers not yet written are held up to a byte bound,
    // past which the reader waits for the agent to read them.
    static constexpr std::size_t MAX_REQUEST_WORKERS = 4;
    static constexpr std::size_t MAX_QUEUED_REQUESTS = 64;
    static constexpr std::size_t MAX_UNSENT_ANSWER_BYTES = 8u << 20;

    // Starts the child and both readers. Throws std::system_error when the
    // child cannot be started (nothing keeps running then).
    explicit CodexAppServerClient(Options options);
    ~CodexAppServerClient();
    CodexAppServerClient(const CodexAppServerClient&) = delete;
    CodexAppServerClient& operator=(const CodexAppServerClient&) = delete;

    // ---- transport ----
    // One numbered request; its "result" (null when absent). AppServerError on
    // time-out, an error answer or the end of the child's output.
    pavo_base::Value request(std::string_view method, const pavo_base::Value& params, double timeout = REQUEST_TIMEOUT);
    // One notification; "params" is written only when given.
    void notify(std::string_view method, const std::optional<pavo_base::Value>& params = std::nullopt);
    // Stops the child's whole tree and joins every thread of the client. Never
    // fails; a second call does nothing.
    void close() noexcept;

    // ---- turn control ----
    void initialize();
    struct TurnRequest {
        std::string prompt;
        std::string model;
        std::string model_provider;
        std::string workspace;
        std::string thread_id; // empty: a new thread
        std::optional<std::string> effort;
        bool full_access = false;
    };
    // (thread id, turn id).
    std::pair<std::string, std::string> start_turn(const TurnRequest& turn);
    // The completed turn's record, or {"status": "interrupted", "id": turn id}
    // after a stop; AppServerError when the child ended or time ran out first.
    pavo_base::Dict wait(const std::function<bool()>& stop_requested, double timeout = TURN_TIMEOUT);
    // True when the agent accepted "turn/interrupt" (now or before).
    bool interrupt();
    // (true, "") or (false, reason).
    std::pair<bool, std::string> steer(std::string_view prompt);

    // ---- what other parts read ----
    const std::shared_ptr<OwnedProcess>& process() const { return process_; }
    std::string thread_id() const;
    std::string turn_id() const;
    // The last agent message's text once the turn ended ("" when none): the
    // answer of a completed turn, what came before the failure of a failed one.
    std::string final_answer() const;
    // The same, moved out for the turn's result: the client keeps no copy of a
    // long answer the window already holds (final_answer reads "" after).
    std::string take_final_answer();
    // True once close() began: approvals still waiting give up.
    bool closed() const { return closed_.load(); }
    // The end of standard error, trimmed ("Codex app-server exited before turn
    // completion" when empty; while the child still runs, a text that says it
    // stopped answering instead).
    std::string exit_detail() const;
    const pavo_base::List& dynamic_tools() const { return options_.dynamic_tools; }

private:
    struct Slot {
        std::optional<pavo_base::Dict> response;
    };

    void write(const pavo_base::Value& object);
    void write_line(std::string_view line);
    void read_stdout();
    void read_stderr();
    void route_line(std::string line);
    void handle_server_request(pavo_base::Dict request);
    // Routes one request of the agent: refused at once, or queued for a worker.
    void take_server_request(pavo_base::Dict request);
    void send_answer(const pavo_base::Value& answer);
    void run_request_worker();
    void run_answer_writer();
    std::string tail_of_stderr(bool wait_for_end) const;
    // One notification, in arrival order (the stdout reader): each kind's
    // step below hands its change on (send_edit) and keeps what the turn's
    // answer needs.
    void handle_notification(const std::string& method, const pavo_base::Dict& params);
    void send_edit(core::RunnerEdit edit);
    void note_reconnected(const std::string& method);
    void on_item(const std::string& method, const pavo_base::Dict& params);
    // The growing text of an item; other methods change nothing.
    void on_item_delta(const std::string& method, const pavo_base::Dict& params);
    void on_token_usage(const pavo_base::Dict& params);
    void on_turn_completed(const pavo_base::Dict& params);
    void on_error(const pavo_base::Dict& params);
    // The text of the turn's last agent message that says something ("" when none).
    std::string last_agent_text();
    void finish_output();

    // The end of one reader: close() waits for it, except on that reader's
    // own thread (a reader that closes its client).
    struct ReaderEnd {
        std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;
        std::thread::id thread;
        void begin();
        void end();
        void wait();
    };
    // Runs `body` as a background loop whose stop ends the child.
    void start_reader(const char* name, const std::shared_ptr<ReaderEnd>& end, std::function<void()> body);

    Options options_;
    std::shared_ptr<OwnedProcess> process_;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;

    std::mutex id_lock_;
    std::int64_t next_id_ = 1;
    std::mutex write_lock_;

    std::mutex pending_lock_;
    std::condition_variable pending_cv_;
    std::map<std::int64_t, std::shared_ptr<Slot>> pending_;
    bool output_ended_ = false;

    mutable std::mutex turn_lock_;
    std::condition_variable turn_cv_;
    bool turn_done_ = false;
    pavo_base::Dict turn_;
    std::optional<std::int64_t> pending_turn_tokens_;
    // The agent messages of the turn, kept as the running message keeps them
    // (only the stdout reader reaches it: it makes the record, so it is the
    // reader's own), and the answer taken at completion.
    pavo_state::MessageRef answer_items_;
    pavo_state::MessageRef& answer_items();
    std::string final_answer_;
    // How often the agent has said it tries its model service again since it
    // last reached it (only the stdout reader changes it).
    int reconnect_attempts_ = 0;
    std::string thread_id_;
    std::string turn_id_;

    mutable std::mutex stderr_lock_;
    mutable std::condition_variable stderr_cv_;
    std::string stderr_;
    bool stderr_done_ = false;

    // The agent's requests waiting for a worker, and the answers waiting to be
    // written (guarded by threads_lock_).
    std::mutex threads_lock_;
    std::condition_variable work_cv_;
    std::condition_variable answers_cv_;
    std::condition_variable answers_room_cv_;
    std::vector<pavo_jobs::Thread> request_workers_;
    std::size_t idle_workers_ = 0;
    std::deque<pavo_base::Dict> queued_requests_;
    std::deque<std::string> unsent_answers_;
    std::size_t unsent_answer_bytes_ = 0;
    pavo_jobs::Thread answer_writer_;
    std::shared_ptr<ReaderEnd> stdout_end_ = std::make_shared<ReaderEnd>();
    std::shared_ptr<ReaderEnd> stderr_end_ = std::make_shared<ReaderEnd>();
    std::atomic<bool> closed_{false};
    std::mutex close_lock_;
};

} // namespace pavo_runtime::codex::app_server
