// The data behind the configuration, settings, usage, sessions, OpenClaw and
// Hermes pages, read when a page opens and again after an action changed it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/tui/state/pages_state.h"
#include "core/enums.h"
#include "database/readers.h"
#include "hermes_config/hermes_config.h"
#include "openclaw_config/openclaw_config.h"
#include "services/backup/config_backup.h"
#include "services/openclaw_workspace/workspace.h"
#include "services/session_manager/session_manager.h"
#include "services/usage_stats/usage_stats.h"
#include "error/errors.h"

struct sqlite3;

namespace brindle::cli::tui::pages {

struct ProxySettingsData {
    std::string listen_address = "127.0.0.1";
    std::uint16_t listen_port = 15721; // the current app's port (its managed route)
    // The shared port: where `brindle proxy serve` listens unless told otherwise.
    std::uint16_t serve_port = 15721;
    bool enabled = false;    // the global proxy switch
    bool running = false;    // a proxy is serving
    bool app_routed = false; // the current app's traffic goes through it
    bool failover = false;   // the current app's automatic failover
};

struct UsageTotals {
    std::uint64_t requests = 0, successes = 0, total_tokens = 0, input_tokens = 0, output_tokens = 0,
                  cache_read_tokens = 0, cache_creation_tokens = 0;
    double cost_usd = 0;
    std::optional<std::uint64_t> avg_latency_ms;
    // total_tokens, else the sum of the four kinds.
    std::uint64_t tokens() const;
};

struct TrendBucket {
    std::string key, label;
    std::uint64_t requests = 0, tokens = 0, errors = 0;
    double cost_usd = 0;
};

struct UsageData {
    UsageRangeKind range = UsageRangeKind::Today;
    std::int64_t start = 0, end = 0;
    UsageTotals totals;
    std::vector<TrendBucket> trend;
    std::vector<database::readers::GroupUsage> providers, models;
    std::vector<database::readers::RequestLogRow> recent;
    std::int64_t row_count = 0;
};

struct PricingRow {
    database::readers::PriceListRow price;
    std::uint64_t requests = 0, tokens = 0;
    double cost_usd = 0;
    std::optional<std::int64_t> last_used_at;
};

struct PageData {
    ProxySettingsData proxy;
    std::filesystem::path config_file, config_dir;
    std::vector<services::backup::BackupEntry> backups;
    std::optional<UsageData> usage;
    std::vector<PricingRow> pricing;
    std::uint64_t unpriced_models = 0, unpriced_tokens = 0;
    double unpriced_cost_usd = 0;

    // OpenClaw workspace and daily memory.
    std::filesystem::path workspace_dir;
    std::vector<std::pair<std::string, bool>> workspace_files; // name, exists
    std::vector<::brindle::services::openclaw_workspace::DailyMemoryFileEntry> daily_files;

    // OpenClaw env section (key, value as JSON).
    std::vector<std::pair<std::string, json::Value>> openclaw_env;
    // The other OpenClaw sections; none when missing or when they did not parse.
    std::optional<std::string> openclaw_config_path;
    std::vector<openclaw_config::OpenClawWarning> openclaw_warnings;
    std::optional<core::OpenClawToolsConfig> openclaw_tools;
    std::optional<core::OpenClawAgentsDefaults> openclaw_agents;
    // The models the OpenClaw providers offer to agents.defaults.
    std::vector<openclaw::ModelChoice> model_choices;

    // Hermes memory.
    std::filesystem::path memory_dir;
    std::string memory_text, user_text;
    hermes_config::HermesMemorySettings memory_settings;
    std::string error; // why the page's data could not be read
};

// Local midnight of the day `days_back` days before today.
std::int64_t local_midnight(int days_back);
// The window of a range, in Unix seconds, both ends inclusive.
std::pair<std::int64_t, std::int64_t> range_window(UsageRangeKind range, std::int64_t custom_start,
                                                   std::int64_t custom_end, std::int64_t now);
// The empty buckets of a window: hours for today and windows of at most a day, else days.
std::vector<TrendBucket> empty_buckets(UsageRangeKind range, std::int64_t start, std::int64_t end);
std::string range_label(UsageRangeKind range, std::int64_t start, std::int64_t end);

error::Result<ProxySettingsData> load_proxy_settings(core::AppType app);

// One page load on a worker. It reads through a connection of its own, which
// `cancel` stops from any thread: the statement running is interrupted at
// once, and the progress check of the cancel flag stops any statement the
// load starts after it.
struct PageLoadTicket {
    void cancel();
    bool cancelled() const;
    // The load's connection: attached while it reads; false when already cancelled.
    bool attach(sqlite3* db);
    void detach();
    // True while the load reads through its connection.
    bool reading() const;

private:
    mutable std::mutex mu_;
    sqlite3* db_ = nullptr;
    std::atomic<bool> cancelled_{false};
};

// Stops every page load that holds a ticket and has the database open (or is
// opening it); the future is ready once none of them holds it any more. The
// terminal UI joins the release barrier with it, so the usage and pricing
// loads let go of the database before an import, restore or reset replaces it.
std::future<void> release_page_loads();

error::Result<UsageData> load_usage(core::AppType app, UsageRangeKind range, std::int64_t custom_start,
                                    std::int64_t custom_end, PageLoadTicket* ticket = nullptr);
struct PricingData {
    std::vector<PricingRow> rows;
    // Models used in the last 30 days that no price matched.
    std::uint64_t unpriced_models = 0, unpriced_tokens = 0;
    double unpriced_cost_usd = 0;
};
// How far the group's logged cost is from its cost recomputed with `price`
// (exact decimals; the cost multiplier applied; infinity when unreadable).
double cost_recompute_delta(const services::usage_stats::ModelPricing& price, core::AppType app,
                            const database::readers::ModelUsageRow& group);
error::Result<PricingData> load_pricing(core::AppType app, PageLoadTicket* ticket = nullptr);

} // namespace brindle::cli::tui::pages
