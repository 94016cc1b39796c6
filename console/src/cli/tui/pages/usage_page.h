// The Usage, Usage Details, log detail and Model Pricing pages reach their
// own parts through this header, which only their files and the usage loads
// include.
#pragma once

#include "cli/tui/data/pages_state.h"
#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui::navigation {
template <>
struct PagePart<data::UsagePageState> : PageReach<data::UsagePageState> {};
template <>
struct PagePart<data::PricingPageState> : PageReach<data::PricingPageState> {};
} // namespace brindle::cli::tui::navigation
