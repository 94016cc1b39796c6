// Local MCP servers spoken to over standard input and output.
//
// StdioMcp runs one server as a child process (its own process group, standard
// error discarded) and exchanges JSON-RPC 2.0 messages with it, one per line.
// Requests from several threads may be in flight at once; one reader thread
// per client hands each answer to the request waiting for it, answers the
// server's pings and refuses its other requests. A line longer than 16 MiB, or
// one that is not a JSON object, ends the reading as if the server had exited.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"

namespace pavo_runtime::agent_tools {

inline constexpr std::size_t MCP_LINE_LIMIT = 16u << 20;

// No answer within a request's time; its text is empty.
class McpTimeout : public std::runtime_error {
public:
    McpTimeout() : std::runtime_error("") {}
};

class StdioMcp {
public:
    // Starts the server of one configuration entry ("command", "args", "cwd",
    // "env", "startup_timeout_sec") with `env` as the base environment.
    // Throws pavo_base::NotFoundError without "command", std::system_error when
    // the process cannot start.
    StdioMcp(const pavo_base::Dict& config, const std::vector<std::pair<std::string, std::string>>& env);
    // Stops the server (without waiting).
    ~StdioMcp();
    StdioMcp(const StdioMcp&) = delete;
    StdioMcp& operator=(const StdioMcp&) = delete;

    // The handshake and every page of the tool list, as the server gave them.
    pavo_base::List tools();
    // One request; the answer's result (an empty dict when none). Throws
    // McpTimeout, pavo_base::RuntimeError with the answer's error, or the
    // write's error.
    pavo_base::Value request(const std::string& method, const pavo_base::Value& params, double timeout);
    // One message as one line.
    void write(const pavo_base::Value& value);
    // Asks the server's process tree to end; returns at once.
    void close();

    const pavo_base::Dict& config() const { return config_; }

    struct Shared;

private:
    pavo_base::Dict config_;
    std::shared_ptr<Shared> shared_;
};

// The local MCP servers of a Codex configuration file offered to the Codex
// app-server as flat function tools (for models that take function tools but
// not MCP namespaces). Servers start three at a time; every tool call asks
// `approval` first and becomes a tool reply, never an error.
class FlatMcpTools {
public:
    using Approval = std::function<std::string(const pavo_base::Dict& request)>;
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Reads the configuration's "mcp_servers"; throws when the file cannot be
    // read or parsed. Starts nothing.
    FlatMcpTools(const std::filesystem::path& config_file, Environment env, Approval approval);
    ~FlatMcpTools();
    FlatMcpTools(const FlatMcpTools&) = delete;
    FlatMcpTools& operator=(const FlatMcpTools&) = delete;

    // Starts the servers and answers the tool specs ({"name", "description",
    // "inputSchema"}). A server that cannot start or fails its handshake or
    // listing is left out, unless it is "required": then every server is
    // stopped and the failure propagates.
    const pavo_base::List& start();
    // One "item/tool/call" of the app-server: {"success", "contentItems": [{"type": "inputText", "text"}]}.
    pavo_base::Dict call(const pavo_base::Dict& params);
    void close();

    const pavo_base::Dict& config() const { return config_; }
    // The flat name of a server's tool.
    static std::string flat_name(const std::string& server, const std::string& tool);

private:
    struct Route {
        std::shared_ptr<StdioMcp> client;
        std::string tool;
    };
    std::mutex clients_mutex_;
    std::vector<std::shared_ptr<StdioMcp>> clients_;
    std::map<std::string, Route> routes_;
    pavo_base::List specs_;
    Approval approval_;
    pavo_base::Dict config_;
    Environment env_;
};

// The text an answer's error member shows as: a text as it is, anything else
// in its Python display form ({'message': 'MCP process exited'}).
std::string mcp_error_text(const pavo_base::Value& error);

} // namespace pavo_runtime::agent_tools
