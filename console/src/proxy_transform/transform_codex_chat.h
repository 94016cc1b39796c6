#pragma once
// Codex (OpenAI Responses) <-> providers that speak only Chat Completions.
// Request side: Responses body -> Chat body, with a tool context that remembers
// which Responses tool each Chat tool name stands for. Answer side: a whole Chat
// answer -> Responses object, and the building blocks the stream converter
// shares so buffered and streamed answers carry the same ids and items.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/provider.h"
#include "json/value.h"
#include "proxy_transform/errors.h"

namespace brindle::proxy_transform::transform_codex_chat {

enum class CodexChatToolKind : std::uint8_t { Function = 0, NamespacedFunction = 1, CustomTool = 2, ToolSearch = 3 };

struct CodexChatToolInfo {
    std::string declared_name;
    std::optional<std::string> ns;
    CodexChatToolKind kind = CodexChatToolKind::Function;
};

using ToolNameTable = std::unordered_map<std::string, CodexChatToolInfo>;

struct CodexChatToolContext {
    std::vector<json::Value> chat_tools;
    std::set<std::string> registered;
    ToolNameTable names;
    std::map<std::pair<std::string, std::string>, std::string> namespaces;

    // First tool with a given Chat name wins; later ones are dropped.
    void add(const std::string& chat_name, CodexChatToolInfo info, json::Value chat_tool);
};

// How a provider expresses reasoning (the provider record's resolved setting).
using CodexChatReasoningConfig = brindle::core::CodexChatReasoningConfig;

CodexChatToolContext build_tool_context(const json::Value& body);
void register_tool(CodexChatToolContext& ctx, const json::Value& tool);
std::string namespaced_tool_name(std::string_view ns, std::string_view name);
std::string resolve_chat_tool_name(const CodexChatToolContext& ctx, std::string_view name,
                                   const std::optional<std::string>& ns);
// A Responses "tool_choice" that names one tool, as the Chat choice of the Chat
// tool standing for it; any other choice is kept as it is.
json::Value convert_tool_choice(const json::Value& choice, const CodexChatToolContext& ctx);

// Never fails; kept as a result for the caller's uniform error path.
JsonResult responses_to_chat_request(json::Value body, const std::optional<CodexChatReasoningConfig>& reasoning);

// --- answer side ---
std::string response_id_from_chat(const std::string* chat_id);
inline std::string response_id_from(const std::string* chat_id) {
    return response_id_from_chat(chat_id);
}
const CodexChatToolInfo* lookup_tool(const ToolNameTable& names, std::string_view chat_name);
std::string tool_call_item_id(std::string_view call_id, std::string_view chat_name, const ToolNameTable& names);
json::Value chat_tool_call_to_output_item(std::string item_id, std::string status, std::string call_id,
                                          std::string_view chat_name, std::string arguments,
                                          const std::optional<std::string>& reasoning, const ToolNameTable& names);
std::string custom_tool_input(std::string_view arguments);
json::Value chat_usage_to_responses_usage(const json::Value* usage);
JsonResult chat_to_responses_response(json::Value answer, const ToolNameTable& names);
json::Value upstream_error_to_responses_error(const json::Value* body);

} // namespace brindle::proxy_transform::transform_codex_chat
