/*
 * Two threads share one inbox: a reader cuts the input's bytes into lines and queues them, while
 * the thread in run() takes them out in order, parses them, dispatches them and writes the
 * answers. A tool handler gets two callbacks into the server, one to send messages and one to wait
 * for the client, so it can report progress and notice the end of the input while its own call is
 * still running. Stopping goes the other way: a flag is set under the inbox lock, then the eventfd
 * wakes the reader's poll.
 */
#include "pavo_mcp/stdio_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_jobs/executor.h"

namespace pavo_mcp {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// No white space at all, members in their order, non-ASCII as itself.
constexpr pavo_base::JsonFormat kWireJson{.item_separator = ",", .key_separator = ":"};

Dict reply(const Value& id, const Value& result) {
    return Dict{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

// Missing parameters and parameters of another type, such as a list, both read as an empty Dict,
// so callers need no type check of their own.
Dict dict_or_empty(const Value& v) {
    const Dict* d = v.if_dict();
    return d ? *d : Dict();
}

} // namespace

Dict text_result(const std::string& text, bool is_error) {
    return Dict{{"content", List{Dict{{"type", "text"}, {"text", text}}}}, {"isError", is_error}};
}

namespace {

// Cuts the input into lines. A line past the bound is no message this server
// could take (tool arguments are texts and paths): it is skipped to its end
// instead of being held in memory whole.
class LineCutter {
public:
    // The whole line (with its line feed) that `c` ends, if it ends one.
    std::optional<std::string> take(char c) {
        if (c != '\n') {
            if (skipping_) return std::nullopt;
            // The bound counts the bytes before the line feed: a line of exactly 33554432 bytes is
            // still delivered, and one byte more starts the skipping.
            if (line_.size() < MAX_LINE_BYTES) {
                line_.push_back(c);
                return std::nullopt;
            }
            std::fprintf(stderr, "[pavo-mcp] input line over %zu bytes skipped\n", MAX_LINE_BYTES);
            // Swapping with a fresh string gives the buffer's memory back; clear() would usually
            // keep the 32 MiB allocated.
            std::string().swap(line_);
            skipping_ = true;
            return std::nullopt;
        }
        // The line feed ending an oversized line yields nothing but ends the skipping, so the next
        // line is taken normally.
        if (skipping_) {
            skipping_ = false;
            return std::nullopt;
        }
        line_.push_back('\n');
        return std::exchange(line_, std::string());
    }

    // The last line, when the input ended without a line feed.
    std::optional<std::string> rest() {
        // The tail of an oversized line is not a message either, so it is dropped here as in
        // take().
        if (skipping_ || line_.empty()) return std::nullopt;
        return std::exchange(line_, std::string());
    }

private:
    std::string line_;
    bool skipping_ = false;
};

} // namespace

// If eventfd() fails, stop_fd_ is -1 and the server still works: read_input() then polls with a
// timeout instead of waiting without limit.
StdioServer::StdioServer(ServerInfo info, const ToolRegistry& tools, ResultForm form, std::FILE* in, std::FILE* out)
    : info_(std::move(info)), tools_(tools), form_(std::move(form)), in_(in), out_(out),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StdioServer::~StdioServer() {
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void StdioServer::read_input() {
    LineCutter cutter;
    const auto deliver = [this](std::optional<std::string> line) {
        if (!line) return;
        std::lock_guard lock(inbox_.lock);
        inbox_.lines.push_back(std::move(*line));
        inbox_.changed.notify_all();
    };
    // The descriptor is read directly, past the stream's own buffer, so bytes that stdio has
    // already buffered from in_ would not be seen here.
    const int fd = ::fileno(in_);
    if (fd < 0) {
        // A stream without a descriptor (one in memory) never waits.
        for (int c; (c = getc_unlocked(in_)) != EOF;) deliver(cutter.take(static_cast<char>(c)));
    } else {
        // The input and the stop are waited for together; without an eventfd
        // the wait looks at the stop now and then.
        std::vector<char> buffer(std::size_t{1} << 16);
        for (;;) {
            // poll() ignores an entry with a negative descriptor, so the same array serves when
            // there is no eventfd.
            pollfd waited[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            const int ready = ::poll(waited, 2, stop_fd_ < 0 ? 100 : -1);
            {
                // The inner block lets go of the lock before deliver() takes it again; the mutex
                // is not recursive.
                std::lock_guard lock(inbox_.lock);
                if (inbox_.stop) break;
            }
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            // The stop flag is set before the eventfd is written, so a ready poll without the flag
            // means the input itself is ready or closed, and this read does not wait.
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Zero is the end of the input; any other read error is treated the same way.
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) deliver(cutter.take(buffer[static_cast<std::size_t>(i)]));
        }
    }
    // An unterminated last line is queued before `ended` is set, so serve() still finds it.
    deliver(cutter.rest());
    std::lock_guard lock(inbox_.lock);
    inbox_.ended = true;
    inbox_.changed.notify_all();
}

void StdioServer::stop_reader() {
    {
        std::lock_guard lock(inbox_.lock);
        inbox_.stop = true;
    }
    if (stop_fd_ < 0) return;
    const std::uint64_t one = 1;
    // Nothing reads the eventfd back, so it stays readable and the reader sees the stop even if it
    // reaches poll() later.
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
}

bool StdioServer::client_still_there(double seconds) {
    std::unique_lock lock(inbox_.lock);
    // A newly queued line also wakes this wait, but the predicate sends it back to sleep; only the
    // end of the input cuts it short. With 0.5 seconds and an open input it returns true after
    // about half a second.
    inbox_.changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return inbox_.ended; });
    return !inbox_.ended;
}

int StdioServer::run() {
    pavo_jobs::Thread reader = pavo_jobs::start_thread([this] { read_input(); });
    // The reader ends with the serving however it ends, a throw included.
    struct EndReader {
        StdioServer& server;
        pavo_jobs::Thread& reader;
        // end_reader is declared after `reader`, so it is destroyed first and joins a thread
        // object that still exists. The stop must precede the join, which would otherwise last
        // until the client closes the input.
        ~EndReader() {
            server.stop_reader();
            reader.join();
        }
    } end_reader{*this, reader};
    return serve();
}

int StdioServer::serve() {
    for (;;) {
        std::string raw;
        {
            std::unique_lock lock(inbox_.lock);
            inbox_.changed.wait(lock, [this] { return inbox_.ended || !inbox_.lines.empty(); });
            // The end of the input alone does not end the loop: lines queued before it are still
            // handled, and the loop leaves once the queue is empty.
            if (inbox_.lines.empty()) break;
            raw = std::move(inbox_.lines.front());
            inbox_.lines.pop_front();
        }
        const std::string_view line = pavo_base::strip(std::string_view(raw));
        if (line.empty()) continue;
        auto parsed = pavo_base::parse_json(line);
        // Blank lines, invalid JSON and JSON that is not an object (a batch array included) are
        // passed over without a reply.
        if (!parsed || !parsed->is_dict()) continue;
        try {
            handle(parsed->as_dict());
        } catch (...) {
            bool ended = false;
            {
                std::lock_guard lock(inbox_.lock);
                ended = inbox_.ended;
            }
            // The client left while the call ran (its output may be gone as
            // well): nothing is left to answer.
            if (ended) break;
            // With the input still open the exception leaves run(), after EndReader has joined the
            // reader.
            throw;
        }
    }
    return 0;
}

void StdioServer::handle(const Dict& message) {
    const std::string method = text_form(message.get("method"));
    const Value id = message.get("id");
    const Dict params = dict_or_empty(message.get("params"));
    if (method == "initialize") {
        const std::string requested = text_form(params.get("protocolVersion"));
        Dict result{{"protocolVersion", requested.empty() ? std::string(DEFAULT_PROTOCOL_VERSION) : requested},
                    {"capabilities", Dict{{"tools", Dict{{"listChanged", false}}}}},
                    {"serverInfo", Dict{{"name", info_.name}, {"version", info_.version}}}};
        if (!info_.instructions.empty()) result.set("instructions", info_.instructions);
        send(reply(id, result));
    } else if (method == "notifications/cancelled" || method == "notifications/initialized") {
        // Messages are handled one at a time, so a cancellation is read only after the call before
        // it has finished, and there is nothing left to interrupt.
        return;
    } else if (method == "ping") {
        send(reply(id, Dict()));
    } else if (method == "tools/list") {
        send(reply(id, Dict{{"tools", tools_.list()}}));
    } else if (method == "tools/call") {
        call_tool(id, params);
    } else if (!id.is_null()) {
        send(Dict{{"jsonrpc", "2.0"},
                  {"id", id},
                  {"error", Dict{{"code", -32601}, {"message", "Method not found: " + method}}}});
    }
}

// An unknown tool and a throwing handler are both answered with an ordinary result marked as an
// error, not with a JSON-RPC error object.
void StdioServer::call_tool(const Value& id, const Dict& params) {
    const std::string name = text_form(params.get("name"));
    const ToolDefinition* tool = tools_.get(name);
    if (!tool) {
        send(reply(id, form_.render(Dict{{"error", "Unknown tool: " + name}}, true)));
        return;
    }
    const Dict arguments = dict_or_empty(params.get("arguments"));
    const Dict meta = dict_or_empty(params.get("_meta"));
    ToolCallContext call{meta.get("progressToken"), [this](const Dict& m) { send(m); },
                         [this](double seconds) { return client_still_there(seconds); }};
    Dict value;
    bool is_error = false;
    try {
        value = tool->handler(arguments, call);
    } catch (const std::exception& e) {
        value = form_.failure(name, e);
        is_error = true;
    }
    send(reply(id, form_.render(value, is_error)));
}

void StdioServer::send(const Dict& payload) {
    std::lock_guard guard(write_lock_);
    std::string line = pavo_base::to_json(Value(payload), kWireJson);
    line += '\n';
    // The flush pushes each message out at once; otherwise it could sit in stdio's buffer while
    // the client waits for it.
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0)
        throw std::runtime_error("the MCP client is gone");
}

} // namespace pavo_mcp
