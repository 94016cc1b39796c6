// Quarter-hour aggregates of the request log. Every time zone's hours and days
// begin on a quarter hour, so the sums of a quarter hour serve any local day or
// hour the Usage page shows, in whatever zone it is read.
//
// usage_slot_rollups holds, per quarter hour (`slot`, Unix time / 900) and app,
// provider and model, the rows the duplicate filter keeps; usage_slot_built
// lists the quarter hours whose sums are complete. Every writable connection
// carries triggers that take a quarter hour out of usage_slot_built when a row
// in it, or within the duplicate filter's ten minutes of it, is written,
// changed or deleted; the maintenance builds the missing ones again.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "database/database.h"

namespace brindle::database::dao::usage_slots {

inline constexpr std::int64_t kSlotSeconds = 900;

// The quarter hour a Unix time falls in.
constexpr std::int64_t slot_of(std::int64_t t) {
    return t >= 0 ? t / kSlotSeconds : (t - (kSlotSeconds - 1)) / kSlotSeconds;
}

// The runs [first, last] of consecutive built quarter hours within [from, to];
// none for a file from before the sums.
using SlotRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;
Result<SlotRuns> built_runs(sqlite::Connection& conn, std::int64_t from, std::int64_t to);

// The triggers of one connection (temporary: they are no part of the file).
Status install_triggers(sqlite::Connection& conn);
Status drop_triggers(sqlite::Connection& conn);

// Builds the sums of every quarter hour with log rows that is not built yet
// and ended at least a quarter hour before `now`. Returns the number built.
Result<std::int64_t> extend(sqlite::Connection& conn, std::int64_t now);

// Forgets the sums of the quarter hours before `before` and marks those up to
// the duplicate filter's reach after it as not built (after a prune).
Status forget_before(sqlite::Connection& conn, std::int64_t before);
// Forgets every sum (after the log was replaced as a whole).
Status forget_all(sqlite::Connection& conn);

} // namespace brindle::database::dao::usage_slots
