/*
 * Starts an MCP server as a child process and talks JSON-RPC with it, one JSON message per line,
 * over its standard input and output. A request registers a queue under a fresh id, writes its
 * line and waits on that queue; a detached reader thread parses the output and puts each answer
 * into the queue its id names. When reading ends, the reader gives every request still registered
 * an exit error and then reaps the child. The state both sides use is shared by pointer, so the
 * reader can outlive the object. tools() performs the handshake before it lists the tools.
 */
#include "pavo_runtime/flat_mcp_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/agent_process.h"

namespace pavo_runtime {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Carries answers from the reader thread to the one request that waits on it, which is why waking
// a single waiter is enough.
class AnswerQueue {
public:
    void put(Value v) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(v));
        }
        cv_.notify_one();
    }
    std::optional<Value> get(double seconds) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before any waiting, so an answer already queued is returned even
        // with a time of 0; negative times count as 0.
        if (!cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [&] { return !items_.empty(); }))
            return std::nullopt;
        Value v = std::move(items_.front());
        items_.pop_front();
        return v;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Value> items_;
};

// Shaped like a JSON-RPC error answer, so request() turns a dead server into an exception by the
// same path as an error the server sent.
Value exit_object() {
    return Value(Dict{{"error", Dict{{"message", "MCP process exited"}}}});
}

std::string text_of(const Value& v) {
    if (v.is_string()) return v.as_string();
    return pavo_base::to_str(v);
}

} // namespace

// Held by both the StdioMcp and its reader thread; the last of them to finish frees it.
struct StdioMcp::Shared {
    // Guards serial and pending, and keeps in_fd open and each written line whole.
    std::mutex lock;
    std::int64_t serial = 0;
    std::map<std::int64_t, std::shared_ptr<AnswerQueue>> pending;
    int in_fd = -1;  // the server's standard input
    int out_fd = -1; // the server's standard output
    pid_t pid = 0;
    std::mutex reap_mutex;
    bool reaped = false;

    void write_line(const Value& value) {
        std::string line = pavo_base::to_json(value);
        line.push_back('\n');
        // Held until the whole line is out: requests and the reader's own replies write from
        // different threads, and a send may take only part of a line.
        std::lock_guard guard(lock);
        std::size_t off = 0;
        while (off < line.size()) {
            const ssize_t n = ::send(in_fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "write to MCP server");
            }
            off += static_cast<std::size_t>(n);
        }
    }

    // The exit step: every waiting request gets its own exit object.
    void exit_step() {
        // The queues are copied out so that put() runs without the lock; the shared pointers keep
        // a queue alive if its request gives up meanwhile.
        std::vector<std::shared_ptr<AnswerQueue>> queues;
        {
            std::lock_guard guard(lock);
            for (auto& [id, q] : pending) queues.push_back(q);
        }
        for (auto& q : queues) q->put(exit_object());
    }

    // False when reading must stop.
    bool handle(std::string_view raw) {
        std::string text;
        for (std::size_t pos = 0; pos < raw.size();) pavo_base::append_utf8(text, pavo_base::decode_utf8(raw, pos));
        auto parsed = pavo_base::parse_json(pavo_base::strip(text));
        if (!parsed) return true; // log lines and empty lines
        // Text that is no JSON is skipped, but valid JSON that is no object, such as 42 or [1],
        // ends the reading and with it every waiting request.
        if (!parsed->is_dict()) return false;
        const Dict message = parsed->as_dict();
        const Value* id = message.find("id");
        if (id && (message.contains("result") || message.contains("error"))) {
            if (id->is_list() || id->is_dict()) return false;
            // Ids are matched by number: 7 and 7.0 both find request 7, and true finds request 1.
            // An id of 7.5 or the string "7" leaves the key empty, and the answer is dropped while
            // reading goes on.
            std::optional<std::int64_t> key;
            if (id->is_int()) key = id->as_int();
            else if (id->is_double() && std::floor(id->as_double()) == id->as_double() &&
                     std::isfinite(id->as_double()))
                key = static_cast<std::int64_t>(id->as_double());
            else if (id->is_bool()) key = id->as_bool() ? 1 : 0;
            std::shared_ptr<AnswerQueue> queue;
            if (key) {
                std::lock_guard guard(lock);
                if (auto it = pending.find(*key); it != pending.end()) queue = it->second;
            }
            // No queue means that the request has already given up and removed its entry, or that
            // the id was never issued.
            if (queue) queue->put(Value(message));
            return true;
        }
        // An id without result or error is a request from the server, which gets a reply so that
        // it does not wait: an empty result for ping, an error for the rest. Messages without an
        // id are ignored.
        if (id) {
            try {
                if (message.get("method") == Value("ping"))
                    write_line(Value(Dict{{"jsonrpc", "2.0"}, {"id", *id}, {"result", Dict()}}));
                else
                    write_line(Value(Dict{
                        {"jsonrpc", "2.0"},
                        {"id", *id},
                        {"error", Dict{{"code", -32601}, {"message", "Interactive MCP request is not supported"}}}}));
            } catch (...) {
                return false;
            }
        }
        return true;
    }

    void read_loop() {
        std::string partial;
        char buffer[65536];
        bool stop = false;
        // A CR ends its line at once, and the LF that may follow is skipped even when it comes
        // with the next read: "a\r" then "\nb" gives the line "a" and the start of "b", with no
        // empty line between.
        bool pending_cr = false;
        while (!stop) {
            const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n && !stop; ++i) {
                const char c = buffer[i];
                if (pending_cr) {
                    pending_cr = false;
                    if (c == '\n') continue; // CR LF ends one line
                }
                if (c == '\n' || c == '\r') {
                    pending_cr = c == '\r';
                    stop = !handle(partial);
                    partial.clear();
                    continue;
                }
                partial.push_back(c);
                // A line over the limit ends the reading, and its partial text is not handled
                // below.
                if (partial.size() > MCP_LINE_LIMIT) stop = true;
            }
        }
        // A last line the server did not terminate still counts, unless reading was stopped on
        // purpose.
        if (!stop && !partial.empty()) handle(partial);
        // Comes after the last line is handled, so an answer in that line is queued ahead of the
        // exit object and is what its request receives.
        exit_step();
    }

    // Waits for the exit while the zombie keeps the pid reserved, so a stop
    // that holds reap_mutex never signals a pid the system handed on.
    void reap() {
        if (pid <= 0) return;
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
        std::lock_guard guard(reap_mutex);
        if (reaped) return;
        int status = 0;
        ::waitpid(pid, &status, 0);
        reaped = true;
    }
};

StdioMcp::StdioMcp(const Dict& config, const std::vector<std::pair<std::string, std::string>>& env)
    : config_(config), shared_(std::make_shared<Shared>()) {
    std::vector<std::string> argv{text_of(config.at("command"))};
    if (const Value args = config.get("args"); args.is_list())
        for (const Value& a : args.as_list()) argv.push_back(text_of(a));
    std::vector<std::pair<std::string, std::string>> merged = env;
    // The config's variables win over the given ones and replace them in place, so a name is not
    // listed twice: PATH=/a with a configured PATH=/b passes only PATH=/b.
    if (const Value extra = config.get("env"); extra.is_dict()) {
        for (const auto& [k, v] : extra.as_dict()) {
            bool replaced = false;
            for (auto& [name, value] : merged) {
                if (name == k) {
                    value = text_of(v);
                    replaced = true;
                }
            }
            if (!replaced) merged.emplace_back(k, text_of(v));
        }
    }
    std::string cwd;
    if (const Value c = config.get("cwd"); !c.is_null()) cwd = text_of(c);

    // Standard input is a socket pair, so a write to a server that has gone
    // fails with EPIPE instead of raising SIGPIPE in this program.
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps these descriptors out of other children; the duplicates made below as 0
    // and 1 do not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pipe) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the child gets the default SIGPIPE back
    // whatever this program has set.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Makes the child the leader of a new group whose id is its own pid; close() relies on that
    // when it signals -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    // These pointers lead into the strings of argv, as those of envp do into env_lines; neither
    // vector may change before the spawn.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_lines;
    for (const auto& [k, v] : merged) env_lines.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env_lines) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // The error comes back as the return value, not in errno.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The child's ends are closed here by now. A write end of the output kept open in this process
    // would hide the end of file from the reader.
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);
    }
    // Filled in before the thread starts, so the reader can use pid and out_fd without a lock.
    shared_->pid = pid;
    shared_->in_fd = in_pipe[1];
    shared_->out_fd = out_pipe[0];
    std::thread([shared = shared_] {
        shared->read_loop();
        shared->reap();
    }).detach();
}

StdioMcp::~StdioMcp() {
    close();
    // The reader owns the output pipe's end; the input is ours.
    std::lock_guard guard(shared_->lock);
    // Under the lock no reply of the reader can be halfway through a send while the descriptor
    // closes; later sends meet -1 and fail.
    if (shared_->in_fd >= 0) {
        ::close(shared_->in_fd);
        shared_->in_fd = -1;
    }
}

pid_t StdioMcp::pid() const {
    return shared_->pid;
}

void StdioMcp::write(const Value& value) {
    shared_->write_line(value);
}

Value StdioMcp::request(const std::string& method, const Value& params, double timeout) {
    auto queue = std::make_shared<AnswerQueue>();
    std::int64_t id;
    {
        std::lock_guard guard(shared_->lock);
        id = ++shared_->serial;
        // Registered before the write, since the answer may arrive before write() returns.
        shared_->pending[id] = queue;
    }
    // Removes the entry on every way out, exceptions included, so a late answer finds no queue.
    struct Unregister {
        Shared& shared;
        std::int64_t id;
        ~Unregister() {
            std::lock_guard guard(shared.lock);
            shared.pending.erase(id);
        }
    } unregister{*shared_, id};
    write(Value(Dict{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}));
    if (timeout < 0) throw pavo_base::ArgumentError("'timeout' must be a non-negative number");
    std::optional<Value> answer = queue->get(timeout);
    if (!answer) throw McpTimeout();
    const Value error = answer->get("error");
    if (pavo_base::truthy(error)) throw pavo_base::RuntimeError(mcp_error_text(error));
    const Value result = answer->get("result");
    // A falsy result becomes an empty object, so that tools() can look up its fields without a
    // check.
    return pavo_base::truthy(result) ? result : Value(Dict());
}

// The order is the protocol's: initialize, the initialized notification, then the list page by
// page. The timeout applies to each request, not to the sum: at 20 seconds, initialize and three
// pages may wait up to 80.
List StdioMcp::tools() {
    double timeout = 20.0;
    if (const Value* configured = config_.find("startup_timeout_sec")) {
        if (configured->is_number()) {
            timeout = configured->as_double();
        } else if (configured->is_bool()) {
            timeout = configured->as_bool() ? 1.0 : 0.0;
        } else {
            const std::string text = text_of(*configured);
            std::size_t used = 0;
            try {
                timeout = std::stod(std::string(pavo_base::strip(text)), &used);
            } catch (...) {
                used = 0;
            }
            // The whole stripped text must be a number: " 15 " gives 15, while "15s" stops after 2
            // of 3 characters and an empty text fails to convert, so both throw.
            if (used == 0 || used != pavo_base::strip(text).size())
                throw pavo_base::ArgumentError("could not convert string to float: '" + text + "'");
        }
    }
    request("initialize",
            Value(Dict{{"protocolVersion", "2024-11-05"},
                       {"capabilities", Dict()},
                       {"clientInfo", Dict{{"name", "pavo"}, {"version", "1.0.1"}}}}),
            timeout);
    write(Value(Dict{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
    List tools;
    Value result = request("tools/list", Value(Dict()), timeout);
    while (true) {
        if (const Value list = result.get("tools"); list.is_list())
            for (const Value& t : list.as_list()) tools.push_back(t);
        const Value cursor = result.get("nextCursor");
        if (!pavo_base::truthy(cursor)) break;
        result = request("tools/list", Value(Dict{{"cursor", cursor}}), timeout);
    }
    return tools;
}

// Kills but does not reap; the reader thread does that once the child has exited. Holding
// reap_mutex keeps the pid from being released between the check and the signals.
void StdioMcp::close() {
    const pid_t pid = shared_->pid;
    if (pid <= 0) return;
    std::lock_guard guard(shared_->reap_mutex);
    if (shared_->reaped) return;
    // The whole tree: the group first, then descendants that left it.
    const std::vector<ProcessId> tree = process_tree(pid);
    ::kill(-pid, SIGKILL);
    for (const ProcessId& p : tree)
        if (p.pid != pid && process_alive(p)) ::kill(p.pid, SIGKILL);
}

std::string mcp_error_text(const Value& error) {
    if (error.is_string()) return error.as_string();
    return pavo_base::to_repr(error);
}

} // namespace pavo_runtime
