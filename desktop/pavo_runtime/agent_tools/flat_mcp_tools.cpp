/*
 * Runs MCP servers as child processes and offers their tools under flat names. FlatMcpTools reads
 * server entries from a TOML file, start() launches a StdioMcp for each entry with a command and
 * fills the routes, and call() follows a route to its client once approved. In StdioMcp, request()
 * registers a queue under a fresh id, writes one line and waits, while a reader thread matches
 * answers to queues by id. Both sides meet in Shared, whose mutex guards the id table and the
 * writing. start() must have returned before call() is used, since the routes have no lock.
 */
#include "pavo_runtime/agent_tools/flat_mcp_tools.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <sstream>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "pavo_jobs/executor.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::agent_tools {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::to_str;
using pavo_base::Value;

namespace {

// A blocking mailbox between the reader thread and one waiting request. It may receive an answer
// and then the exit object; request() takes only the first, so an answer that came before the exit
// wins.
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
        // The predicate covers spurious wake-ups and an answer put before the wait began. A time
        // of zero or less still takes a value that is already there.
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

// Shaped like an answer with an error member, so request() reports a server that has gone by the
// same path as a server's own error.
Value exit_object() {
    return Value(Dict{{"error", Dict{{"message", "MCP process exited"}}}});
}

// A number of seconds as a configuration gives it: a number, true as 1 and
// false as 0, or a text that is a number whole; another value fails with
// the text it reads as.
double seconds_in(const Value& v) {
    if (v.is_number()) return v.as_double();
    if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
    const std::string text = v.is_string() ? v.as_string() : pavo_base::to_str(v);
    std::size_t used = 0;
    double out = 0;
    try {
        // stod stops at the first character it cannot use, so its count is compared with the
        // stripped length below: " 2.5 " gives 3 of 3 and passes, "20s" gives 2 of 3 and fails.
        out = std::stod(std::string(pavo_base::strip(text)), &used);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a text that is no number is judged below");
        used = 0;
    }
    if (used == 0 || used != pavo_base::strip(text).size())
        throw pavo_base::ArgumentError("could not convert string to float: '" + text + "'");
    return out;
}

} // namespace

// State held jointly by the StdioMcp object and its reader thread, which may outlive the object.
// `lock` guards serial, pending, ended and the writes to in_fd; it is not recursive, so write_line
// must be called without it held.
struct StdioMcp::Shared {
    std::mutex lock;
    std::int64_t serial = 0;
    std::map<std::int64_t, std::shared_ptr<AnswerQueue>> pending;
    bool ended = false; // the reader saw the server's output end
    int in_fd = -1;     // the server's standard input
    int out_fd = -1;    // the server's standard output
    std::shared_ptr<OwnedProcess> process;

    void write_line(const Value& value) {
        std::string line = pavo_base::to_json(value);
        line.push_back('\n');
        // Held until the whole line is out: send may take only part of it, and another thread's
        // bytes in between would break both messages.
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
        // Setting ended and copying the queues under one lock leaves no gap: a request registered
        // earlier is in the copy, and a later one sees ended and fills its own queue.
        std::vector<std::shared_ptr<AnswerQueue>> queues;
        {
            std::lock_guard guard(lock);
            ended = true;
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
        if (!parsed->is_dict()) return false;
        // From here a line is one of three kinds: an id with a result or error is an answer, an id
        // without them is a request from the server, and a message without an id is passed over.
        const Dict message = parsed->as_dict();
        const Value* id = message.find("id");
        if (id && (message.contains("result") || message.contains("error"))) {
            if (id->is_list() || id->is_dict()) return false;
            // Ids go out as integers, but a server may echo them in another form: 3 and 3.0 both
            // find request 3. An id of 3.5 or a text leaves key empty, and the answer is dropped
            // without ending the reading.
            std::optional<std::int64_t> key;
            if (id->is_int()) key = id->as_int();
            else if (id->is_double() && std::floor(id->as_double()) == id->as_double() &&
                     std::isfinite(id->as_double()))
                key = static_cast<std::int64_t>(id->as_double());
            else if (id->is_bool()) key = id->as_bool() ? 1 : 0;
            // The shared pointer keeps the queue alive even if the request times out and
            // unregisters before the put. An answer whose id is no longer pending is ignored.
            std::shared_ptr<AnswerQueue> queue;
            if (key) {
                std::lock_guard guard(lock);
                if (auto it = pending.find(*key); it != pending.end()) queue = it->second;
            }
            if (queue) queue->put(Value(message));
            return true;
        }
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
                pavo_base::drop_error(std::current_exception(), "a server that cannot be answered is read no further");
                return false;
            }
        }
        return true;
    }

    void read_loop() {
        std::string partial;
        char buffer[65536];
        bool stop = false;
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
                    // A lone CR ends a line too. For "a", CR, LF, "b" the CR hands over "a" and
                    // sets the flag, the LF is skipped and "b" starts the next line. The flag
                    // lives outside the read loop because the pair can be split between two reads.
                    pending_cr = c == '\r';
                    stop = !handle(partial);
                    partial.clear();
                    continue;
                }
                partial.push_back(c);
                // Checked per byte, so the buffered line stays bounded: 16777216 bytes are still
                // accepted and one more ends the reading.
                if (partial.size() > MCP_LINE_LIMIT) stop = true;
            }
        }
        // Output that ends without a line break may still hold a last message. It is handled
        // before exit_step so that its answer arrives ahead of the exit object; a line cut off by
        // the limit is not parsed.
        if (!stop && !partial.empty()) handle(partial);
        exit_step();
    }

    // Waits for the exit; the zombie keeps the pid reserved until then, so a
    // stop never signals a pid the system handed on.
    void reap() {
        if (process) process->wait();
    }
};

StdioMcp::StdioMcp(const Dict& config, const std::vector<std::pair<std::string, std::string>>& env)
    : config_(config), shared_(std::make_shared<Shared>()) {
    std::vector<std::string> argv{to_str(config.at("command"))};
    if (const Value args = config.get("args"); args.is_list())
        for (const Value& a : args.as_list()) argv.push_back(to_str(a));
    std::vector<std::pair<std::string, std::string>> merged = env;
    if (const Value extra = config.get("env"); extra.is_dict()) {
        // The entry's variables win over the base ones and take their place: base PATH=/usr/bin
        // with PATH=/opt here gives the single item PATH=/opt, while a new name is appended.
        for (const auto& [k, v] : extra.as_dict()) {
            bool replaced = false;
            for (auto& [name, value] : merged) {
                if (name == k) {
                    value = to_str(v);
                    replaced = true;
                }
            }
            if (!replaced) merged.emplace_back(k, to_str(v));
        }
    }
    std::string cwd;
    if (const Value c = config.get("cwd"); !c.is_null()) cwd = to_str(c);

    // Standard input is a socket pair, so a write to a server that has gone
    // fails with EPIPE instead of raising SIGPIPE in this program.
    int in_pipe[2];
    // SOCK_CLOEXEC keeps both ends out of other programs started from here. The server's end is
    // also closed on this side after the spawn, as a copy left open would keep writes from failing
    // once the server is gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pipe) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    SpawnOptions options;
    options.argv = std::move(argv);
    options.env.emplace();
    for (const auto& [k, v] : merged) options.env->push_back(k + "=" + v);
    options.cwd = cwd;
    options.stdin_stream = pavo_process::Stream::descriptor(in_pipe[0]);
    options.stdout_stream = pavo_process::Stream::pipe();
    options.stderr_stream = pavo_process::Stream::null_device();
    StdioPipes pipes;
    options.pipes = &pipes;
    try {
        // If this throws, both ends must be closed by hand: the destructor does not run for an
        // object whose constructor failed.
        shared_->process = OwnedProcess::spawn(options);
    } catch (...) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw;
    }
    ::close(in_pipe[0]);
    shared_->in_fd = in_pipe[1];
    shared_->out_fd = pipes.stdout_fd;
    // The program's end stops the server, which ends the reader's pipe.
    pavo_jobs::start_background(
        "MCP tool reader",
        [shared = shared_] {
            // The lambda holds its own reference to Shared, so the state lasts until the process
            // has been reaped, even when the StdioMcp is destroyed first.
            shared->read_loop();
            shared->reap();
        },
        [process = shared_->process] { kill_tree_now(process); });
}

StdioMcp::~StdioMcp() {
    close();
    // The reader owns the output pipe's end; the input is ours.
    std::lock_guard guard(shared_->lock);
    // Closed under the lock, so the descriptor cannot vanish while the reader is answering a ping.
    // With -1 in its place a later send fails with EBADF instead of reaching a descriptor number
    // the system has reused.
    if (shared_->in_fd >= 0) {
        ::close(shared_->in_fd);
        shared_->in_fd = -1;
    }
}

void StdioMcp::write(const Value& value) {
    shared_->write_line(value);
}

Value StdioMcp::request(const std::string& method, const Value& params, double timeout) {
    auto queue = std::make_shared<AnswerQueue>();
    std::int64_t id;
    {
        std::lock_guard guard(shared_->lock);
        // Nobody reads answers any more: the request gets the exit at once
        // rather than waiting out its time.
        if (shared_->ended) queue->put(exit_object());
        id = ++shared_->serial;
        // Registered before the message is written; otherwise a quick answer could reach the
        // reader while its id was still unknown, and be dropped.
        shared_->pending[id] = queue;
    }
    // Takes the id out of the table on every way out, including a failed write or a timeout, so a
    // late answer finds no queue.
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
    // The error must be truthy to count, so an answer with a null error next to its result is
    // still a success.
    const Value error = answer->get("error");
    if (pavo_base::truthy(error)) throw pavo_base::RuntimeError(mcp_error_text(error));
    const Value result = answer->get("result");
    return pavo_base::truthy(result) ? result : Value(Dict());
}

// Runs the handshake in its fixed order, then follows the cursors page by page. The timeout counts
// for each request, not for the whole: with 20 seconds and three pages, four requests may wait up
// to 80 seconds.
List StdioMcp::tools() {
    double timeout = 20.0;
    if (const Value* configured = config_.find("startup_timeout_sec")) timeout = seconds_in(*configured);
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

// Only kills; the reader then sees the output end, wakes the waiting requests and reaps the
// process. It can run more than once for one client: after a failed load, from FlatMcpTools::close
// and from the destructor.
void StdioMcp::close() {
    kill_tree_now(shared_->process);
}

std::string mcp_error_text(const Value& error) {
    if (error.is_string()) return error.as_string();
    return pavo_base::to_repr(error);
}

} // namespace pavo_runtime::agent_tools

// ---- flat tools ----

namespace pavo_runtime::agent_tools {
using namespace pavo_runtime::core;

namespace {

Value toml_value(const toml::node& node);

// Members in the order they stand in the file (the parser keeps them by key).
Dict toml_table(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> members;
    for (const auto& [key, node] : table) members.emplace_back(&key, &node);
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        const auto& sa = a.first->source().begin;
        const auto& sb = b.first->source().begin;
        return sa.line != sb.line ? sa.line < sb.line : sa.column < sb.column;
    });
    Dict out;
    for (const auto& [key, node] : members) out.set(std::string(key->str()), toml_value(*node));
    return out;
}

Value toml_value(const toml::node& node) {
    if (const auto* t = node.as_table()) return Value(toml_table(*t));
    if (const auto* a = node.as_array()) {
        List out;
        for (const toml::node& item : *a) out.push_back(toml_value(item));
        return Value(out);
    }
    if (const auto* s = node.as_string()) return Value(s->get());
    if (const auto* i = node.as_integer()) return Value(i->get());
    if (const auto* f = node.as_floating_point()) return Value(f->get());
    if (const auto* b = node.as_boolean()) return Value(b->get());
    // Dates and times: their TOML text.
    std::ostringstream text;
    if (const auto* d = node.as_date()) text << d->get();
    else if (const auto* t = node.as_time()) text << t->get();
    else if (const auto* dt = node.as_date_time()) text << dt->get();
    return Value(text.str());
}

double seconds_of(const Value& v, double fallback) {
    return v.is_null() ? fallback : seconds_in(v);
}

// A filter of the wrong type throws instead of matching nothing; start() treats that as a failure
// of the one server it belongs to.
bool listed(const Value& list, const Value& name) {
    if (!list.is_list()) throw pavo_base::TypeError("tool filter is not a list");
    for (const Value& v : list.as_list())
        if (v == name) return true;
    return false;
}

// What loading one server brings back. client is null only together with an empty tools list, so
// no route gets a null client.
struct Loaded {
    std::string server;
    std::shared_ptr<StdioMcp> client;
    List tools;
};

} // namespace

FlatMcpTools::FlatMcpTools(const std::filesystem::path& config_file, Environment env, Approval approval)
    : approval_(std::move(approval)), env_(std::move(env)) {
    std::ifstream in(config_file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + config_file.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!pavo_base::is_valid_utf8(text)) throw pavo_base::RuntimeError(config_file.string() + " is not valid UTF-8");
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        throw pavo_base::RuntimeError(std::string(e.description()));
    }
    // Without mcp_servers the configuration stays empty and start() returns no specs. A value that
    // is no table is stored like a server's entry: mcp_servers = 5 becomes an entry of that name
    // holding 5, which start() rejects with a TypeError.
    if (const toml::node* servers = doc.get("mcp_servers")) {
        if (const auto* table = servers->as_table()) config_ = toml_table(*table);
        else config_ = Dict{{"mcp_servers", toml_value(*servers)}}; // fails in start()
    }
}

FlatMcpTools::~FlatMcpTools() {
    close();
}

// The media server's tools already carry the pavo_ prefix and keep their names; the tool "search"
// of a server "docs" becomes "pavo_docs_search".
std::string FlatMcpTools::flat_name(const std::string& server, const std::string& tool) {
    if (server == "pavo_media") return tool;
    return "pavo_" + server + "_" + tool;
}

// Up to three workers load servers in parallel, each server reporting through its own promise. The
// calling thread collects the futures in configuration order, so the specs do not depend on which
// server is quickest, and the first failure in that order is the one thrown.
const List& FlatMcpTools::start() {
    std::vector<std::pair<std::string, Value>> entries;
    for (const auto& [name, entry] : config_) entries.emplace_back(name, entry);
    const std::size_t count = entries.size();
    std::vector<std::promise<Loaded>> promises(count);
    std::vector<std::future<Loaded>> results;
    for (auto& p : promises) results.push_back(p.get_future());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};

    auto load = [&](std::size_t index) -> Loaded {
        const auto& [server, raw] = entries[index];
        // Thrown outside the try below, so a malformed entry fails the start even when the server
        // is not required.
        if (!raw.is_dict()) throw pavo_base::TypeError("mcp_servers." + server + " is not a table");
        const Dict entry = raw.as_dict();
        const Value command = entry.get("command");
        if (!pavo_base::truthy(command)) return {server, nullptr, List()};
        // A program that cannot start is a mistake of the configuration and
        // fails the start, required or not; only a server that starts and then
        // fails its handshake is left out when it is not required.
        const auto client = std::make_shared<StdioMcp>(entry, env_);
        {
            // Listed before the handshake, so close() can reach the process even when tools()
            // fails.
            std::lock_guard lock(clients_mutex_);
            clients_.push_back(client);
        }
        try {
            const List tools = client->tools();
            const Value enabled = entry.get("enabled_tools");
            const Value disabled = entry.contains("disabled_tools") ? entry.get("disabled_tools") : Value(List());
            List kept;
            for (const Value& tool : tools) {
                const Value* name = tool.is_dict() ? tool.as_dict().find("name") : nullptr;
                if (!name) throw pavo_base::NotFoundError("name");
                // enabled_tools counts only when the key is present, and an empty list then drops
                // every tool. disabled_tools has the last word: with a and b enabled, b disabled,
                // and a, b and c offered, only a is kept.
                if (entry.contains("enabled_tools") && !listed(enabled, *name)) continue;
                if (listed(disabled, *name)) continue;
                kept.push_back(tool);
            }
            return {server, client, kept};
        } catch (...) {
            client->close();
            if (pavo_base::truthy(entry.get("required"))) throw;
            pavo_base::drop_error(std::current_exception(), "an optional server that does not start is left out");
            return {server, nullptr, List()};
        }
    };
    std::vector<pavo_jobs::Thread> workers;
    for (int w = 0; w < 3 && static_cast<std::size_t>(w) < count; ++w) {
        workers.push_back(pavo_jobs::start_thread([&] {
            while (!cancelled) {
                // The atomic increment gives each index to one worker. With five entries and no
                // failure, each of the three workers finally draws a number past the end and
                // returns.
                const std::size_t index = next++;
                if (index >= count) return;
                try {
                    promises[index].set_value(load(index));
                } catch (...) {
                    promises[index].set_exception(std::current_exception());
                }
            }
        }));
    }
    std::exception_ptr failure;
    // Stops at the first failure: entries no worker takes up after that leave their promises
    // unfulfilled, and waiting for one would hang.
    for (std::size_t i = 0; i < count && !failure; ++i) {
        try {
            Loaded loaded = results[i].get();
            for (const Value& tool : loaded.tools) {
                const Dict t = tool.as_dict();
                const std::string name =
                    t.get("name").is_string() ? t.get("name").as_string() : pavo_base::to_str(t.get("name"));
                const std::string flat = flat_name(loaded.server, name);
                routes_[flat] = Route{loaded.client, name};
                const Value* description = t.find("description");
                const Value* schema = t.find("inputSchema");
                specs_.push_back(
                    Dict{{"name", flat},
                         {"description", description ? *description : Value("")},
                         {"inputSchema", schema ? *schema : Value(Dict{{"type", "object"}, {"properties", Dict()}})}});
            }
        } catch (...) {
            failure = std::current_exception();
            cancelled = true;
        }
    }
    // The workers use this function's locals by reference, so they are joined on success and
    // failure alike; a load in progress runs to its end first. After the join no client can be
    // added, so the close below reaches all that were started.
    for (auto& w : workers) w.join();
    if (failure) {
        close();
        std::rethrow_exception(failure);
    }
    return specs_;
}

Dict FlatMcpTools::call(const Dict& params) {
    const Value tool = params.get("tool");
    const std::string name = pavo_base::text_form(tool);
    auto reply = [](bool success, std::string text) {
        return Dict{{"success", success},
                    {"contentItems", List{Dict{{"type", "inputText"}, {"text", std::move(text)}}}}};
    };
    try {
        const auto it = routes_.find(name);
        if (it == routes_.end()) return reply(false, "'" + name + "'");
        const std::string answer =
            approval_(Dict{{"method", "item/tool/call"}, {"command", name}, {"reason", "MCP tool call"}});
        // Only the exact text "accept" lets the call through. The approval was asked for the flat
        // name, while the server is sent its own name for the tool.
        if (answer != "accept") return reply(false, "Tool execution was not approved");
        const Route& route = it->second;
        const double timeout = seconds_of(route.client->config().get("tool_timeout_sec"), 1250.0);
        const Value arguments = params.get("arguments");
        const Value result = route.client->request(
            "tools/call",
            Value(Dict{{"name", route.tool}, {"arguments", pavo_base::truthy(arguments) ? arguments : Value(Dict())}}),
            timeout);
        if (!result.is_dict()) return reply(false, "'" + pavo_base::to_str(result) + "' has no member isError");
        // A result without isError counts as a success. The text is the whole result as JSON, not
        // just its content member.
        return reply(!pavo_base::truthy(result.get("isError")), pavo_base::to_json(result));
    } catch (const std::exception& e) {
        // McpTimeout carries an empty text, so a call that ran out of time comes back as a failure
        // with empty text.
        return reply(false, e.what());
    }
}

void FlatMcpTools::close() {
    std::vector<std::shared_ptr<StdioMcp>> clients;
    {
        std::lock_guard lock(clients_mutex_);
        // Copied so that the mutex is not held while the processes are being killed.
        clients = clients_;
    }
    for (auto& c : clients) c->close();
}

} // namespace pavo_runtime::agent_tools
