// The Usage page's figures in one read of the request log: the summary, the
// trend buckets and the provider and model groups of a window come from the
// same rows, so the rows are read once and the figures filled side by side.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "cli/tui/pages/pages_data.h"
#include "database/sqlite.h"
#include "error/errors.h"

namespace brindle::cli::tui::pages {

// Fills `out.totals`, `out.trend` (its empty buckets already made for the
// window), `out.providers` and `out.models` (at most 8 each, costliest first)
// from the app's request-log rows in [out.start, out.end]. A window of days is
// read in a few slices at once, the others on read-only connections of their
// own that `cancelled` stops (every 1000 SQLite steps).
error::Status fill_usage_figures(database::sqlite::Connection& conn, std::string_view app, UsageRangeKind range,
                                 UsageData& out, const std::function<bool()>& cancelled = {});

} // namespace brindle::cli::tui::pages
