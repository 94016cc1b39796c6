// Plugs the pages into the terminal UI: their views and keys, the submits of
// the text questions they ask, their pickers, the actions their keys and
// confirmations request, and the editor saves of the files they open.
#include <fstream>

#include "claude_plugin/claude_plugin.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "cli/tui/pages/worker_lanes.h"
#include "json/reader.h"
#include "json/record.h"
#include "device_settings/claude_paths.h"
#include "device_settings/settings.h"
#include "text/text.h"
#include "cli/tui/pages/config.h"
#include "cli/tui/pages/openclaw.h"

namespace brindle::cli::tui::navigation {
// The visible apps' answers put the picker back on the user's row.
template <>
struct OverlayPart<Overlay::Kind::VisibleAppsPicker> : OverlayReach<Overlay::Kind::VisibleAppsPicker> {};
} // namespace brindle::cli::tui::navigation

namespace brindle::cli::tui::pages {

using navigation::ActionContext;
using navigation::ModuleTable;

using terminal::Buffer, terminal::KeyCode, terminal::KeyEvent, terminal::Rect;

using base::i18n::tr;
using navigation::ActionKind, navigation::RouteKind, navigation::ToastLevel;
namespace ws = ::brindle::services::openclaw_workspace;

namespace {

using text::trimmed;

// The sessions worker of the run loop; none outside it.
sessions::Sender sessions_sender(ActionContext& c) {
    return c.lanes ? c.lanes->sessions_sender() : sessions::Sender{};
}

std::string arg(const navigation::Action& a, std::size_t i) {
    return i < a.args.size() ? a.args[i] : std::string();
}

// An action run on the UI thread against the App alone.
void on(ModuleTable& t, ActionKind kind, std::function<error::Status(ActionContext&, navigation::Action&)> handler) {
    t.action(kind, std::move(handler));
}

// ---- Visible apps picker: six check boxes ----

std::optional<navigation::Action> visible_apps_keys(navigation::App& app, navigation::Overlay& own, const data::UiData&,
                                                    const KeyEvent& key) {
    auto& o = own;
    std::size_t row = std::min<std::size_t>(o.row(), 5);
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min<std::size_t>(row + 1, 5);
    else if (key.is_char(' ')) {
        if (device_settings::get_visible_apps_settings().mode == core::VisibleAppsMode::Manual) {
            o.apps[row] = !o.apps[row];
            return navigation::Action{};
        }
        // In automatic mode the apps shown follow what is installed, so a
        // change by hand first asks to switch to manual mode.
        auto flags = o.apps;
        flags[row] = !flags[row];
        // The question carries the changed ticks and the row.
        auto& asked = app.open_confirm(
            navigation::ConfirmAction::VisibleAppsManual, tr("Switch to Manual Mode", "切换到手动模式"),
            tr("Visible apps cannot be changed directly in auto mode. Switch to manual mode and apply "
               "this change?",
               "自动模式下不可直接调整可见应用。切换到手动模式并应用这次更改？"));
        asked.apps = flags;
        asked.selected = row;
    } else if (key.code == KeyCode::Esc) app.close_overlay();
    else if (key.code == KeyCode::Enter) {
        const auto flags = o.apps;
        if (std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) {
            app.push_toast(tr("Keep at least one app visible.", "至少保留一个可见应用。"), ToastLevel::Warning);
            return navigation::Action{};
        }
        app.close_overlay();
        const auto v = device_settings::get_visible_apps();
        if (flags == std::array<bool, 6>{v.claude, v.codex, v.gemini, v.opencode, v.hermes, v.openclaw})
            return navigation::Action{};
        navigation::Action a = make_action(ActionKind::SaveVisibleApps);
        a.apps = flags;
        return a;
    }
    return navigation::Action{};
}

void visible_apps_view(Buffer& b, const navigation::App& app, const data::UiData&) {
    frame::dialogs::draw_app_toggles(b, app, core::kAllApps.size());
}

// ---- Editor saves ----

error::Status save_workspace(ActionContext& ctx, const frame::editor::EditorSubmit& s, const std::string& text) {
    if (auto ok = ws::write_workspace_file(s.id, text); !ok)
        return std::unexpected(error::message_error(tr("Failed to save workspace file ", "保存 Workspace 文件失败 ") +
                                                    s.id + ": " + ok.error()));
    ctx.app.push_toast(tr("Saved workspace file: ", "已保存 Workspace 文件: ") + s.id, ToastLevel::Success);
    if (auto ok = openclaw::refresh_workspace_state(ctx); !ok)
        return std::unexpected(
            error::message_error(tr("Failed to refresh workspace state: ", "刷新 Workspace 状态失败: ") +
                                 cli::base::i18n::error_for_ui(ok.error())));
    return {};
}

error::Status save_daily(ActionContext& ctx, const frame::editor::EditorSubmit& s, const std::string& text) {
    if (auto ok = ws::write_daily_memory_file(s.id, text); !ok)
        return std::unexpected(error::message_error(tr("Failed to save daily memory ", "保存 Daily Memory 失败 ") +
                                                    s.id + ": " + ok.error()));
    ctx.app.push_toast(tr("Saved daily memory: ", "已保存 Daily Memory: ") + s.id, ToastLevel::Success);
    if (auto ok = openclaw::refresh_workspace_state(ctx); !ok)
        return std::unexpected(
            error::message_error(tr("Failed to refresh daily memory list: ", "刷新 Daily Memory 列表失败: ") +
                                 cli::base::i18n::error_for_ui(ok.error())));
    return {};
}

error::Status save_hermes(ActionContext& ctx, const frame::editor::EditorSubmit& s, const std::string& text) {
    const auto kind = s.memory == 1 ? hermes_config::HermesMemoryKind::User : hermes_config::HermesMemoryKind::Memory;
    if (auto ok = hermes_config::write_memory_file(kind, text); !ok) return ok;
    ctx.app.push_toast(tr("Saved ", "已保存 ") +
                           (s.memory == 1 ? tr("User Memory", "用户记忆") : tr("Agent Memory", "Agent 记忆")),
                       ToastLevel::Success);
    mark_stale(ctx.app);
    return {};
}

error::Status save_webdav(ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text) {
    // An emptied editor clears the settings.
    if (::brindle::text::trimmed(text, " \t\r\n").empty()) {
        if (auto ok = device_settings::set_webdav_sync_settings(std::nullopt); !ok) return ok;
        ctx.app.push_toast(tr("WebDAV sync settings cleared.", "WebDAV 同步设置已清空。"), ToastLevel::Success);
        mark_stale(ctx.app);
        return {};
    }
    auto v = json::parse(text);
    if (!v) return std::unexpected(frame::editor::invalid_json(v.error().message));
    auto edited = json::from_value<core::WebDavSyncSettings>(*v);
    if (!edited) return std::unexpected(frame::editor::invalid_json(edited.error().message));
    keep_stored_password(*edited, device_settings::get_webdav_sync_settings());
    if (auto ok = device_settings::set_webdav_sync_settings(*edited); !ok) return ok;
    ctx.app.push_toast(tr("WebDAV sync settings saved.", "WebDAV 同步设置已保存。"), ToastLevel::Success);
    mark_stale(ctx.app);
    return {};
}

} // namespace

navigation::Action ask_daily_memory_name(navigation::App& app, std::string initial) {
    return ask_text(app, text_kind::DailyMemoryName, tr("Create Daily Memory", "新建 Daily Memory"),
                    tr("Enter a filename (YYYY-MM-DD.md):", "输入文件名（YYYY-MM-DD.md）："), std::move(initial));
}

std::optional<navigation::Action> proxy_panel_keys(navigation::App& app, const KeyEvent& key) {
    if (!app.overlay().flag || !(key.is_char('t') || key.is_char('T'))) return std::nullopt;
    if (auto a = config::proxy_toggle_action(app.app_type)) return *a;
    return navigation::Action{};
}

namespace {

void add_pages_to(ModuleTable& t) {
    // Pages: views and keys.
    for (RouteKind r :
         {RouteKind::Usage, RouteKind::UsageDetails, RouteKind::UsageLogDetail, RouteKind::Pricing, RouteKind::Sessions,
          RouteKind::Config, RouteKind::ConfigWebDav, RouteKind::ConfigOpenClawWorkspace,
          RouteKind::ConfigOpenClawDailyMemory, RouteKind::ConfigOpenClawEnv, RouteKind::ConfigOpenClawTools,
          RouteKind::ConfigOpenClawAgents, RouteKind::HermesMemory, RouteKind::Settings, RouteKind::SettingsProxy,
          RouteKind::SettingsAccounts}) {
        t.page_view(r, [](Buffer& b, const navigation::App& app, const data::UiData& data, Rect area) {
            // The data of the page is read before it is first drawn.
            prepare(const_cast<navigation::App&>(app), data);
            draw(b, app, data, area);
        });
        t.page_keys(r,
                    [](navigation::App& app, const data::UiData& data, const KeyEvent& key)
                        -> std::optional<navigation::Action> { return handle_key(app, data, key); });
    }

    t.page_sideways(
        RouteKind::Sessions,
        [](navigation::App& app, const data::UiData& data, const KeyEvent& key) -> std::optional<navigation::Action> {
            prepare(app, data);
            return sessions::handle_sideways(app, key);
        });
    t.page_search_changed(RouteKind::Sessions, sessions::keep_message_selection);
    // P on Home, with the focus on the menu too: the current app's proxy
    // route, on or off (the "Proxy Required" notice of the provider form
    // points here).
    t.page_any_focus(
        RouteKind::Main,
        [](navigation::App& app, const data::UiData&, const KeyEvent& key) -> std::optional<navigation::Action> {
            if (!key.is_char('p') && !key.is_char('P')) return std::nullopt;
            if (auto a = config::proxy_toggle_action(app.app_type)) return *a;
            return navigation::Action{};
        });

    // The OpenClaw working copies live while their page is shown: any frame
    // of another page drops them. Nothing is drawn here.
    t.screen_view([](Buffer&, const navigation::App& app, const data::UiData&, Rect) {
        auto& s = page_part<data::OpenClawFormsState>(app);
        if (app.route.kind != RouteKind::ConfigOpenClawTools) s.tools.reset();
        if (app.route.kind != RouteKind::ConfigOpenClawAgents) s.agents.reset();
        return false;
    });
    openclaw::add_forms_to(t);

    on(t, ActionKind::OpenProxyPanel, [](ActionContext& c, navigation::Action& a) {
        // The flag asks for the panel without the stored listen settings.
        return config::open_proxy_panel(c.app, c.data, !a.flag);
    });
    on(t, ActionKind::SetAppProxyRoute, [](ActionContext& c, navigation::Action& a) -> error::Status {
        config::request_proxy_toggle(c.app, a.app, a.flag);
        return {};
    });
}

navigation::Action ask_jianguoyun_password(navigation::App& app) {
    return ask_text(app, text_kind::JianguoyunPassword, tr("Jianguoyun Quick Setup", "坚果云一键配置"),
                    tr("Enter your Jianguoyun app password:", "请输入坚果云第三方应用密码："), "", true);
}

// The paths and names the configuration page asks for.
void add_config_questions_to(ModuleTable& t) {
    t.text_submit(text_kind::ExportPath,
                  [](navigation::App& app, const data::UiData&, const navigation::Overlay&, const std::string& text) {
                      if (trimmed(text).empty()) {
                          app.push_toast(tr("Export path is empty.", "导出路径为空。"), ToastLevel::Warning);
                          return make_action(ActionKind::None);
                      }
                      return make_action(ActionKind::ExportConfig, {trimmed(text)});
                  });
    t.text_submit(text_kind::ImportPath, [](navigation::App& app, const data::UiData&, const navigation::Overlay&,
                                            const std::string& text) {
        const std::string path = trimmed(text);
        if (path.empty()) {
            app.push_toast(tr("Import path is empty.", "导入路径为空。"), ToastLevel::Warning);
            return make_action(ActionKind::None);
        }
        return confirm(app, navigation::ConfirmAction::ImportConfig, tr("Import Configuration", "导入配置"),
                       tr("Import from '", "确认从 '") + path + tr("'?", "' 导入？"), {path});
    });
    t.text_submit(text_kind::BackupName,
                  [](navigation::App&, const data::UiData&, const navigation::Overlay&, const std::string& text) {
                      navigation::Action a = make_action(ActionKind::BackupConfig);
                      if (!trimmed(text).empty()) a.text = trimmed(text);
                      return a;
                  });
}

// The local proxy's listen address and port.
void add_proxy_questions_to(ModuleTable& t) {
    // A bad address or port is refused and asked again, with the text typed.
    t.text_submit(text_kind::ProxyAddress, [](navigation::App& app, const data::UiData& data,
                                              const navigation::Overlay&, const std::string& text) {
        if (data.proxy.running) {
            app.push_toast(tr("The local proxy is running. Stop it before editing listen address.",
                              "本地代理正在运行。请先停止代理，再修改监听地址。"),
                           ToastLevel::Info);
            return navigation::Action{};
        }
        const auto address = config::parse_listen_address(text);
        if (!address) {
            app.push_toast(*config::check_listen_address(text), ToastLevel::Warning);
            app.open_text_input(tr("Local Proxy", "本地代理"),
                                tr("Enter listen address (for example 127.0.0.1 / localhost / 0.0.0.0)",
                                   "输入监听地址（如 127.0.0.1 / localhost / 0.0.0.0）"),
                                text_kind::ProxyAddress, text);
            return navigation::Action{};
        }
        return make_action(ActionKind::SetProxyListenAddress, {*address});
    });
    t.text_submit(text_kind::ProxyPort, [](navigation::App& app, const data::UiData& data, const navigation::Overlay&,
                                           const std::string& text) {
        if (data.proxy.app_route_state(app.app_type) == data::RouteState::Routed) {
            app.push_toast(tr("This app is using the proxy. Stop this app's proxy route before "
                              "editing listen port.",
                              "当前应用正在使用代理。请先停止当前应用的代理路由，再修改监听端口。"),
                           ToastLevel::Info);
            return navigation::Action{};
        }
        const auto port = config::parse_listen_port(text);
        if (!port) {
            app.push_toast(*config::check_listen_port(text), ToastLevel::Warning);
            app.open_text_input(tr("Local Proxy", "本地代理"),
                                tr("Enter listen port (1024-65535)", "输入监听端口（1024-65535）"),
                                text_kind::ProxyPort, text);
            return navigation::Action{};
        }
        navigation::Action a = make_action(ActionKind::SetProxyListenPort);
        a.number = *port;
        return a;
    });
}

// The OpenClaw folder, a custom usage range, a new daily memory's name.
void add_page_questions_to(ModuleTable& t) {
    t.text_submit(text_kind::OpenClawDir,
                  [](navigation::App&, const data::UiData&, const navigation::Overlay&, const std::string& text) {
                      navigation::Action a = make_action(ActionKind::SetOpenClawConfigDir);
                      if (!trimmed(text).empty()) a.text = trimmed(text);
                      return a;
                  });
    t.text_submit(text_kind::UsageRange,
                  [](navigation::App& app, const data::UiData&, const navigation::Overlay&, const std::string& text) {
                      auto range = usage::parse_custom_range(text);
                      if (!range) {
                          app.push_toast("Invalid custom range: " + range.error(), ToastLevel::Warning);
                          return ask_text(app, text_kind::UsageRange, tr("Custom Range", "自定义时间区间"),
                                          tr("Format: YYYY-MM-DD..YYYY-MM-DD", "格式：YYYY-MM-DD..YYYY-MM-DD"), text);
                      }
                      navigation::Action a = make_action(ActionKind::SetCustomUsageRange);
                      a.number = range->first;
                      a.number2 = range->second;
                      return a;
                  });
    t.text_submit(text_kind::DailyMemoryName, [](navigation::App& app, const data::UiData&, const navigation::Overlay&,
                                                 const std::string& text) {
        const std::string name = trimmed(text);
        if (!ws::is_daily_memory_filename(name)) {
            app.push_toast(tr("Invalid filename. Use YYYY-MM-DD.md.", "文件名无效，请使用 YYYY-MM-DD.md。"),
                           ToastLevel::Warning);
            return ask_daily_memory_name(app, text);
        }
        return make_action(ActionKind::OpenDailyMemory, {name});
    });
}

// The Jianguoyun quick setup's account, then its app password.
void add_jianguoyun_questions_to(ModuleTable& t) {
    // Esc on either question ends the account setup.
    for (int kind : {text_kind::JianguoyunAccount, text_kind::JianguoyunPassword})
        t.text_cancel(kind,
                      [](navigation::App& app) { page_part<data::WebDavPageState>(app).jianguoyun_account.reset(); });
    t.text_submit(text_kind::JianguoyunAccount, [](navigation::App& app, const data::UiData&,
                                                   const navigation::Overlay&, const std::string& text) {
        if (trimmed(text).empty()) {
            app.push_toast(tr("Please enter a WebDAV username.", "请输入 WebDAV 用户名。"), ToastLevel::Warning);
            return config::ask_jianguoyun_account(app);
        }
        page_part<data::WebDavPageState>(app).jianguoyun_account = trimmed(text);
        return ask_jianguoyun_password(app);
    });
    t.text_submit(text_kind::JianguoyunPassword, [](navigation::App& app, const data::UiData&,
                                                    const navigation::Overlay&, const std::string& text) {
        if (text.empty()) {
            app.push_toast(tr("Please enter a WebDAV app password.", "请输入 WebDAV 第三方应用密码。"),
                           ToastLevel::Warning);
            return ask_jianguoyun_password(app);
        }
        const std::string account = page_part<data::WebDavPageState>(app).jianguoyun_account.value_or("");
        page_part<data::WebDavPageState>(app).jianguoyun_account.reset();
        if (trimmed(account).empty()) {
            app.push_toast(tr("Please enter a WebDAV username.", "请输入 WebDAV 用户名。"), ToastLevel::Warning);
            return navigation::Action{};
        }
        return make_action(ActionKind::JianguoyunQuickSetup, {account, text});
    });
}

void add_pickers_to(ModuleTable& t) {
    // Pickers.
    t.list_picker("pages.backup",
                  [](navigation::App& app, const data::UiData&, const navigation::Overlay& closed, std::size_t row) {
                      if (row >= closed.args.size()) return navigation::Action{};
                      const std::string id = closed.args[row];
                      return confirm(app, navigation::ConfirmAction::RestoreBackup, tr("Restore Backup", "恢复备份"),
                                     tr("Restore from backup '", "确认从备份 '") + id + tr("'?", "' 恢复？"), {id});
                  });
    t.list_picker("pages.account",
                  [](navigation::App&, const data::UiData&, const navigation::Overlay& closed, std::size_t row) {
                      return make_action(row == 0 ? ActionKind::SetDefaultAccount : ActionKind::RemoveAccount,
                                         {"codex_oauth", closed.args.empty() ? std::string() : closed.args[0]});
                  });
    t.overlay(navigation::Overlay::Kind::VisibleAppsPicker, visible_apps_keys, visible_apps_view);
    // Declining manual mode goes back to the picker, on the row the user was at.
    t.confirm(navigation::ConfirmAction::VisibleAppsManual,
              [](navigation::App& app, const data::UiData&, const navigation::Overlay& closed,
                 char answer) -> std::optional<navigation::Action> {
                  if (answer == 'y') return std::nullopt;
                  pick_visible_apps(app);
                  if (auto* picker = navigation::overlay_of<navigation::Overlay::Kind::VisibleAppsPicker>(app))
                      picker->selected = std::min<std::size_t>(closed.row(), 5);
                  return navigation::Action{};
              });
    t.overlay_keys(navigation::Overlay::Kind::UpdateResult,
                   [](navigation::App& app, navigation::Overlay& own, const data::UiData&,
                      const KeyEvent& key) -> std::optional<navigation::Action> {
                       const bool updated = own.sub == 1;
                       if (key.code == KeyCode::Enter && updated) {
                           app.request_quit();
                           return navigation::Action{navigation::ActionKind::Quit};
                       }
                       if (key.code == KeyCode::Esc || key.code == KeyCode::Enter || key.is_char('q'))
                           app.dismiss_overlay();
                       return navigation::Action{};
                   });
}

// What the configuration page's keys and questions ask for.
void add_config_actions_to(ModuleTable& t) {
    on(t, ActionKind::ExportConfig,
       [](ActionContext& c, navigation::Action& a) { return config::export_config(c.app, arg(a, 0)); });
    on(t, ActionKind::ImportConfig,
       [](ActionContext& c, navigation::Action& a) { return config::import_config(c.app, arg(a, 0)); });
    on(t, ActionKind::BackupConfig,
       [](ActionContext& c, navigation::Action& a) { return config::backup_config(c.app, a.text); });
    on(t, ActionKind::RestoreBackup,
       [](ActionContext& c, navigation::Action& a) { return config::restore_backup(c.app, arg(a, 0)); });
    on(t, ActionKind::ResetConfig, [](ActionContext& c, navigation::Action&) { return config::reset_config(c.app); });
    on(t, ActionKind::ShowFullConfig,
       [](ActionContext& c, navigation::Action&) { return config::show_full_config(c.app); });
    on(t, ActionKind::ValidateConfig,
       [](ActionContext& c, navigation::Action&) { return config::validate_config(c.app); });
    on(t, ActionKind::SetProxyListenAddress,
       [](ActionContext& c, navigation::Action& a) { return config::set_proxy_listen_address(c.app, arg(a, 0)); });
    on(t, ActionKind::SetProxyListenPort, [](ActionContext& c, navigation::Action& a) {
        return config::set_proxy_listen_port(c.app, static_cast<std::uint16_t>(a.number));
    });
    on(t, ActionKind::SetAutoFailover,
       [](ActionContext& c, navigation::Action& a) { return config::set_auto_failover(c.app, a.flag); });
    on(t, ActionKind::SetOpenClawConfigDir,
       [](ActionContext& c, navigation::Action& a) { return config::set_openclaw_config_dir(c.app, a.text); });
}

// The apps shown: automatic or by hand, and the picker's choice.
void add_visible_apps_actions_to(ModuleTable& t) {
    on(t, ActionKind::SetVisibleAppsMode,
       [](ActionContext& c, navigation::Action& a) { return config::set_visible_apps_mode(c.app, a.flag); });
    on(t, ActionKind::SaveVisibleApps, [](ActionContext& c, navigation::Action& a) -> error::Status {
        core::AppType next = c.app.app_type;
        if (auto ok = config::save_visible_apps(c.app, a.apps, &next); !ok) return ok;
        if (next != c.app.app_type) {
            c.app.switch_app(next);
            c.data = data::UiData{};
            c.data.app = next;
            c.reload = true;
        }
        return {};
    });
    on(t, ActionKind::ApplyVisibleAppsManual, [](ActionContext& c, navigation::Action& a) -> error::Status {
        if (auto ok = device_settings::locked_update([](core::AppSettings& s) {
                s.visible_apps_settings.mode = core::VisibleAppsMode::Manual;
                s.visible_apps_settings.auto_prompt_decided = true;
            });
            !ok)
            return ok;
        core::AppType next = c.app.app_type;
        auto ok = config::save_visible_apps(c.app, a.apps, &next);
        if (ok && next != c.app.app_type) {
            c.app.switch_app(next);
            c.reload = true;
        }
        pick_visible_apps(c.app);
        if (auto* picker = navigation::overlay_of<navigation::Overlay::Kind::VisibleAppsPicker>(c.app))
            picker->selected = static_cast<std::size_t>(a.number);
        return ok;
    });
}

// The settings page's switches, language and update check.
void add_settings_actions_to(ModuleTable& t) {
    on(t, ActionKind::SetSkipClaudeOnboarding, [](ActionContext& c, navigation::Action& a) -> error::Status {
        if (auto ok = device_settings::set_skip_claude_onboarding(a.flag); !ok) return ok;
        c.app.push_toast(
            a.flag ? tr("Claude Code onboarding confirmation will be skipped.", "已跳过 Claude Code 初次安装确认。")
                   : tr("Claude Code onboarding confirmation restored.", "已恢复 Claude Code 初次安装确认。"),
            ToastLevel::Success);
        return {};
    });
    on(t, ActionKind::SetClaudePluginIntegration, [](ActionContext& c, navigation::Action& a) -> error::Status {
        if (auto ok = device_settings::set_enable_claude_plugin_integration(a.flag); !ok) return ok;
        const auto synced = claude_plugin::set_integration_enabled(a.flag);
        c.app.push_toast(
            a.flag ? tr("Claude Code for VSCode integration enabled.", "已启用 Claude Code for VSCode 插件联动。")
                   : tr("Claude Code for VSCode integration disabled.", "已关闭 Claude Code for VSCode 插件联动。"),
            ToastLevel::Success);
        // The warning is the toast that stays: the setting is stored, the plugin did not follow.
        if (!synced)
            c.app.push_toast(
                tr("Failed to sync Claude Code for VSCode integration: ", "同步 Claude Code for VSCode 插件失败: ") +
                    cli::base::i18n::error_for_ui(synced.error()),
                ToastLevel::Warning);
        return {};
    });
    on(t, ActionKind::SetLanguage, [](ActionContext& c, navigation::Action& a) -> error::Status {
        const auto lang = a.flag ? base::i18n::Language::Chinese : base::i18n::Language::English;
        auto ok = base::i18n::set_language(lang);
        // Said in the language just chosen.
        if (ok) c.app.push_toast(tr("✓ Language changed", "✓ 语言已更改"), ToastLevel::Success);
        return ok;
    });
    on(t, ActionKind::CheckForUpdates, [](ActionContext& c, navigation::Action&) -> error::Status {
        check_for_updates(c.app);
        return {};
    });
    on(t, ActionKind::StartUpdateDownload, [](ActionContext& c, navigation::Action&) -> error::Status {
        start_update_download(c.app);
        return {};
    });
}

// The sessions, the daily memory, the WebDAV migration and the ChatGPT accounts.
void add_page_actions_of_services_to(ModuleTable& t) {
    on(t, ActionKind::DeleteSession, [](ActionContext& c, navigation::Action& a) {
        return sessions::delete_session(c.app, sessions_sender(c), a.args);
    });
    on(t, ActionKind::ScanSessions,
       [](ActionContext& c, navigation::Action&) { return sessions::scan(c.app, sessions_sender(c)); });
    on(t, ActionKind::LoadSessionMessages, [](ActionContext& c, navigation::Action& a) {
        return sessions::load_messages(c.app, sessions_sender(c), a.args);
    });
    on(t, ActionKind::DeleteDailyMemory,
       [](ActionContext& c, navigation::Action& a) { return openclaw::delete_daily_memory(c, arg(a, 0)); });
    on(t, ActionKind::WebDavMigrateV1, [](ActionContext& c, navigation::Action&) -> error::Status {
        webdav_request(c, 4);
        return {};
    });
    on(t, ActionKind::RefreshManagedAccounts, [](ActionContext& c, navigation::Action&) -> error::Status {
        config::refresh_managed_accounts(c.app);
        return {};
    });
    on(t, ActionKind::StartChatGptLogin, [](ActionContext& c, navigation::Action&) -> error::Status {
        config::start_managed_login(c.app);
        return {};
    });
    on(t, ActionKind::SetDefaultAccount, [](ActionContext& c, navigation::Action& a) -> error::Status {
        work::accounts::send(c.app, {work::accounts::RequestKind::SetDefault, arg(a, 0), arg(a, 1)});
        return {};
    });
    on(t, ActionKind::RemoveAccount, [](ActionContext& c, navigation::Action& a) -> error::Status {
        work::accounts::send(c.app, {work::accounts::RequestKind::Remove, arg(a, 0), arg(a, 1)});
        return {};
    });
}

// Editor saves of the files these pages open.
void add_saves_to(ModuleTable& t) {
    t.save(frame::editor::SubmitKind::OpenClawWorkspaceFile, save_workspace);
    t.save(frame::editor::SubmitKind::OpenClawDailyMemory, save_daily);
    t.save(frame::editor::SubmitKind::HermesMemory, save_hermes);
    t.save(frame::editor::SubmitKind::WebDavSettings, save_webdav);
    t.save(frame::editor::SubmitKind::OpenClawEnv,
           [](ActionContext& c, const frame::editor::EditorSubmit&, const std::string& text) {
               return openclaw::save_env(c.app, text);
           });
}

} // namespace

void add_to(ModuleTable& t) {
    add_pages_to(t);
    add_config_questions_to(t);
    add_proxy_questions_to(t);
    add_page_questions_to(t);
    add_jianguoyun_questions_to(t);
    add_pickers_to(t);
    add_config_actions_to(t);
    add_visible_apps_actions_to(t);
    add_settings_actions_to(t);
    add_page_actions_of_services_to(t);
    add_saves_to(t);
    add_page_actions_to(t);
}

} // namespace brindle::cli::tui::pages
