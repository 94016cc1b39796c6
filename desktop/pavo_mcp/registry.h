// How a tool of an MCP server is described and kept: ToolDefinition renders
// itself as the "tools/list" descriptor; ToolRegistry holds the tools by exact
// name in the order of registration and only grows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_mcp {

// What a handler gets beside its arguments: a way to send a progress
// notification for the call. Made anew for every "tools/call".
struct ToolCallContext {
    pavo_base::Value progress_token; // null: reports are dropped
    std::function<void(const pavo_base::Dict& message)> send;
    // Waits up to the given seconds and says whether the client is still
    // there; null: a plain sleep. The server ends a wait at once when its
    // client goes.
    std::function<bool(double seconds)> pause_for;
    // One "notifications/progress" with the token, or nothing without one.
    void progress(const std::string& message, const pavo_base::Value& progress, const pavo_base::Value& total) const;
    // false when the client went away during the pause.
    bool pause(double seconds) const;
};

using ToolHandler = std::function<pavo_base::Dict(const pavo_base::Dict& args, const ToolCallContext& call)>;

struct ToolDefinition {
    std::string name;
    std::string description;
    pavo_base::Dict input_schema;
    ToolHandler handler;
    bool read_only = false;
    bool idempotent = false;
    bool destructive = false;
    bool open_world = true;

    // {"name", "description", "inputSchema", "annotations"}: a new object each call.
    pavo_base::Dict mcp_schema() const;
};

class ToolRegistry {
public:
    // `kind` names the server's tools in the duplicate error.
    explicit ToolRegistry(std::string kind) : kind_(std::move(kind)) {}
    // Throws pavo_base::ArgumentError "duplicate <kind> tool: <name>".
    const ToolDefinition& add(ToolDefinition tool);
    pavo_base::List list() const;
    // Exact name (case and blanks count); nullptr when absent.
    const ToolDefinition* get(const std::string& name) const;

private:
    std::string kind_;
    std::vector<ToolDefinition> tools_;
};

} // namespace pavo_mcp
