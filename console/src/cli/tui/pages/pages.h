// The configuration, settings, usage, sessions, OpenClaw and Hermes pages:
// which routes they draw, their key maps and the actions those keys run.
// Actions run on the UI thread and report through toasts and overlays; an
// action that changed the app's providers asks the run loop for a reload.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "core/app_settings.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/data/data.h"
#include "cli/tui/pages/pages_data.h"
#include "cli/tui/work/data_workers.h"
#include "cli/tui/frame/pages_shared.h"

namespace brindle::cli::tui::pages {

// The pages draw with the frame's helpers (cli/tui/frame/pages_shared.h).
using frame::app_column_widths, frame::common_snippet_title, frame::counted, frame::draw_centered_lines,
    frame::draw_key_hints, frame::draw_placeholder, frame::draw_summary_box, frame::draw_table, frame::first_line,
    frame::fit, frame::fit_hints, frame::fit_middle, frame::fit_path, frame::fit_words, frame::format_local_time,
    frame::Hint, frame::installed_counts_by_app, frame::is_sensitive_key, frame::local_datetime, frame::masked_key,
    frame::page_block, frame::placeholder_height, frame::question_text, frame::redact_all, frame::redact_json,
    frame::split_lines, frame::Table, frame::Theme, frame::wrap_words;

// ---- Shared by the pages ----

// The data of the page on screen, or an empty one before the first load.
const PageData& page_data(const navigation::App& app);
// Shows a failed action as an Error toast and marks the page's data stale;
// with `reload` the run loop reloads the app's snapshot too.
navigation::Action report(navigation::App& app, const error::Status& status, bool reload = false);
void open_text_view(navigation::App& app, std::string title, std::vector<std::string> lines);
// Opens a folder in the desktop's file manager (xdg-open, no shell) unless
// BRINDLE_TEST_DISABLE_OPEN is set; the failure text, or none.
std::optional<std::string> open_folder(const std::filesystem::path& dir);

// The text-input dialogs, confirmations, pickers and the editor these pages open.
namespace text_kind {
enum : int {
    ExportPath = 0,
    ImportPath = 1,
    BackupName = 2,
    ProxyAddress = 3,
    ProxyPort = 4,
    OpenClawDir = 5,
    DailyMemoryName = 9,
    UsageRange = 12,
    JianguoyunAccount = 14,
    JianguoyunPassword = 15
};
}
using confirm_kind = navigation::ConfirmAction;
enum class EditorTarget {
    WebDavSettings,
    OpenClawEnv,
    OpenClawWorkspaceFile,
    OpenClawDailyMemory,
    HermesMemoryAgent,
    HermesMemoryUser
};

navigation::Action ask_text(navigation::App& app, int kind, std::string title, std::string prompt, std::string initial,
                            bool masked = false);
// The question for a new daily memory file's name, holding `initial`.
navigation::Action ask_daily_memory_name(navigation::App& app, std::string initial);
navigation::Action confirm(navigation::App& app, navigation::ConfirmAction kind, std::string title, std::string message,
                           std::vector<std::string> args, bool flag = false);
navigation::Action pick_backup(navigation::App& app, const std::vector<services::backup::BackupEntry>& backups);
navigation::Action pick_visible_apps(navigation::App& app);
navigation::Action open_account_actions(navigation::App& app, const std::string& account_id);
void open_editor(navigation::App& app, std::string title, std::string text, EditorTarget target, std::string name);
navigation::Action open_common_snippet(navigation::App& app);
navigation::Action open_webdav_editor(navigation::App& app);
// 1 check connection, 2 upload, 3 download, 4 migrate V1 data; runs off the UI thread.
// The quick setup (request 5) carries the Jianguoyun account and app password.
navigation::Action webdav_request(navigation::ActionContext& c, int request, std::string account = {},
                                  std::string password = {});
navigation::Action check_for_updates(navigation::App& app);
navigation::Action start_update_download(navigation::App& app);
// Esc on "Checking for Updates": the answer that still comes is dropped.
void cancel_update_check(navigation::App& app);
struct UpdateProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
// What the running update download has fetched so far.
UpdateProgress update_progress(const navigation::App& app);
navigation::Action pricing_row_action(navigation::App& app, const data::UiData& data, const std::string& model_id,
                                      bool remove);

// The placeholder the WebDAV settings editor shows for a stored password.
inline constexpr const char* kStoredPasswordPlaceholder = "<stored password unchanged>";
// Keeps the stored password when the edited settings carry the placeholder.
void keep_stored_password(core::WebDavSyncSettings& edited, const std::optional<core::WebDavSyncSettings>& stored);

// Registers the pages' views, keys, dialogs' submits and actions.
void add_to(navigation::ModuleTable& t);
// The actions of the pages' keys that reach a service: WebDAV, the OpenClaw
// and Hermes files, sessions, the custom usage range, the local proxy switch.
void add_page_actions_to(navigation::ModuleTable& t);
// The "Local Proxy" panel is a text view whose flag lets T switch the current
// app's route; none for every other key, which stays the text view's.
std::optional<navigation::Action> proxy_panel_keys(navigation::App& app, const terminal::KeyEvent& key);

bool owns(navigation::RouteKind route);
// Loads the data of the page on screen when it is missing or stale; on the
// usage and pricing pages, asks for the usage the snapshot lacks.
void prepare(navigation::App& app, const data::UiData& data);
void mark_stale(navigation::App& app);
// The snapshot shown was loaded whole (its usage part too) after the last change.
void usage_reloaded(navigation::App& app);
// Asks the usage/pricing worker for the current app's fixed ranges and prices
// (and the custom range when the page shows one): a switch to an app does.
void request_app_usage(navigation::App& app);
// Puts the usage answers that came in into the snapshot shown and into the
// kept one of their app; an answer to a request no longer wanted is dropped.
void take_usage_answers(navigation::App& app, data::UiData& current,
                        work::workers::DataRefreshState* refresh = nullptr);
// Waits for the usage loads running and takes their answers (tests, benchmarks).
void wait_page_load(navigation::App& app, data::UiData& data);
navigation::Action handle_key(navigation::App& app, const data::UiData& data, const terminal::KeyEvent& key);
void draw(terminal::Buffer& b, const navigation::App& app, const data::UiData& data, terminal::Rect area);

// ---- Configuration, WebDAV, settings, local proxy, managed accounts ----
namespace config {
enum class ConfigItem {
    ShowConfigPath = 0,
    ShowFullConfig,
    ExportConfig,
    ImportConfig,
    BackupConfig,
    RestoreConfig,
    ValidateConfig,
    CommonConfigSnippet,
    LocalProxy,
    WorkspaceFiles,
    EnvVariables,
    ToolPermissions,
    AgentsConfig,
    WebDavSync,
    ResetConfig
};
std::string config_item_title(ConfigItem item);
std::vector<ConfigItem> filtered_config_items(const navigation::App& app);
std::vector<std::string> webdav_labels();
std::vector<std::pair<std::string, std::string>> settings_rows(const navigation::App& app, const PageData& d);
std::vector<std::pair<std::string, std::string>> proxy_settings_rows(const PageData& d);

navigation::Action handle_config_key(navigation::App& app, const terminal::KeyEvent& key);
navigation::Action handle_webdav_key(navigation::App& app, const terminal::KeyEvent& key);
// The first question of the Jianguoyun quick setup: the account.
navigation::Action ask_jianguoyun_account(navigation::App& app);
navigation::Action handle_settings_key(navigation::App& app, const terminal::KeyEvent& key);
navigation::Action handle_proxy_key(navigation::App& app, const data::UiData& data, const terminal::KeyEvent& key);
navigation::Action handle_accounts_key(navigation::App& app, const terminal::KeyEvent& key);
void render_config(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);
void render_webdav(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);
void render_settings(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);
void render_proxy_settings(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);
void render_accounts(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);

// The actions; each reports through the App and returns the error to show.
error::Status show_full_config(navigation::App& app);
error::Status export_config(navigation::App& app, const std::string& path);
error::Status import_config(navigation::App& app, const std::string& path);
error::Status backup_config(navigation::App& app, const std::optional<std::string>& name);
error::Status restore_backup(navigation::App& app, const std::string& id);
error::Status validate_config(navigation::App& app);
error::Status reset_config(navigation::App& app);
error::Status set_proxy_listen_address(navigation::App& app, const std::string& address);
error::Status set_proxy_listen_port(navigation::App& app, std::uint16_t port);
error::Status set_auto_failover(navigation::App& app, bool on);
error::Status set_openclaw_config_dir(navigation::App& app, const std::optional<std::string>& dir);
error::Status save_visible_apps(navigation::App& app, const std::array<bool, 6>& flags, core::AppType* switch_to);
error::Status set_visible_apps_mode(navigation::App& app, bool manual);
// Asks the managed-accounts worker for the ChatGPT accounts.
void refresh_managed_accounts(navigation::App& app);
navigation::Action start_managed_login(navigation::App& app);
// A device sign-in waits for the browser (the page state's `chatgpt_login`); calling
// it off drops it, and the answer of a poll still running is then ignored.
bool sign_in_pending(const navigation::App& app);
void cancel_sign_in(navigation::App& app);
// Checked input of the text dialogs: an error text, or nothing when valid.
// An address is localhost, 0.0.0.0 or four decimals 0-255 (each may carry one
// leading "+", dropped from the address returned); a port 1024-65535 (one
// leading "+" allowed).
std::optional<std::string> parse_listen_address(const std::string& text);
std::optional<std::uint16_t> parse_listen_port(const std::string& text);
std::optional<std::string> check_listen_address(const std::string& text);
std::optional<std::string> check_listen_port(const std::string& text);
bool is_loopback_address(const std::string& address);

// The local proxy as the "Local Proxy" panel sees it for one app.
struct ProxyPanelState {
    bool enabled = false;  // the global switch
    bool running = false;  // a proxy recorded by any process answers
    bool managed = false;  // it is a managed session that apps may join
    bool takeover = false; // the app is set to be routed (its live files taken over)
    std::string listen_address = "127.0.0.1";
    std::uint16_t listen_port = 15721;
    std::string address; // where it is reached: the running proxy's, else the configured one
    std::uint16_t port = 0;
    std::set<std::string> active_routes; // app ids the running proxy serves
};
error::Result<ProxyPanelState> read_proxy_panel_state(core::AppType app);
// 0 not routed, 1 routed, 2 not supported (apps other than Claude, Codex, Gemini).
int proxy_route_state(core::AppType app, const ProxyPanelState& s);
// Whether T may switch the route: supported, and no foreign proxy is in the way.
bool proxy_toggle_allowed(core::AppType app, const ProxyPanelState& s);
// What the panel says in place of a background start: run `brindle proxy
// serve --takeover <app>` in another terminal.
std::string foreground_proxy_hint(core::AppType app);
// A managed-route failure as the user sees it: the refusal of background
// sessions becomes the foreground road in the UI's language; other failures
// stay as they are.
std::string managed_route_failure(const std::string& failure, core::AppType app);
std::vector<std::string> proxy_panel_lines(core::AppType app, const std::string& provider, const ProxyPanelState& s,
                                           bool with_settings);
// Opens the panel as a text view whose flag allows T.
error::Status open_proxy_panel(navigation::App& app, const data::UiData& data, bool with_settings);
// The route switch T asks for, or none when T is not allowed now.
std::optional<navigation::Action> proxy_toggle_action(core::AppType app);
// Switches the app's managed route off the UI thread behind "Starting proxy" /
// "Stopping proxy"; only the answer to the newest request is applied. Its
// success names the app's route, or the local proxy for the settings switch.
enum class ProxyToggleWords { AppRoute, LocalProxy };
void request_proxy_toggle(navigation::App& app, core::AppType target, bool enabled,
                          ProxyToggleWords words = ProxyToggleWords::AppRoute);
} // namespace config

// ---- Usage statistics, details, log detail, pricing ----
namespace usage {
// One number written with a printf format (`f` takes one double).
std::string fmt(const char* f, double v);
std::string format_cost(double usd);
std::string format_tokens(std::uint64_t n);
std::string format_latency(std::optional<std::uint64_t> ms);
std::string format_optional_percent(std::optional<double> v);
std::string sparkline_text(const std::vector<double>& values);
navigation::Action handle_usage_key(navigation::App& app, const data::UiData& data, const terminal::KeyEvent& key);
// The usage figures the page shows (the snapshot's, of the range chosen;
// none before they were loaded), the length of the selected details section,
// and the pricing rows the filter lets through.
const data::UsageData* usage_of(const navigation::App& app, const data::UiData& data);
std::size_t section_len(const navigation::App& app, const data::UiData& data);
std::size_t section_len(int section, const data::UsageData* u);
// What is known of `range` for the app shown (none before its first load).
const data::UsageData* usage_known(const navigation::App& app, const data::UiData& data, data::UsageRangeKind range);
// Why the figures of the view shown could not be loaded; none when they
// were (or are loading), empty when they could not be asked for.
const std::string* load_error(const navigation::App& app);
std::vector<std::size_t> filtered_pricing(const navigation::App& app, const data::UiData& data);
navigation::Action handle_details_key(navigation::App& app, const data::UiData& data, const terminal::KeyEvent& key);
navigation::Action handle_pricing_key(navigation::App& app, const data::UiData& data, const terminal::KeyEvent& key);
void render_usage(terminal::Buffer& b, const navigation::App& app, const data::UiData& data, terminal::Rect r,
                  const Theme& t);
void render_details(terminal::Buffer& b, const navigation::App& app, const data::UiData& data, terminal::Rect r,
                    const Theme& t);
void render_log_detail(terminal::Buffer& b, const navigation::App& app, const data::UiData& data, terminal::Rect r,
                       const Theme& t);
// The log detail's last first row on the App's terminal (0 when its rows fit).
std::size_t log_detail_last_top(const navigation::App& app, const data::UiData& data);
void render_pricing(terminal::Buffer& b, const navigation::App& app, const data::UiData& data, terminal::Rect r,
                    const Theme& t);
// Reads a custom range typed as two "YYYY-MM-DD" dates: the Unix times of the
// start day's local midnight and of the end day's 23:59:59, or the error text.
std::expected<std::pair<std::int64_t, std::int64_t>, std::string> parse_custom_range(const std::string& text);
// Shows usage of the range; the page asks the worker for it (again, even
// for the range shown).
void set_custom_range(navigation::App& app, std::int64_t start, std::int64_t end);
} // namespace usage

// ---- Sessions ----
namespace sessions {
// What the sessions worker is asked: the list of an app's sessions, the
// messages of one, or deleting one; `id` tells the answer from older ones.
struct Request {
    enum class Kind { List, Messages, Delete };
    Kind kind = Kind::List;
    std::string app_id; // List
    std::string key, provider_id, session_id, source_path;
    std::uint64_t id = 0;
};
struct Response {
    Request request;
    std::optional<std::string> error;
    std::vector<services::session_manager::SessionMeta> sessions;
    std::vector<services::session_manager::SessionMessage> messages;
};
// The worker's work for one request (it runs on the "brindle-sessions" thread).
Response carry_out(const Request& r);
// A list or message request queued right behind another of its kind makes the
// older one pointless.
bool superseded(const Request& older, const Request& newer);
// Applies an answer; answers to replaced requests change nothing.
void apply(navigation::App& app, Response answer);
// Whether a message stays under the search `needle` (lower-cased): a role's
// name lists that role's messages; any other text is looked for in the role,
// its label, the content and the message's local date.
bool message_matches(std::string_view needle, const services::session_manager::SessionMessage& m);
// The terminal a session is resumed in, from the `preferredTerminal` setting:
// "terminal" when unset or blank, "iterm" for iterm2, else the name trimmed.
std::string resume_terminal_name(const std::optional<std::string>& preferred);
// provider id, session id and source path joined by ":".
std::string session_key(const services::session_manager::SessionMeta& s);
// Asks for the list while the page is shown and the current app's list is
// neither loaded nor loading; `send` is the worker's, none without one.
using Sender = std::function<bool(Request)>;
void ensure_loaded(navigation::App& app, const Sender& send);
// The list again (r), the messages of a session (Enter), a deletion (d, confirmed).
error::Status scan(navigation::App& app, const Sender& send);
error::Status load_messages(navigation::App& app, const Sender& send, const std::vector<std::string>& args);
error::Status delete_session(navigation::App& app, const Sender& send, const std::vector<std::string>& args);
std::vector<std::size_t> visible_sessions(const navigation::App& app);
// After the message search changed: the selected message stays when the
// search still shows it, else the first one shown is selected.
void keep_message_selection(navigation::App& app);
navigation::Action handle_key(navigation::App& app, const terminal::KeyEvent& key);
// Left and Right between the list and the messages; none when the focus
// leaves the page's panes (Left from the list goes to the menu).
std::optional<navigation::Action> handle_sideways(navigation::App& app, const terminal::KeyEvent& key);
void render(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);
} // namespace sessions

// ---- OpenClaw workspace and daily memory, Hermes memory ----
namespace openclaw {
void render_workspace(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);
void render_daily(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);
void render_hermes(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);
// The Env Variables, Tool Permissions and Agents Config pages: their frame,
// health findings and body.
void render_section(terminal::Buffer& b, const navigation::App& app, terminal::Rect r, const Theme& t);
navigation::Action handle_env_key(navigation::App& app, const terminal::KeyEvent& key);
navigation::Action handle_tools_key(navigation::App& app, const terminal::KeyEvent& key);
navigation::Action handle_agents_key(navigation::App& app, const terminal::KeyEvent& key);
// The write-back of the working copies: a save request, or a refusal toast.
navigation::Action save_tools(navigation::App& app);
navigation::Action save_agents_guarded(navigation::App& app);
// The pickers, text questions and editor saves of the two forms.
void add_forms_to(navigation::ModuleTable& t);
// Height of two stacked panels sharing `available` rows (the one with the
// cursor given priority), and the rows of a panel kept in view.
std::pair<int, int> split_panel_heights(int available, int first, int second, bool second_priority);
std::pair<std::size_t, std::size_t> visible_row_range(const std::vector<int>& heights, int panel,
                                                      std::optional<std::size_t> selected);
// Writes the edited env map (a JSON object) into openclaw.json.
error::Status save_env(navigation::App& app, const std::string& text);
navigation::Action handle_workspace_key(navigation::App& app, const terminal::KeyEvent& key);
navigation::Action handle_daily_key(navigation::App& app, const terminal::KeyEvent& key);
navigation::Action handle_hermes_key(navigation::App& app, const terminal::KeyEvent& key);
error::Status open_workspace_file(navigation::App& app, const std::string& name);
error::Status open_daily_memory(navigation::App& app, const std::string& name);
// Deletes a daily memory file, then the data and the search are read again
// (refresh_workspace_state).
error::Status delete_daily_memory(navigation::ActionContext& ctx, const std::string& name);
error::Status edit_hermes_memory(navigation::App& app, hermes_config::HermesMemoryKind kind);
// Turns a Hermes memory on or off, then the current app's data are read again
// (a failed read is returned).
error::Status toggle_hermes_memory(navigation::ActionContext& ctx, hermes_config::HermesMemoryKind kind, bool enabled);
// Runs the daily-memory search for `query` (trimmed; blank ends the search).
// A failure keeps the results shown before.
error::Status search_daily_memory(navigation::App& app, const std::string& query);
// Runs the stored search again after the files changed; the selection stays
// within the results. Its error is the search's own text.
error::Status refresh_daily_memory_search(navigation::App& app);
// After a workspace or daily memory file changed: the current app's data are
// loaded again at once, then the daily memory search; the first failure is
// returned.
error::Status refresh_workspace_state(navigation::ActionContext& ctx);
// The current app's data loaded again at once, into the context.
error::Status reload_current_data(navigation::ActionContext& ctx);
// Open a folder in the desktop's file manager; a failure is a toast. `sub` is
// "" for the workspace, "memory" for the daily memory.
error::Status open_workspace_directory(navigation::App& app, const std::string& sub);
// Opens the Hermes memory folder (made first); the data are read again
// whether or not a file manager could show it.
error::Status open_hermes_directory(navigation::ActionContext& ctx);
} // namespace openclaw

} // namespace brindle::cli::tui::pages
