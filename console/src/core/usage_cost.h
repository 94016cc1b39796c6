// The tokens of one request and what they cost: prices in dollars per million
// tokens, exact to the last digit (Decimal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/decimal.h"

namespace brindle::core {

struct TokenUsage {
    std::optional<std::string> model;
    std::optional<std::string> response_id;
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint32_t cache_read_tokens = 0;
    std::uint32_t cache_creation_tokens = 0;
};

struct ModelPricing {
    Decimal input, output, cache_read, cache_creation;
};

struct CostBreakdown {
    Decimal input, output, cache_read, cache_creation, total;
};

// Each part is tokens times price over a million; the total is their sum times
// the multiplier. `net_of_cache` bills input without the cache reads (the
// formats whose input count includes them).
CostBreakdown compute_cost_breakdown(const TokenUsage& usage, const ModelPricing& price, const Decimal& multiplier,
                                     bool net_of_cache);

} // namespace brindle::core
