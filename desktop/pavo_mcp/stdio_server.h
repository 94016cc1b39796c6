// An MCP server on standard input and output: JSON-RPC 2.0, one compact JSON
// message per line; "initialize" (answered with the protocol version the
// client asks for), "ping", "tools/list", "tools/call". Messages are handled
// one after the other, each to its end (a tool call included) before the
// next; a reader thread only takes the lines in, so a wait learns at once
// that the client closed its end and the server ends with it. However the
// serving ends (the input closed, the output gone), the reader is stopped and
// joined before run() returns, so no thread stays behind blocked on a client
// that keeps its end open. Every message
// is written under one re-entrant lock, so progress notifications never
// interleave with replies.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "pavo_base/value.h"
#include "pavo_mcp/registry.h"

namespace pavo_mcp {

// The longest input line taken as a message; a longer one is skipped.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{32} << 20;

// The protocol version answered to a client that names none.
inline constexpr const char* DEFAULT_PROTOCOL_VERSION = "2025-06-18";

struct ServerInfo {
    std::string name;
    std::string version;
    std::string instructions; // left out of "initialize" when empty
};

// How a server words its tool results. `render` turns what a handler returned
// (or an error value below) into the "tools/call" result; `failure` turns a
// handler's exception into an error value; an unknown tool gives
// {"error": "Unknown tool: <name>"}.
struct ResultForm {
    std::function<pavo_base::Dict(const pavo_base::Dict& value, bool is_error)> render;
    std::function<pavo_base::Dict(const std::string& tool, const std::exception& error)> failure;
};

// {"content": [{"type": "text", "text": text}], "isError": is_error}
pavo_base::Dict text_result(const std::string& text, bool is_error);

class StdioServer {
public:
    StdioServer(ServerInfo info, const ToolRegistry& tools, ResultForm form, std::FILE* in = stdin,
                std::FILE* out = stdout);
    virtual ~StdioServer();
    StdioServer(const StdioServer&) = delete;
    StdioServer& operator=(const StdioServer&) = delete;

    // Reads until the input ends; 0.
    int run();
    void handle(const pavo_base::Dict& message);
    // Throws std::runtime_error when the client's end is gone.
    void send(const pavo_base::Dict& payload);

private:
    void call_tool(const pavo_base::Value& id, const pavo_base::Dict& params);
    // Waits up to `seconds`; false once the input has ended.
    bool client_still_there(double seconds);

    // The lines read from the input, whether it has ended, and whether the
    // reader is asked to stop.
    struct Inbox {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::string> lines;
        bool ended = false;
        bool stop = false;
    };
    // Takes the lines of the input into the inbox until the input ends or
    // stop_reader() is called.
    void read_input();
    void stop_reader();
    int serve();

    ServerInfo info_;
    const ToolRegistry& tools_;
    ResultForm form_;
    std::FILE* in_;
    std::FILE* out_;
    std::recursive_mutex write_lock_;
    Inbox inbox_;
    int stop_fd_ = -1; // an eventfd the reader's wait watches beside the input
};

} // namespace pavo_mcp
