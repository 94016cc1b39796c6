// The snapshot of one app that the screens show. It is loaded off the UI
// thread by the app-data worker and handed over whole; views only read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "settings/errors.h"

namespace brindle::cli::tui::data {

struct ProviderRow {
    std::string id;
    std::string name;
    std::string base_url;
    std::string api_key; // shown masked only
    std::string website;
    std::string notes;
    std::string category;
    bool is_current = false;
};

struct ProxySnapshot {
    bool enabled = false; // the global proxy switch
    bool running = false;
    bool routed = false; // the app's traffic goes through the proxy
    std::string address;
    std::uint64_t total_requests = 0;
    std::optional<std::string> current_provider;
};

// The proxy's switch, run and the app's route, read from the database.
error::Result<ProxySnapshot> load_proxy_snapshot(AppType app);

struct UiData {
    AppType app = AppType::Claude;
    std::vector<ProviderRow> providers;
    std::optional<std::string> current_id;
    ProxySnapshot proxy;

    // Reads the app's providers and proxy state from the database.
    static error::Result<UiData> load(AppType app);
};

} // namespace brindle::cli::tui::data
