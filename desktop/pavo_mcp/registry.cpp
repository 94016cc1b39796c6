/*
 * Keeps tools in registration order and renders them as descriptors, and gives a running handler
 * its progress and pause calls. Lookup is a linear scan, which add() also uses to refuse
 * duplicates.
 */
#include "pavo_mcp/registry.h"

#include <chrono>
#include <thread>

#include "pavo_base/errors.h"

namespace pavo_mcp {

using pavo_base::Dict;
using pavo_base::Value;

void ToolCallContext::progress(const std::string& message, const Value& progress, const Value& total) const {
    // An empty `send` would throw std::bad_function_call if called.
    if (progress_token.is_null() || !send) return;
    Dict params{{"progressToken", progress_token}, {"progress", progress}, {"total", total}, {"message", message}};
    send(Dict{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", params}});
}

bool ToolCallContext::pause(double seconds) const {
    if (pause_for) return pause_for(seconds);
    // The plain sleep cannot notice a client that left, so it lasts the full time and reports
    // true.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return true;
}

Dict ToolDefinition::mcp_schema() const {
    Dict annotations{{"readOnlyHint", read_only},
                     {"destructiveHint", destructive},
                     {"idempotentHint", idempotent},
                     {"openWorldHint", open_world}};
    return Dict{
        {"name", name}, {"description", description}, {"inputSchema", input_schema}, {"annotations", annotations}};
}

const ToolDefinition& ToolRegistry::add(ToolDefinition tool) {
    // Tested before the push, so a refused tool leaves the list unchanged.
    if (get(tool.name)) throw pavo_base::ArgumentError("duplicate " + kind_ + " tool: " + tool.name);
    tools_.push_back(std::move(tool));
    // This reference, like get()'s pointer, holds only until the next add(), which may reallocate
    // the vector.
    return tools_.back();
}

pavo_base::List ToolRegistry::list() const {
    pavo_base::List out;
    for (const ToolDefinition& t : tools_) out.push_back(t.mcp_schema());
    return out;
}

const ToolDefinition* ToolRegistry::get(const std::string& name) const {
    for (const ToolDefinition& t : tools_)
        if (t.name == name) return &t;
    return nullptr;
}

} // namespace pavo_mcp
