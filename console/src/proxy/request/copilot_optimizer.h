// Shaping of Claude requests to GitHub Copilot: classification for the
// x-initiator / interaction headers (user turn or agent turn, warm-up,
// compaction, sub-agent), repair of tool results that Copilot would refuse,
// thinking removal, and request ids that stay the same across retries of one
// user turn.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/proxy_records.h"
#include "json/value.h"

namespace brindle::proxy::request::copilot_optimizer {

struct CopilotClassification {
    std::string initiator = "user"; // "user" or "agent"
    bool is_warmup = false;
    bool is_compact = false;
    bool is_subagent = false;
};

struct CopilotRequestMeta {
    std::optional<std::string> request_id;
    std::optional<std::string> interaction_id;
    std::string initiator = "user";
    bool is_warmup = false;
    bool is_compact = false;
    bool is_subagent = false;
    bool use_classification = true;
};

CopilotClassification classify_request(const json::Value& body, bool has_anthropic_beta, bool compact_detection,
                                       bool subagent_detection);
json::Value fix_orphan_tool_results(json::Value body);
json::Value merge_tool_results(json::Value body);
json::Value strip_thinking_blocks(json::Value body);
std::string deterministic_request_id(const json::Value& body, std::string_view session_key);
std::optional<std::string> interaction_id(std::string_view session_key);

// The key both ids derive from: the client's metadata, else its x-session-id.
std::string session_key(const json::Value& client_body, const std::optional<std::string>& x_session_id);

// All steps in order on `body` (already model-resolved); `client_body` is the
// body as the client sent it, for the session key.
CopilotRequestMeta optimize(json::Value& body, const json::Value& client_body, bool has_anthropic_beta,
                            const std::optional<std::string>& x_session_id, const core::CopilotOptimizerConfig& config);

std::string system_text(const json::Value& body);
std::string message_text(const json::Value& message);
void merge_text_into_tool_result(json::Value& tool_result, const json::Value& text_block);
bool is_tool_result_message(const json::Value& message);
std::set<std::string> collect_tool_use_ids(const json::Value& message);

} // namespace brindle::proxy::request::copilot_optimizer
