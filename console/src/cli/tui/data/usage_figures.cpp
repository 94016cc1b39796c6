/*
 * Answers two lookups on loaded figures: a token total that falls back to its parts, and the
 * stored figures that match a requested range.
 */
#include "cli/tui/data/usage_figures.h"

#include <cstddef>

namespace brindle::cli::tui::data {

std::uint64_t UsageTotals::tokens() const {
    if (total_tokens != 0) return total_tokens;
    std::uint64_t sum = 0;
    // Saturates at UINT64_MAX instead of wrapping.
    for (std::uint64_t v : {input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens})
        sum = sum > UINT64_MAX - v ? UINT64_MAX : sum + v;
    return sum;
}

const UsageData* UsageSnapshot::of(UsageRangeKind range, std::int64_t start, std::int64_t end) const {
    if (range != UsageRangeKind::Custom) return loaded ? &fixed[static_cast<std::size_t>(range)] : nullptr;
    // Both bounds must match exactly, otherwise the stored range is not returned.
    return custom && custom->start == start && custom->end == end ? &*custom : nullptr;
}

} // namespace brindle::cli::tui::data
