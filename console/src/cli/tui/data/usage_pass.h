// The Usage page's figures of one window, each read by its own SQL statement
// over the request log: the summary, the trend buckets and the provider and
// model groups.
#pragma once

#include <string>
#include <string_view>

#include "cli/tui/data/usage_figures.h"
#include "database/sqlite.h"
#include "error/errors.h"

namespace brindle::cli::tui::data {

// The shown provider name over the log alias l and the providers alias p:
// the stored name, else the session sources' own names, else the id.
std::string provider_name_sql();
// Effective input plus output tokens over l (what the trend and groups count).
std::string total_tokens_sql();
// The same plus cache reads and cache creation (what the summary counts).
std::string total_tokens_with_cache_sql();

// Fills `out.totals`, `out.trend` (its empty buckets already made for the
// window), `out.providers` and `out.models` (at most 8 each, costliest first)
// from the app's request-log rows in [out.start, out.end].
error::Status fill_usage_figures(database::sqlite::Connection& conn, std::string_view app, UsageRangeKind range,
                                 UsageData& out);

} // namespace brindle::cli::tui::data
