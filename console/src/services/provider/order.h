// Copying a provider under a new free id, setting sort indices, and listing a
// tool's providers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/provider.h"
#include "app_state/app_state.h"

namespace brindle::services::provider {

struct ProviderSortUpdate {
    std::string id;
    json::usize sort_index = 0;
};

// The copy is stored only (never written into a live file) and sits right after
// its source in the sort order.
error::Result<core::Provider> duplicate_provider(app_state::AppState& state, core::AppType app, const std::string& id,
                                                 std::optional<core::Provider> edited);
error::Result<bool> update_sort_order(app_state::AppState& state, core::AppType app,
                                      const std::vector<ProviderSortUpdate>& updates);
error::Result<json::OrderedMap<core::Provider>> list_providers(const app_state::AppState& state, core::AppType app);

} // namespace brindle::services::provider
