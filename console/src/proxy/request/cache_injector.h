// Prompt-cache breakpoints for Claude requests to Bedrock providers: at most
// one each on the last tool, the last system block and the last real block of
// the last assistant message, never more than four in all, with the configured
// TTL aligned on every breakpoint the client already set.
#pragma once

#include <string_view>

#include "core/proxy_records.h"
#include "json/value.h"

namespace brindle::proxy::request::cache_injector {

inline constexpr std::size_t kMaxBreakpoints = 4;

json::Value cache_control_marker(std::string_view ttl);
void align_cache_ttl(json::Value& block, std::string_view ttl);
void inject_cache_control(json::Value& body, const core::OptimizerConfig& config);

} // namespace brindle::proxy::request::cache_injector
