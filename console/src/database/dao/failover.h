// The failover queue of each tool: the providers whose in_failover_queue is 1,
// ordered by sort_index (NULL last as 999999) and id. A change that would leave
// the queue empty while automatic failover is on is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.h"
#include "database/database.h"

namespace brindle::database::dao::failover {

struct FailoverQueueItem {
    std::string provider_id;
    std::string provider_name;
    std::optional<std::uint64_t> sort_index;
};

Result<std::vector<FailoverQueueItem>> get_failover_queue(Database& db, std::string_view app);
// The tool's providers that are not in its queue, in the provider list order.
Result<std::vector<core::Provider>> get_available_providers_for_failover(Database& db, std::string_view app);
// Fails for an id that names no provider of the tool.
Status add_to_failover_queue(Database& db, std::string_view app, std::string_view provider_id);
Status remove_from_failover_queue(Database& db, std::string_view app, std::string_view provider_id);
Status clear_failover_queue(Database& db, std::string_view app);
Result<bool> is_in_failover_queue(Database& db, std::string_view app, std::string_view provider_id);
Status ensure_failover_queue_not_emptied(sqlite::Connection& conn, std::string_view app,
                                         std::optional<std::string_view> provider_id);

inline constexpr const char* kLastMemberText =
    "At least one provider must remain in the failover queue while proxy failover is active.";

} // namespace brindle::database::dao::failover
