// The creating statements of the current layout, shared by the creation and the
// migrations (internal to the database module).
#pragma once

#include <string>
#include <string_view>

namespace brindle::database::schema::sql {
extern const char* const kModelPricing;
extern const char* const kSessionLogSync;
extern const char* const kFailoverSnapshots;
extern const char* const kProvidersFailoverIndex;
std::string proxy_request_logs(bool with_data_source);
std::string usage_daily_rollups(std::string_view name);
} // namespace brindle::database::schema::sql
