/*
 * Prices one request by charging each kind of token at its own rate and scaling the sum by a
 * multiplier, in decimal arithmetic.
 */
#include "core/usage_cost.h"

#include <algorithm>

namespace brindle::core {

CostBreakdown compute_cost_breakdown(const TokenUsage& u, const ModelPricing& p, const Decimal& multiplier,
                                     bool net_of_cache) {
    std::int64_t billable = u.input_tokens;
    // The subtraction is done in signed 64-bit and held at 0: 100 input tokens with 150 cache
    // reads would give -50, and unsigned counts would wrap.
    if (net_of_cache) billable = std::max<std::int64_t>(0, billable - static_cast<std::int64_t>(u.cache_read_tokens));
    auto part = [](std::int64_t tokens, const Decimal& price) {
        // Moving the point six places divides by a million: 1500 tokens at a price of 3 are 4500,
        // so 0.0045.
        return (Decimal::from_int(tokens) * price).shift_down(6);
    };
    CostBreakdown c;
    c.input = part(billable, p.input);
    c.output = part(u.output_tokens, p.output);
    c.cache_read = part(u.cache_read_tokens, p.cache_read);
    c.cache_creation = part(u.cache_creation_tokens, p.cache_creation);
    c.total = (c.input + c.output + c.cache_read + c.cache_creation) * multiplier;
    return c;
}

} // namespace brindle::core
