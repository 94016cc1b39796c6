// What the configuration, settings, local proxy and account pages do: the
// store's export, import, backups and checks, the proxy's address and
// failover, the OpenClaw folder, the visible apps and the managed accounts.
#include <algorithm>
#include <array>

#include <spdlog/spdlog.h>

#include "cli/base/i18n.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/config.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "config_dir/config.h"
#include "database/dao/catalog.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "services/codex_oauth/auth.h"
#include "services/codex_oauth/manager.h"
#include "failover/failover_policy.h"
#include "failover/proxy_settings.h"
#include "services/provider/sync.h"
#include "services/visible_apps/visible_apps.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "text/text.h"

namespace brindle::cli::tui::pages::config {

using base::i18n::tr;
using navigation::ToastLevel;
namespace fs = std::filesystem;

namespace {

// Backup, validation and reset all take the path from here, so they work on the same file. It is
// built anew on each call from the current configuration folder.
fs::path database_file() {
    return brindle::config_dir::get_app_config_dir() / "brindle.db";
}

// Every store change goes through a fresh state, dropped at the end.
error::Result<app_state::AppStatePtr> open_store() {
    return ::brindle::cli::startup::open_state();
}

// To be called after the store change has succeeded. A failure here is logged and not returned,
// because the import or restore itself is already done, and the caller goes on to its success
// toast.
void sync_live(app_state::AppState& state, const char* warning) {
    if (auto ok = services::provider::sync_current_to_live(state); !ok)
        spdlog::warn("[brindle_lib::cli::tui::runtime_actions::config] {}{}", warning,
                     cli::base::i18n::error_for_ui(ok.error()));
}

} // namespace

// The masking works on the JSON value before it is printed, so only the masked copy is turned into
// text and split into the lines of the view. The stored configuration is not changed.
error::Status show_full_config(navigation::App& app) {
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    // Every provider's keys are in the configuration: they are masked before it is shown.
    const json::Value shown = redact_json(json::to_value((*state)->config()));
    open_text_view(app, tr("Show Full Config", "查看完整配置"), split_lines(json::to_pretty_string(shown)));
    return {};
}

// Missing folders on the way to the target are created first: "a/b/out.sql" makes a/b. A bare name
// such as "out.sql" has no parent path and skips that step, since creating an empty path would be
// an error.
error::Status export_config(navigation::App& app, const std::string& path) {
    const fs::path target(path);
    if (target.has_parent_path()) {
        std::error_code ec;
        // The result is judged by the error code, not by the return value, which is also false
        // when the folder already exists.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(error::core_error_io(target.parent_path(), ec));
    }
    if (auto ok = services::backup::export_sql(target); !ok) return ok;
    app.push_toast(tr("Exported to ", "已导出到 ") + target.string(), ToastLevel::Success);
    return {};
}

// The file is looked for before the store is opened, so a mistyped path ends with a message naming
// it and touches nothing. On success the returned backup id decides the toast: an empty id gives
// the plain one, any other is shown to the user.
error::Status import_config(navigation::App& app, const std::string& path) {
    std::error_code ec;
    // With the error code overload a path that cannot be examined gives false as well, so it is
    // reported as not found instead of throwing.
    if (!fs::exists(path, ec))
        return std::unexpected(error::message_error(tr("Import file not found: ", "导入文件不存在: ") + path));
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    auto id = services::backup::import_sql(path, **state);
    if (!id) return std::unexpected(id.error());
    // Runs on the same state the import was given, and only once the import has succeeded, so the
    // live files are never written from a failed one.
    sync_live(**state, "配置导入后同步 live 配置失败: ");
    app.push_toast(id->empty() ? tr("Imported config.", "配置已导入。")
                               : tr("Imported (backup: ", "已导入（备份: ") + *id + tr(")", "）"),
                   ToastLevel::Success);
    return {};
}

// An empty id is a success with nothing to back up, told by an information toast; a real failure
// comes back as an error and leaves the page's data unmarked.
error::Status backup_config(navigation::App& app, const std::optional<std::string>& name) {
    auto id = services::backup::create_backup(database_file(), name);
    if (!id) return std::unexpected(id.error());
    // The restore picker lists the new backup.
    mark_stale(app);
    if (id->empty()) app.push_toast(tr("No config file to backup.", "没有可备份的配置文件。"), ToastLevel::Info);
    else app.push_toast(tr("Backup created: ", "备份已创建: ") + *id, ToastLevel::Success);
    return {};
}

// The returned id names the backup made before the restore, so the toast tells the user how to get
// back; it is empty when there was none. Live files are synced after the restore, from the same
// state.
error::Status restore_backup(navigation::App& app, const std::string& id) {
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    auto pre = services::backup::restore_backup(id, **state);
    if (!pre) return std::unexpected(pre.error());
    sync_live(**state, "备份恢复后同步 live 配置失败: ");
    app.push_toast(pre->empty() ? tr("Restored from backup.", "已从备份恢复。")
                                : tr("Restored (pre-backup: ", "已恢复（恢复前备份: ") + *pre + tr(")", "）"),
                   ToastLevel::Success);
    return {};
}

// Passes when the database opens and each list below can be read; the first failure is returned
// and no result view opens. A missing file is not an error here but a warning toast.
error::Status validate_config(navigation::App& app) {
    std::error_code ec;
    // Has to come before the database is opened: reset_config relies on the same init call to make
    // a new database, so running it first could turn a missing file into a fresh one that passes.
    if (!fs::exists(database_file(), ec)) {
        app.push_toast(tr("Config file does not exist.", "配置文件不存在。"), ToastLevel::Warning);
        return {};
    }
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    std::vector<std::string> lines{tr("✓ Configuration is valid JSON", "✓ 配置是有效的 JSON"), ""};
    // Only these three apps are counted, one line each; two Claude providers give "claude
    // providers:  2" in English.
    for (const char* a : {"claude", "codex", "gemini"}) {
        auto providers = database::dao::providers::get_all_providers(**db, a);
        if (!providers) return std::unexpected(providers.error());
        lines.push_back(std::string(a) + tr(" providers:  ", " 供应商:  ") + std::to_string(providers->size()));
    }
    auto servers = database::dao::mcp::get_all_mcp_servers(**db);
    if (!servers) return std::unexpected(servers.error());
    lines.push_back(tr("MCP servers:       ", "MCP 服务器:       ") + std::to_string(servers->size()));
    open_text_view(app, tr("Config Validation", "配置校验"), std::move(lines));
    app.push_toast(tr("Validation passed.", "校验通过。"), ToastLevel::Success);
    return {};
}

// The order protects the user's data: the backup comes first and its failure stops the reset
// before anything is removed. An empty id means there was nothing to back up, and the reset goes
// on. Once the file is removed, a failure to open the new database is returned with the old data
// left only in the backup.
error::Status reset_config(navigation::App& app) {
    const fs::path file = database_file();
    auto id = services::backup::create_backup(file, std::nullopt);
    if (!id) return std::unexpected(id.error());
    // The database file alone goes: SQLite does not replay a log of the old
    // file onto the fresh one, which takes its own.
    if (std::error_code ec; fs::exists(file, ec) && !fs::remove(file, ec) && ec)
        return std::unexpected(error::core_error_io(file, ec));
    {
        // Opened for its effect alone, to set up the new database. The inner block releases the
        // handle before the toast is shown.
        auto fresh = database::Database::init();
        if (!fresh) return std::unexpected(fresh.error());
    }
    app.push_toast(id->empty() ? tr("Config reset to defaults.", "配置已重置为默认值。")
                               : tr("Config reset (backup: ", "配置已重置（备份: ") + *id + tr(")", "）"),
                   ToastLevel::Success);
    return {};
}

bool is_loopback_address(const std::string& address) {
    return address == "localhost" || address.starts_with("127.") || address == "::1";
}

namespace {

// An unsigned decimal with at most one leading "+", no larger than `max`.
std::optional<unsigned> parse_bounded(std::string_view text, unsigned max) {
    // Only one sign is taken off: "+80" reads as 80, while "++80" keeps a plus and fails the digit
    // test. A lone "+" is left empty and fails too.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Testing after every digit keeps the number from overflowing however long the text is,
        // because v is at most max before it is multiplied again. With a max of 65535, "70000"
        // goes 7, 70, 700, 7000, 70000 and is refused at the last digit. Leading zeros are
        // allowed, so "007" gives 7.
        if (v > max) return std::nullopt;
    }
    return v;
}

} // namespace

std::optional<std::string> parse_listen_address(const std::string& text) {
    const std::string a = text::trimmed(text, " \t");
    if (a == "localhost" || a == "0.0.0.0") return a;
    std::string canonical;
    int parts = 0;
    for (std::size_t pos = 0;;) {
        const auto dot = a.find('.', pos);
        const auto part =
            parse_bounded(std::string_view(a).substr(pos, dot == std::string::npos ? a.npos : dot - pos), 255);
        if (!part) return std::nullopt;
        // The counter both decides the dot, left out before the first part only, and counts the
        // parts for the test after the loop.
        canonical += (parts++ ? "." : "") + std::to_string(*part);
        if (dot == std::string::npos) break;
        // After a trailing dot the position equals the length, which substr allows: the part is
        // then empty and the address is refused.
        pos = dot + 1;
    }
    // Too few and too many parts are both caught here: "10.1" ends with 2 and "1.2.3.4.5" with 5.
    if (parts != 4) return std::nullopt;
    return canonical;
}

// The upper limit is applied while parsing and the lower one here, so 1024 and 65535 pass while
// 1023 and 65536 do not. The cast cannot lose bits, as the value is at most 65535.
std::optional<std::uint16_t> parse_listen_port(const std::string& text) {
    const auto v = parse_bounded(text::trimmed(text, " \t"), 65535);
    if (!v || *v < 1024) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

// The answer runs the other way from the parser: none means the text is good, and a string is the
// message to show. It calls the parser itself, so the check and the saved value follow one rule.
std::optional<std::string> check_listen_address(const std::string& text) {
    if (parse_listen_address(text)) return std::nullopt;
    return tr("Invalid address. Enter a valid IPv4 address, localhost, or 0.0.0.0",
              "地址无效，请输入有效的 IPv4 地址、localhost 或 0.0.0.0");
}

std::optional<std::string> check_listen_port(const std::string& text) {
    if (parse_listen_port(text)) return std::nullopt;
    return tr("Invalid port. Enter a number between 1024 and 65535", "端口无效，请输入 1024-65535 之间的数字");
}

// Ends in one of three ways: an error, a refusal told by a toast with a success status, or a saved
// address. Only the address is filled in for the change; the port is left empty.
error::Status set_proxy_listen_address(navigation::App& app, const std::string& text) {
    const auto parsed = parse_listen_address(text);
    // Reading the message without a test is sound because check_listen_address parses the same
    // text again, and so must return one.
    if (!parsed) return std::unexpected(error::message_error(*check_listen_address(text)));
    const std::string& address = *parsed;
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    auto refused = failover::apply_listen_change(*(*state)->db, app.app_type, {.address = address, .port = {}});
    if (!refused) return std::unexpected(refused.error());
    // The page shows the stored settings again, saved or refused.
    mark_stale(app);
    if (*refused == failover::ListenRefusal::ProxyRunning) {
        app.push_toast(tr("The local proxy is running. Stop it before editing listen address.",
                          "本地代理正在运行。请先停止代理，再修改监听地址。"),
                       ToastLevel::Info);
        return {};
    }
    if (!is_loopback_address(address))
        app.push_toast(
            tr("Local proxy settings saved. Listening on " + address +
                   " beyond loopback: other machines can use the keys of your providers through the proxy.",
               "本地代理配置已保存。监听 " + address + " 超出本机回环：其他机器可通过代理使用你的供应商密钥。"),
            ToastLevel::Warning);
    else app.push_toast(tr("Local proxy settings saved.", "本地代理配置已保存。"), ToastLevel::Success);
    return {};
}

// Takes a number that is already parsed and checks no range itself, so text should go through
// parse_listen_port first. The address is left empty in the change.
error::Status set_proxy_listen_port(navigation::App& app, std::uint16_t port) {
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    auto refused = failover::apply_listen_change(*(*state)->db, app.app_type, {.address = {}, .port = port});
    if (!refused) return std::unexpected(refused.error());
    // Stands before the refusal test so that the page reads the settings again in both cases.
    mark_stale(app);
    if (*refused == failover::ListenRefusal::RouteActive) {
        app.push_toast(tr("This app is using the proxy. Stop this app's proxy route before editing listen port.",
                          "当前应用正在使用代理。请先停止当前应用的代理路由，再修改监听端口。"),
                       ToastLevel::Info);
        return {};
    }
    app.push_toast(tr("Local proxy settings saved.", "本地代理配置已保存。"), ToastLevel::Success);
    return {};
}

// The checks apply only to switching on; switching off works with an empty queue or a stopped
// proxy. The empty queue is reported first, so a user who lacks both sees that message before the
// one about the proxy.
error::Status set_auto_failover(navigation::App& app, bool on) {
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    auto& db = *(*state)->db;
    if (on) {
        auto readiness = failover::failover_enable_state(db, app.app_type);
        if (!readiness) return std::unexpected(readiness.error());
        if (readiness->queue_empty)
            return std::unexpected(error::message_error(base::i18n::texts::failover_queue_empty()));
        if (!readiness->proxy_running || !readiness->takeover_enabled)
            return std::unexpected(error::message_error(
                tr("Automatic failover requires proxy routing for this app. Enable proxy takeover for the app first.",
                   "故障转移需要当前应用走代理。请先开启代理并让当前应用接入代理。")));
    }
    if (auto ok = failover::set_auto_failover_enabled((*state)->db, app.app_type, on); !ok)
        return std::unexpected(error::message_error(ok.error()));
    app.push_toast(on ? tr("Automatic failover enabled.", "自动故障转移已开启。")
                      : tr("Automatic failover disabled.", "自动故障转移已关闭。"),
                   ToastLevel::Success);
    return {};
}

// An empty string counts like no value and clears the stored folder. The setting is saved before
// anything else, so the later steps can fail with it already in place: a failed sync becomes a
// warning toast, while a store that cannot be opened is returned as an error.
error::Status set_openclaw_config_dir(navigation::App& app, const std::optional<std::string>& dir) {
    auto next = device_settings::get_settings();
    next.openclaw_config_dir = dir && !dir->empty() ? dir : std::nullopt;
    if (auto ok = device_settings::update_settings(next); !ok) return ok;
    app.push_toast(tr("OpenClaw config directory saved.", "OpenClaw 配置目录已保存。"), ToastLevel::Success);
    // The call takes no folder as an argument, so it comes after the save that stores the new one.
    // A missing folder ends the work with success, with nothing written to it.
    if (!live_common::app_config_dir_exists(core::AppType::OpenClaw)) {
        app.push_toast(tr("The target OpenClaw directory is not initialized yet; the setting was saved but live sync "
                          "was skipped.",
                          "目标 OpenClaw 目录尚未初始化；已保存设置，但暂未同步 live 配置。"),
                       ToastLevel::Warning);
        return {};
    }
    auto state = open_store();
    if (!state) return std::unexpected(state.error());
    // Only OpenClaw's file follows the folder: the other tools' files stay as they are.
    if (auto ok = services::provider::sync_openclaw_providers_to_live(**state); !ok)
        app.push_toast(tr("OpenClaw config directory saved, but live sync failed: ",
                          "OpenClaw 配置目录已保存，但同步 live 配置失败: ") +
                           cli::base::i18n::error_for_ui(ok.error()),
                       ToastLevel::Warning);
    return {};
}

// The flags are indexed by AppType's number and also assigned by position below, so both orders
// must agree. switch_to may be null; it is written only when the current app was hidden and a next
// visible one was found, so the caller should preset it to tell that case apart.
error::Status save_visible_apps(navigation::App& app, const std::array<bool, 6>& flags, core::AppType* switch_to) {
    // Refuses an empty choice before anything is stored; the status is still success, and the
    // toast carries the reason.
    if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) {
        app.push_toast(tr("Keep at least one app visible.", "至少保留一个可见应用。"), ToastLevel::Warning);
        return {};
    }
    core::VisibleApps v;
    v.claude = flags[0];
    v.codex = flags[1];
    v.gemini = flags[2];
    v.opencode = flags[3];
    v.hermes = flags[4];
    v.openclaw = flags[5];
    if (auto ok = device_settings::replace_visible_apps(v); !ok) return ok;
    // Rebuilt only after the settings were stored, so a failed save leaves the App's list as it
    // was. The list follows the order of kAllApps.
    app.visible_apps.clear();
    for (core::AppType a : core::kAllApps)
        if (flags[static_cast<std::size_t>(a)]) app.visible_apps.push_back(a);
    if (!flags[static_cast<std::size_t>(app.app_type)] && switch_to) {
        if (auto next = device_settings::next_visible_app(v, app.app_type, device_settings::Direction::Forward))
            *switch_to = *next;
    }
    app.push_toast(tr("Visible apps saved.", "可见应用已保存。"), ToastLevel::Success);
    return {};
}

void refresh_managed_accounts(navigation::App& app) {
    work::accounts::request_status(app);
}

navigation::Action start_managed_login(navigation::App& app) {
    // The code shows as a sticky toast once the service gave one; the run
    // loop polls it on the accounts worker until it is done, expired or called off.
    work::accounts::send(app, {work::accounts::RequestKind::StartLogin, work::accounts::kCodexOAuth, {}});
    return {};
}

// The optional login is the only mark of a sign-in under way; cancel_sign_in empties it, and this
// then answers false.
bool sign_in_pending(const navigation::App& app) {
    return page_part<data::AccountsPageState>(app).chatgpt_login.has_value();
}

// Does nothing when no login is pending, so it can be called repeatedly. Without that test a stray
// call would clear the busy mark and drop a sticky toast that may belong to something else. Only
// the App's own state changes; no request is sent from here.
void cancel_sign_in(navigation::App& app) {
    if (!page_part<data::AccountsPageState>(app).chatgpt_login) return;
    page_part<data::AccountsPageState>(app).chatgpt_login.reset();
    page_part<data::AccountsPageState>(app).busy = false;
    app.drop_sticky_toast();
    app.push_toast(tr("ChatGPT login cancelled.", "ChatGPT 登录已取消。"), ToastLevel::Info);
}

// Both fields are set within one locked update, so the mode and the mark that the question is
// decided are written together, whichever mode was chosen.
error::Status set_visible_apps_mode(navigation::App& app, bool manual) {
    if (auto ok = device_settings::locked_update([&](core::AppSettings& s) {
            s.visible_apps_settings.mode = manual ? core::VisibleAppsMode::Manual : core::VisibleAppsMode::Auto;
            s.visible_apps_settings.auto_prompt_decided = true;
        });
        !ok)
        return ok;
    // Manual mode ends here: the apps shown now stay as they are, with no detection.
    if (manual) {
        app.push_toast(tr("Visible apps mode set to manual.", "可见应用模式已设为手动。"), ToastLevel::Success);
        return {};
    }
    // The mode is already stored as automatic by now, so a failure here is returned without
    // undoing it.
    auto applied = services::visible_apps::apply_visible_apps(services::visible_apps::detect_installed_apps());
    if (!applied) return std::unexpected(applied.error());
    for (const auto& change : applied->changes)
        app.push_toast(services::visible_apps::visible_apps_message(change), ToastLevel::Info);
    // Read back from the settings after detection was applied, instead of being worked out from
    // the changes. The array below must follow AppType's numbering, since it is indexed by it.
    const auto v = device_settings::get_visible_apps();
    const bool shown[] = {v.claude, v.codex, v.gemini, v.opencode, v.hermes, v.openclaw};
    app.visible_apps.clear();
    for (core::AppType a : core::kAllApps)
        if (shown[static_cast<int>(a)]) app.visible_apps.push_back(a);
    // Each change had its own toast above, so the general one is needed only when nothing changed;
    // either way the user gets an answer.
    if (applied->changes.empty())
        app.push_toast(tr("Visible apps mode set to auto.", "可见应用模式已设为自动。"), ToastLevel::Success);
    return {};
}

} // namespace brindle::cli::tui::pages::config
