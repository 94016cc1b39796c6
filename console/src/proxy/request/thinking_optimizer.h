// Extended-thinking settings for Claude requests to Bedrock providers: the
// newest generations get adaptive thinking at maximum effort with the 1M
// context beta; other non-haiku models get an explicit budget just under
// max_tokens and the interleaved-thinking beta.
#pragma once

#include <string_view>

#include "core/proxy_records.h"
#include "json/value.h"

namespace brindle::proxy::request::thinking_optimizer {

inline constexpr std::uint64_t kDefaultMaxTokens = 16384;
inline constexpr std::string_view kAdaptiveBeta = "context-1m-2025-08-07";
inline constexpr std::string_view kInterleavedBeta = "interleaved-thinking-2025-05-14";

void optimize_thinking(json::Value& body, const core::OptimizerConfig& config);
// Appends `beta` to the body's "anthropic_beta" array once.
void add_anthropic_beta(json::Value& body, std::string_view beta);

} // namespace brindle::proxy::request::thinking_optimizer
