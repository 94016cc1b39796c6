// One repair of a Claude request that a provider refused over its thinking
// blocks: signatures it cannot verify (blocks and signatures are dropped) or a
// thinking budget below its minimum (raised). The forwarder sends the repaired
// body once more to the same provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/enums.h"
#include "core/proxy_records.h"
#include "json/value.h"

namespace brindle::proxy::request::thinking_rectifier {

inline constexpr std::uint64_t kRectifiedBudget = 32000;
inline constexpr std::uint64_t kRectifiedMaxTokens = 64000;

struct ThinkingSnapshot {
    std::optional<std::uint64_t> max_tokens;
    std::optional<std::uint64_t> budget_tokens;
    std::optional<std::string> type;
    friend bool operator==(const ThinkingSnapshot&, const ThinkingSnapshot&) = default;
};

ThinkingSnapshot thinking_snapshot(const json::Value& body);

// The upstream error text: "/error/message", "/message", "/detail" or "/error"
// of a JSON body, else the trimmed body when it is readable non-blank text.
std::optional<std::string> error_text(std::string_view answer_body);

std::optional<json::Value> rectify_request(core::AppType app, std::uint16_t status, std::string_view answer_body,
                                           const json::Value& body, const core::RectifierConfig& config);

} // namespace brindle::proxy::request::thinking_rectifier
