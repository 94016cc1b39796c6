// What the pages remember between frames, one part for each page: its
// cursors, the requests whose answers it awaits, what it loaded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/base/local_env_check.h"
#include "cli/tui/data/openclaw_forms.h"
#include "cli/tui/terminal/text_edit.h"
#include "core/account_records.h"
#include "core/daily_memory_records.h"
#include "core/session_records.h"

namespace brindle::cli::tui::pages {
struct PageData; // cli/tui/pages/pages_data.h
}

namespace brindle::cli::tui::data {

struct PageLoadTicket; // cli/tui/data/usage_data.h
struct UsageAnswer;    // cli/tui/data/usage_figures.h

// A ChatGPT device sign-in waiting for the browser: the handle every poll
// sends, and when it expires and is polled next (in ticks of the App's clock).
struct ChatGptLogin {
    std::string provider;
    std::string device_auth_id;
    std::string user_code;
    long deadline_tick = 0;
    long interval_ticks = 1;
    long next_poll_tick = 0;
    bool polling = false; // a poll was sent and not answered yet
};

enum class UsageRangeKind { Today = 0, Last7Days = 1, Last30Days = 2, Custom = 3 };
enum class TrendMetric { Cost = 0, Tokens = 1, Requests = 2, Errors = 3 };

// The Sessions page: its lists, which requests of the sessions worker are
// running and the ids that tell their answers from older ones, the session
// marked and the one open, and the search of its messages.
struct SessionsState {
    std::optional<std::uint64_t> list_request, message_request;
    std::uint64_t list_counter = 0, message_counter = 0, deletion_counter = 0;
    std::vector<core::SessionMeta> sessions;
    std::optional<std::string> listed_app;
    bool list_loading = false, list_finished = false;
    std::optional<std::string> list_error;
    std::vector<core::SessionMessage> messages;
    std::optional<std::string> messages_key; // the session the messages (or the running request) belong to
    bool messages_loading = false, messages_finished = false;
    std::optional<std::string> message_error;
    std::set<std::uint64_t> deletions; // deletion requests still outstanding
    std::int64_t opened_at_ms = 0;

    std::size_t index = 0;    // the session marked in the list
    std::string open_session; // the key of the open session (provider:session:source)
    bool focus_messages = false;
    std::size_t message_selected = 0;
    // The search of the open session's messages, apart from the list filter;
    // while the filter bar is edited, whether the keys go to it.
    terminal::text_edit::TextInput message_search;
    bool message_search_editing = false;

    // A list request for `app`: another app's list is emptied first.
    std::uint64_t begin_list_request(const std::string& app);
    void fail_list_request(std::uint64_t id, std::string error);
    void clear_messages();
    std::uint64_t begin_message_request(const std::string& key);
    void fail_message_request(std::uint64_t id, const std::string& key, const std::string& open_key, std::string error);
    // Whether the id was outstanding (it no longer is).
    bool finish_deletion(std::uint64_t id);
};

// The usage loads asked for and not answered yet are known by (app, range,
// custom start, end).
struct UsageRequest {
    int app = 0;
    UsageRangeKind range = UsageRangeKind::Last7Days;
    std::int64_t start = 0, end = 0;
    auto operator<=>(const UsageRequest&) const = default;
};

// The provider list, which Home and the Providers page both show: one list
// with one cursor, so the row marked on one page is the row marked on the
// other; and a provider just added (by the provider form), whose row the
// cursor moves to when a snapshot holds it.
struct ProviderListState {
    std::size_t selected = 0;
    std::optional<std::string> select_id;
};

// The provider form: its one-time notices acknowledged (read from the
// settings at start, acknowledged from the form or its question), and its
// last model-list request (answers to older ones are dropped).
struct ProviderFormState {
    bool common_config_confirmed = false;
    bool usage_confirmed = false;
    std::uint64_t model_fetch_serial = 0;
};

// Home: the proxy traffic, the proxy's fade, the quota query and the local check.
struct HomeState {
    // Increases of the output (up) and input (down) token counters between
    // proxy snapshots, oldest first, at most 48 (`data::add_traffic_sample`).
    std::vector<std::uint64_t> wave_up, wave_down;
    std::optional<std::uint64_t> traffic_prev_up, traffic_prev_down;
    // The proxy's last seen running state and the tick it last came on.
    std::optional<bool> proxy_was_running;
    long proxy_on_tick = -1;
    // The automatic quota query of the current provider: what it was made for and when.
    std::string quota_signature;
    std::optional<long> quota_armed_tick;
    // The six tools' local check; running until its answer arrives.
    bool local_env_checking = false;
    std::vector<base::local_env_check::LocalToolStatus> local_env_results;
};

struct McpPageState {
    std::size_t index = 0;
};

struct PromptsPageState {
    std::size_t index = 0;
    // Apps whose existing prompt file was offered for import in this run.
    std::set<std::string> imports_offered;
};

// The Skills pages: the installed list, the discover results and the repositories.
struct SkillsPageState {
    std::size_t index = 0;
    std::size_t discover_index = 0;
    std::size_t repo_index = 0;
    std::string last_search;
};

// The Config page, with its Local Proxy panel's route switches asked for
// and the one whose answer is awaited.
struct ConfigPageState {
    std::size_t index = 0;
    int proxy_request = 0;
    std::optional<int> proxy_pending;
};

// The WebDAV page: the Jianguoyun account being set up, the requests asked
// for and the one whose answer is awaited (0: none; an older answer is dropped).
struct WebDavPageState {
    std::size_t index = 0;
    std::optional<std::string> jianguoyun_account;
    std::uint64_t request = 0;
    std::uint64_t pending = 0;
};

// The Settings page, with its update checks asked for and the one whose
// answer is awaited.
struct SettingsPageState {
    std::size_t index = 0;
    std::uint64_t update_request = 0;
    std::uint64_t update_pending = 0;
    // The running update download, written by its worker and read at every frame.
    struct DownloadGauge {
        std::atomic<std::uint64_t> downloaded{0};
        std::atomic<std::uint64_t> total{0}; // 0 while unknown
    };
    std::shared_ptr<DownloadGauge> update_download = std::make_shared<DownloadGauge>();
    // The release the last update check found, as the update worker keeps
    // it (written and read by its jobs only): what a download installs.
    std::shared_ptr<std::string> update_checked_tag = std::make_shared<std::string>();
};

struct ProxySettingsPageState {
    std::size_t index = 0;
};

// The Accounts page: the ChatGPT accounts, none until first read, read by
// the managed-accounts worker for the auth provider `source`; busy while a
// request runs; and the ChatGPT sign-in waiting for the browser, if any.
struct AccountsPageState {
    std::size_t index = 0;
    std::optional<core::AccountOverview> overview;
    std::string source;
    bool busy = false;
    std::optional<ChatGptLogin> chatgpt_login;
};

// The Usage, Usage Details and log detail pages: the range and metric shown,
// the selections, and the usage loads. The pages show the snapshot's usage
// part; its fixed ranges were read before a change of the data (`stale`,
// until a load after it brings them), and the custom range is to be read
// again (`custom_again`).
struct UsagePageState {
    UsageRangeKind range = UsageRangeKind::Last7Days;
    std::int64_t custom_start = 0, custom_end = 0;
    TrendMetric trend_metric = TrendMetric::Cost;
    int panel = 0; // Details: 0 model stats, 1 provider stats, 2 request logs
    // The row marked in the model or provider stats, and the one in the
    // request logs: each list keeps its own.
    std::size_t summary_index = 0;
    std::size_t log_index = 0;
    // The first row the log detail shows: its rows scroll where the page is
    // shorter than they are.
    std::size_t log_detail_top = 0;

    bool stale = false;
    bool custom_again = false;
    // The custom-range load running, which a newer one stops.
    std::shared_ptr<PageLoadTicket> loading;
    // The loads asked for and not answered yet.
    std::set<UsageRequest> in_flight;
    // The request whose answer is still wanted for each key (an app's fixed
    // ranges and prices are one key, range Today; a custom range its bounds).
    std::map<UsageRequest, std::uint64_t> pending;
    std::uint64_t counter = 0;
    // The answers that came in, for the loop to put into the snapshots.
    std::vector<std::shared_ptr<UsageAnswer>> answers;
    // The key whose load failed and why (the view says it; it is not asked
    // again until the data change).
    std::optional<std::pair<UsageRequest, std::string>> failure;
    // Whether a load of `asked` for the app is under way. The fixed ranges
    // count as one (any of them loading counts for all three); a custom
    // range only with the same start and end.
    bool is_range_loading(int app, UsageRangeKind asked, std::int64_t start, std::int64_t end) const;
};

// The Model Pricing page, which reads the usage loads' prices.
struct PricingPageState {
    std::size_t index = 0;
};

// The OpenClaw Workspace and Daily Memory pages.
struct WorkspacePageState {
    std::size_t index = 0;
    std::size_t daily_index = 0;
    // The daily-memory search (trimmed) and its results; kept across page
    // reloads, so a failed search or refresh leaves the results it had.
    std::string daily_query;
    std::vector<core::DailyMemorySearchResult> daily_results;
};

struct HermesMemoryPageState {
    std::size_t index = 0;
};

// The working copies of the Tool Permissions and Agents Config pages, made
// on the page's first key and dropped by the first frame of another page
// (mutable: frames see the App read-only). One holder for both pages, as
// that frame drops either.
struct OpenClawFormsState {
    mutable std::optional<openclaw::ToolsForm> tools;
    mutable std::optional<openclaw::AgentsForm> agents;
};

// The data of the page on screen (every page past Home that loads its own);
// reloaded when the page or the app changes and after an action changed what
// it shows. One place for every page, as only the page on screen has any.
struct LoadedPageState {
    std::shared_ptr<pages::PageData> data;
    int route = -1;
    int app = -1;
    bool stale = true;
    std::uint64_t generation = 0;
};

// What the pages remember between frames, each page's own apart: a page is
// handed its part and reads no other, and its part is filled by the one
// loader of that page. The App makes it with itself.
struct PageState {
    std::tuple<ProviderListState, ProviderFormState, HomeState, McpPageState, PromptsPageState, SkillsPageState,
               ConfigPageState, WebDavPageState, SettingsPageState, ProxySettingsPageState, AccountsPageState,
               UsagePageState, PricingPageState, SessionsState, WorkspacePageState, HermesMemoryPageState,
               OpenClawFormsState, LoadedPageState>
        parts;
};

} // namespace brindle::cli::tui::data
