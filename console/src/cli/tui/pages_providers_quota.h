// The quota of a provider on the provider pages: `r` asks for it off the UI
// thread, the answer lands in the quota entries of the entity data and the
// provider list and detail page show it as one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/tui/app.h"
#include "cli/tui/entity_data.h"

namespace brindle::cli::tui::provider_quota_ui {

// The entry key of a provider of an app.
std::string entry_key(AppType app, const std::string& provider_id);

// `r` on a provider: queries its quota when it has a way to, else says it has none.
app::Action refresh_quota(app::App& app, const Provider& provider);

// The one-line status of the provider's last quota query; none when there is
// nothing to show. `now_ms` is the clock the elapsed time is measured against.
std::optional<std::string> quota_line(const app::QuotaEntry& entry, std::int64_t now_ms);
std::optional<std::string> quota_line(const app::App& app, const std::string& provider_id);

// Registers the quota action.
void register_all();

} // namespace brindle::cli::tui::provider_quota_ui
