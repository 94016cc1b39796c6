// The keys of the configuration, WebDAV, settings, local proxy and account pages.
#include <algorithm>

#include "cli/base/i18n.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/config.h"
#include "cli/tui/pages/provider_actions.h"
#include "claude_plugin/claude_plugin.h"
#include "device_settings/claude_paths.h"
#include "device_settings/settings.h"

namespace brindle::cli::tui::pages::config {

using terminal::KeyCode;
using terminal::KeyEvent;

using base::i18n::tr;
using navigation::RouteKind, navigation::ToastLevel;

void move_selection(std::size_t& index, std::size_t count, const KeyEvent& key) {
    if (count == 0) {
        index = 0;
        return;
    }
    if (key.code == KeyCode::Up && index > 0) --index;
    else if (key.code == KeyCode::Down && index + 1 < count) ++index;
    index = std::min(index, count - 1);
}

navigation::Action handle_config_key(navigation::App& app, const KeyEvent& key) {
    const auto items = filtered_config_items(app);
    auto& index = page_part<data::ConfigPageState>(app).index;
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        move_selection(index, items.size(), key);
        return {};
    }
    if (index >= items.size()) return {};
    const ConfigItem item = items[index];
    const bool enter = key.code == KeyCode::Enter;
    if (key.is_char('e') && item == ConfigItem::CommonConfigSnippet) return open_common_snippet(app);
    if (!enter) return {};
    const auto& d = page_data(app);
    switch (item) {
        case ConfigItem::ShowConfigPath:
            open_text_view(app, tr("Configuration Paths", "配置路径"),
                           {tr("Config file: ", "配置文件: ") + d.config_file.string(),
                            tr("Config dir:  ", "配置目录:  ") + d.config_dir.string()});
            return {};
        case ConfigItem::ShowFullConfig: return report(app, show_full_config(app));
        case ConfigItem::ExportConfig:
            return ask_text(app, text_kind::ExportPath, tr("Export Configuration", "导出配置"),
                            tr("Export path:", "导出路径："), "./config-export.sql");
        case ConfigItem::ImportConfig:
            return ask_text(app, text_kind::ImportPath, tr("Import Configuration", "导入配置"),
                            tr("Import from path:", "从路径导入："), "./config-export.sql");
        case ConfigItem::BackupConfig:
            return ask_text(app, text_kind::BackupName, tr("Backup Configuration", "备份配置"),
                            tr("Optional name (empty for default):", "可选名称（留空使用默认值）："), "");
        case ConfigItem::RestoreConfig:
            if (d.backups.empty()) {
                app.push_toast(tr("No backups found.", "未找到备份。"), ToastLevel::Info);
                return {};
            }
            return pick_backup(app, d.backups);
        case ConfigItem::ValidateConfig: return report(app, validate_config(app));
        case ConfigItem::CommonConfigSnippet: return open_common_snippet(app);
        case ConfigItem::LocalProxy: return navigation::Action{navigation::ActionKind::OpenProxyPanel};
        case ConfigItem::WorkspaceFiles: app.navigate({RouteKind::ConfigOpenClawWorkspace}); return {};
        case ConfigItem::EnvVariables: app.navigate({RouteKind::ConfigOpenClawEnv}); return {};
        case ConfigItem::ToolPermissions: app.navigate({RouteKind::ConfigOpenClawTools}); return {};
        case ConfigItem::AgentsConfig: app.navigate({RouteKind::ConfigOpenClawAgents}); return {};
        case ConfigItem::WebDavSync: app.navigate({RouteKind::ConfigWebDav}); return {};
        case ConfigItem::ResetConfig:
            return confirm(app, confirm_kind::ResetConfig, tr("Reset Configuration", "重置配置"),
                           tr("Reset to default configuration? (This will overwrite your current config)",
                              "重置为默认配置？（这将覆盖当前配置）"),
                           {});
        default: return {};
    }
}

navigation::Action handle_webdav_key(navigation::App& app, const KeyEvent& key) {
    const auto rows = filtered_webdav(app);
    auto& index = page_part<data::WebDavPageState>(app).index;
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        move_selection(index, rows.size(), key);
        return {};
    }
    if (index >= rows.size()) return {};
    const std::size_t item = rows[index];
    if (key.is_char('e') && item == 0) return open_webdav_editor(app);
    if (key.code != KeyCode::Enter) return {};
    switch (item) {
        case 0: return open_webdav_editor(app);
        case 1: return {navigation::ActionKind::WebDavCheckConnection};
        case 2: return {navigation::ActionKind::WebDavUpload};
        case 3: return {navigation::ActionKind::WebDavDownload};
        case 4: return {navigation::ActionKind::ResetWebDavSettings};
        case 5: return ask_jianguoyun_account(app);
        default: return {};
    }
}

navigation::Action ask_jianguoyun_account(navigation::App& app) {
    return ask_text(app, text_kind::JianguoyunAccount, tr("Jianguoyun Quick Setup", "坚果云一键配置"),
                    tr("Enter your Jianguoyun account (usually email):", "请输入坚果云账号（通常是邮箱）："), "");
}

navigation::Action handle_settings_key(navigation::App& app, const KeyEvent& key) {
    auto& index = page_part<data::SettingsPageState>(app).index;
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        move_selection(index, 9, key);
        return {};
    }
    if (key.code != KeyCode::Enter) return {};
    switch (index) {
        case 0: {
            app.navigate({RouteKind::SettingsAccounts});
            if (const auto& accounts = page_part<data::AccountsPageState>(app); !accounts.overview && !accounts.busy)
                return navigation::Action{.kind = navigation::ActionKind::RefreshManagedAccounts,
                                          .args = {"codex_oauth"}};
            return {};
        }
        case 1: {
            navigation::Action a{.kind = navigation::ActionKind::SetLanguage};
            a.flag = base::i18n::current_language() != base::i18n::Language::Chinese; // the other language: Chinese?
            return a;
        }
        case 2: {
            const bool manual = device_settings::get_visible_apps_settings().mode == core::VisibleAppsMode::Manual;
            navigation::Action a{.kind = navigation::ActionKind::SetVisibleAppsMode};
            a.flag = !manual;
            return a;
        }
        case 3: return pick_visible_apps(app);
        case 4: {
            const auto dir = device_settings::get_settings().openclaw_config_dir;
            return ask_text(app, text_kind::OpenClawDir, tr("OpenClaw Config Directory", "OpenClaw 配置目录"),
                            tr("Enter the OpenClaw config directory; leave empty to use ~/.openclaw",
                               "输入 OpenClaw 配置目录；留空恢复默认 ~/.openclaw"),
                            dir.value_or(""));
        }
        case 5: {
            const bool next = !device_settings::get_skip_claude_onboarding();
            return confirm(app, confirm_kind::SkipClaudeOnboarding, tr("Confirm", "确认"),
                           base::i18n::texts::confirm_claude_onboarding_skip(
                               next, brindle::device_settings::get_claude_mcp_path().string()),
                           {}, next);
        }
        case 6: {
            const bool next = !device_settings::get_enable_claude_plugin_integration();
            const auto path = claude_plugin::claude_config_json_path();
            return confirm(app, confirm_kind::ClaudePluginIntegration, tr("Confirm", "确认"),
                           base::i18n::texts::confirm_vscode_integration(
                               next, path ? path->string() : std::string("~/.claude/config.json")),
                           {}, next);
        }
        case 7: app.navigate({RouteKind::SettingsProxy}); return {};
        case 8: return check_for_updates(app);
        default: return {};
    }
}

navigation::Action handle_proxy_key(navigation::App& app, const data::UiData& data, const KeyEvent& key) {
    auto& index = page_part<data::ProxySettingsPageState>(app).index;
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        move_selection(index, 3, key);
        return {};
    }
    if (key.code != KeyCode::Enter) return {};
    const auto& d = page_data(app);
    switch (index) {
        case 0:
            if (d.proxy.running) {
                app.push_toast(tr("The local proxy is running. Stop it before editing listen address.",
                                  "本地代理正在运行。请先停止代理，再修改监听地址。"),
                               ToastLevel::Info);
                return {};
            }
            return ask_text(app, text_kind::ProxyAddress, tr("Local Proxy", "本地代理"),
                            tr("Enter listen address (for example 127.0.0.1 / localhost / 0.0.0.0)",
                               "输入监听地址（如 127.0.0.1 / localhost / 0.0.0.0）"),
                            d.proxy.listen_address);
        case 1:
            if (d.proxy.app_routed) {
                app.push_toast(
                    tr("This app is using the proxy. Stop this app's proxy route before editing listen port.",
                       "当前应用正在使用代理。请先停止当前应用的代理路由，再修改监听端口。"),
                    ToastLevel::Info);
                return {};
            }
            return ask_text(app, text_kind::ProxyPort, tr("Local Proxy", "本地代理"),
                            tr("Enter listen port (1024-65535)", "输入监听端口（1024-65535）"),
                            std::to_string(d.proxy.listen_port));
        case 2: return provider_actions::toggle_auto_failover(app, data);
        default: return {};
    }
}

navigation::Action handle_accounts_key(navigation::App& app, const KeyEvent& key) {
    const bool loaded = page_part<data::AccountsPageState>(app).overview.has_value();
    const std::size_t count = loaded ? page_part<data::AccountsPageState>(app).overview->accounts.size() : 0;
    auto& index = page_part<data::AccountsPageState>(app).index;
    const bool idle = !page_part<data::AccountsPageState>(app).busy;
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        move_selection(index, count, key);
        return {};
    }
    // The list is read by the managed-accounts worker.
    if (key.is_char('r'))
        return navigation::Action{.kind = navigation::ActionKind::RefreshManagedAccounts, .args = {"codex_oauth"}};
    if (key.is_char('a') && idle) return start_managed_login(app);
    if (key.is_char(' ') && idle && count > 0) {
        const auto& a = page_part<data::AccountsPageState>(app).overview->accounts[std::min(index, count - 1)];
        work::accounts::send(app, {work::accounts::RequestKind::SetDefault, work::accounts::kCodexOAuth, a.id});
        return {};
    }
    if (key.code == KeyCode::Enter && idle) {
        if (!loaded)
            return navigation::Action{.kind = navigation::ActionKind::RefreshManagedAccounts, .args = {"codex_oauth"}};
        if (count == 0) return start_managed_login(app);
        else
            return open_account_actions(
                app, page_part<data::AccountsPageState>(app).overview->accounts[std::min(index, count - 1)].id);
    }
    return {};
}

} // namespace brindle::cli::tui::pages::config
