// The snapshot of one app that the screens show. It is loaded off the UI
// thread by the app-data worker and handed over whole; views only read it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_settings.h"
#include "core/enums.h"
#include "core/provider.h"
#include "services/subscription/records.h"
#include "error/errors.h"

namespace brindle::store {
class AppState;
}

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
    bool in_config = true;   // the app's live configuration holds it
    bool is_default = false; // Hermes, OpenClaw: the live configuration's default
    core::Provider provider; // the stored record
};

// The name shown for a row: its provider name, or for OpenClaw the id when blank.
std::string provider_display_name(core::AppType app, const ProviderRow& row);

enum class RouteState { NotRouted = 0, Routed = 1, NotSupported = 2 };

struct ProxySnapshot {
    bool enabled = false; // the global proxy switch
    bool running = false;
    bool routed = false; // the app is set to be taken over by the proxy
    std::string listen_address = "127.0.0.1";
    std::uint16_t listen_port = 0;
    std::string address; // the running proxy's address and port, for display
    std::uint64_t total_requests = 0;
    std::uint64_t uptime_seconds = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    bool failover = false; // automatic failover of this app
    bool managed = false;
    std::array<bool, 3> takeover{}; // claude, codex, gemini
    std::set<std::string> active_routes;
    std::optional<std::string> current_provider;
    std::optional<std::string> last_error;

    bool app_is_routed(core::AppType app) const;
    RouteState app_route_state(core::AppType app) const;
};

// The proxy's switch, run and the app's route, read from the database.
error::Result<ProxySnapshot> load_proxy_snapshot(core::AppType app);

// The state of one provider's quota query.
struct QuotaEntry {
    std::string signature; // the query it was made for
    bool querying = false;
    std::optional<std::int64_t> updated_ms; // time of the last result
    std::optional<services::subscription::ProviderUsageQuota> result;
    std::optional<std::string> error;
};

struct ProviderQuotaCache {
    std::map<std::string, QuotaEntry> entries;
    // A new query: an entry for the same query keeps its result and only
    // refreshes its time while still querying; any other entry is replaced.
    void upsert_request(const std::string& provider_id, const std::string& signature, std::int64_t now_ms);
    const QuotaEntry* get(const std::string& provider_id) const;
};

struct UiData {
    core::AppType app = core::AppType::Claude;
    std::vector<ProviderRow> providers;
    std::optional<std::string> current_id;
    ProxySnapshot proxy;
    // MCP servers and skills: all, and those switched on for this app.
    std::size_t mcp_total = 0, mcp_enabled = 0;
    std::size_t skills_total = 0, skills_enabled = 0;
    std::optional<core::WebDavSyncSettings> webdav_sync;
    ProviderQuotaCache quota_cache;
    std::uint64_t load_serial = 0;

    // Reads the app's providers and proxy state from the database.
    static error::Result<UiData> load(core::AppType app);
    // The same from an application state already open (read-only ones too:
    // it writes nothing).
    static error::Result<UiData> load_from(store::AppState& state, core::AppType app);
};

} // namespace brindle::cli::tui::data
