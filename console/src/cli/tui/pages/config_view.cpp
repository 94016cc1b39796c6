// The drawing of the configuration, WebDAV, settings, local proxy and account
// pages, and the rows they show.
#include <algorithm>

#include "cli/base/i18n.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/config.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "services/codex_oauth/auth.h"
#include "services/codex_oauth/manager.h"
#include "failover/failover_policy.h"
#include "failover/proxy_settings.h"
#include "services/visible_apps/visible_apps.h"
#include "device_settings/settings.h"

namespace brindle::cli::tui::pages::config {

using terminal::Buffer, terminal::Rect, terminal::Style, terminal::text_width;

using base::i18n::tr;

namespace {

constexpr ConfigItem kConfigOrder[] = {
    ConfigItem::ShowConfigPath, ConfigItem::ShowFullConfig, ConfigItem::ExportConfig,   ConfigItem::ImportConfig,
    ConfigItem::BackupConfig,   ConfigItem::RestoreConfig,  ConfigItem::ValidateConfig, ConfigItem::CommonConfigSnippet,
    ConfigItem::LocalProxy,     ConfigItem::WorkspaceFiles, ConfigItem::EnvVariables,   ConfigItem::ToolPermissions,
    ConfigItem::AgentsConfig,   ConfigItem::WebDavSync,     ConfigItem::ResetConfig};

// The entries that edit OpenClaw's own files.
bool openclaw_only(ConfigItem item) {
    return item == ConfigItem::WorkspaceFiles || item == ConfigItem::EnvVariables ||
           item == ConfigItem::ToolPermissions || item == ConfigItem::AgentsConfig;
}

std::string on_off(bool on) {
    return on ? tr("Enabled", "启用") : tr("Disabled", "禁用");
}

} // namespace

std::string config_item_title(ConfigItem item) {
    switch (item) {
        case ConfigItem::ShowConfigPath: return tr("Show Config Path", "显示配置路径");
        case ConfigItem::ShowFullConfig: return tr("Show Full Config", "查看完整配置");
        case ConfigItem::ExportConfig: return tr("Export Config", "导出配置");
        case ConfigItem::ImportConfig: return tr("Import Config", "导入配置");
        case ConfigItem::BackupConfig: return tr("Backup Config", "备份配置");
        case ConfigItem::RestoreConfig: return tr("Restore Config", "恢复配置");
        case ConfigItem::ValidateConfig: return tr("Validate Config", "验证配置");
        case ConfigItem::CommonConfigSnippet: return tr("Common Config Snippet", "通用配置片段");
        case ConfigItem::LocalProxy: return tr("Local Proxy", "本地代理");
        case ConfigItem::WorkspaceFiles: return tr("Workspace Files", "Workspace 文件管理");
        case ConfigItem::EnvVariables: return tr("Env Variables", "环境变量");
        case ConfigItem::ToolPermissions: return tr("Tool Permissions", "工具权限");
        case ConfigItem::AgentsConfig: return tr("Agents Config", "Agents 配置");
        case ConfigItem::WebDavSync: return tr("WebDAV Sync", "WebDAV 同步");
        case ConfigItem::ResetConfig: return tr("Reset Config", "重置配置");
    }
    return {};
}

std::vector<ConfigItem> filtered_config_items(const navigation::App& app) {
    const std::string needle = navigation::normalized_filter(app.filter.text);
    std::vector<ConfigItem> out;
    for (ConfigItem item : kConfigOrder) {
        if (openclaw_only(item) && app.app_type != core::AppType::OpenClaw) continue;
        if (navigation::row_matches(needle, {config_item_title(item)})) out.push_back(item);
    }
    return out;
}

std::vector<std::string> webdav_labels() {
    return {tr("WebDAV Sync Settings (JSON)", "WebDAV 同步设置（JSON）"),
            tr("WebDAV Check Connection", "WebDAV 检查连接"),
            tr("WebDAV Upload to Remote", "WebDAV 上传到远端"),
            tr("WebDAV Download to Local", "WebDAV 下载到本地"),
            tr("Reset WebDAV Settings", "重置 WebDAV 配置"),
            tr("Jianguoyun Quick Setup", "坚果云一键配置")};
}

std::vector<std::size_t> filtered_webdav(const navigation::App& app) {
    const std::string needle = navigation::normalized_filter(app.filter.text);
    const auto labels = webdav_labels();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (navigation::row_matches(needle, {labels[i]})) out.push_back(i);
    return out;
}

namespace {

std::string managed_accounts_value(const navigation::App& app) {
    if (page_part<data::AccountsPageState>(app).busy) return tr("Working…", "处理中…");
    if (!page_part<data::AccountsPageState>(app).overview) return tr("Not loaded", "未加载");
    const auto& accounts = page_part<data::AccountsPageState>(app).overview->accounts;
    if (accounts.empty()) return tr("Not authenticated", "未认证");
    for (const auto& a : accounts)
        if (page_part<data::AccountsPageState>(app).overview->default_account_id &&
            a.id == *page_part<data::AccountsPageState>(app).overview->default_account_id)
            return a.login;
    return accounts.front().login;
}

} // namespace

std::vector<std::pair<std::string, std::string>> settings_rows(const navigation::App& app, const PageData& d) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back(tr("Managed Accounts", "托管账号"), managed_accounts_value(app));
    rows.emplace_back(tr("Language", "语言"),
                      base::i18n::current_language() == base::i18n::Language::Chinese ? "中文" : "English");
    const bool manual = device_settings::get_visible_apps_settings().mode == core::VisibleAppsMode::Manual;
    rows.emplace_back(tr("Visible Apps Mode", "可见应用模式"), manual ? tr("manual", "手动") : tr("auto", "自动"));
    const auto v = device_settings::get_visible_apps();
    const bool shown[] = {v.claude, v.codex, v.gemini, v.opencode, v.hermes, v.openclaw};
    std::string apps;
    for (core::AppType a : core::kAllApps)
        if (shown[static_cast<int>(a)]) apps += (apps.empty() ? "" : ", ") + std::string(core::app_id(a));
    rows.emplace_back(tr("Visible Apps", "可见应用"), apps.empty() ? tr("None", "无") : apps);
    const auto dir = device_settings::get_settings().openclaw_config_dir;
    rows.emplace_back(tr("OpenClaw Config Directory", "OpenClaw 配置目录"),
                      dir && !dir->empty() ? *dir : tr("Default (~/.openclaw)", "默认 (~/.openclaw)"));
    rows.emplace_back(tr("Skip Claude Code onboarding confirmation", "跳过 Claude Code 初次安装确认"),
                      on_off(device_settings::get_skip_claude_onboarding()));
    rows.emplace_back(tr("Apply to Claude Code for VSCode", "接管 Claude Code for VSCode 插件"),
                      on_off(device_settings::get_enable_claude_plugin_integration()));
    rows.emplace_back(tr("Local Proxy", "本地代理"),
                      d.proxy.listen_address + ":" + std::to_string(d.proxy.listen_port));
    rows.emplace_back(tr("Check for Updates", "检查更新"), std::string("v") + database::kAppVersion);
    return rows;
}

std::vector<std::pair<std::string, std::string>> proxy_settings_rows(const PageData& d) {
    return {{tr("Listen Address", "监听地址"), d.proxy.listen_address},
            {tr("Listen Port", "监听端口"), std::to_string(d.proxy.listen_port)},
            {tr("Automatic failover", "自动故障转移"), d.proxy.failover || d.proxy.failover_startable
                                                           ? on_off(d.proxy.failover)
                                                           : tr("Unavailable: switch by hand", "不可用：请手动切换")}};
}

namespace {

// The frame shared by the list pages: block, hint line, list below it.
Rect list_frame(Buffer& b, const navigation::App& app, Rect r, const Theme& t, std::string_view title,
                const std::vector<Hint>& hints, int footer = 0) {
    Rect in = page_block(b, r, title, app.content_focus, t);
    if (in.h <= 0) return in;
    if (app.content_focus) draw_key_hints(b, {in.x, in.y, in.w, 1}, t, hints);
    Rect list{in.x, in.y + 1, in.w, std::max(0, in.h - 1 - footer)};
    if (list.w >= 2) {
        list.x += 1;
        list.w -= 1;
    }
    return list;
}

void key_value_table(Buffer& b, Rect r, const Theme& t, const std::vector<std::pair<std::string, std::string>>& rows,
                     std::size_t selected) {
    Table table;
    table.header = {tr("Setting", "设置项"), tr("Value", "值")};
    int w = text_width(table.header[0]);
    for (const auto& [label, value] : rows) {
        w = std::max(w, text_width(label));
        table.rows.push_back({label, value});
    }
    // The labels keep their widest width while the values keep 10 columns.
    const int room = r.w - (t.no_color ? 2 : 0) - 1;
    if (w + 10 > room) w = std::max(room - 10, 8);
    table.widths = {w};
    table.selected = selected;
    draw_table(b, r, t, table);
}

} // namespace

void render_config(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    const auto items = filtered_config_items(app);
    std::vector<Hint> hints{{"Enter", tr("select", "选择")}};
    const std::size_t sel = page_part<data::ConfigPageState>(app).index;
    if (sel < items.size() && items[sel] == ConfigItem::CommonConfigSnippet)
        hints.emplace_back("e", tr("edit snippet", "编辑片段"));
    Rect list = list_frame(b, app, r, t, tr("Configuration", "配置"), hints);
    Table table;
    for (auto item : items) table.rows.push_back({config_item_title(item)});
    table.selected = sel;
    draw_table(b, list, t, table);
}

void render_webdav(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    const auto rows = filtered_webdav(app);
    const auto labels = webdav_labels();
    std::vector<Hint> hints{{"Enter", tr("select", "选择")}};
    const std::size_t sel = page_part<data::WebDavPageState>(app).index;
    if (sel < rows.size() && rows[sel] == 0) hints.emplace_back("e", tr("edit", "编辑"));
    Rect list = list_frame(b, app, r, t, tr("WebDAV Sync", "WebDAV 同步"), hints);
    Table table;
    for (auto i : rows) table.rows.push_back({labels[i]});
    table.selected = sel;
    draw_table(b, list, t, table);
}

void render_settings(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    Rect list = list_frame(b, app, r, t, tr("🔧 Settings", "🔧 设置"), {{"Enter", tr("apply", "应用")}});
    key_value_table(b, list, t, settings_rows(app, page_data(app)), page_part<data::SettingsPageState>(app).index);
}

void render_proxy_settings(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    const auto& d = page_data(app);
    std::vector<Hint> hints;
    switch (page_part<data::ProxySettingsPageState>(app).index) {
        case 0:
            if (!d.proxy.enabled) hints.emplace_back("Enter", tr("edit", "编辑"));
            break;
        case 1:
            if (!d.proxy.app_routed) hints.emplace_back("Enter", tr("edit", "编辑"));
            break;
        case 2: hints.emplace_back("Enter", tr("toggle", "启用/禁用")); break;
        default: hints.emplace_back("Enter", tr("edit", "编辑")); break;
    }
    Rect in = page_block(b, r, tr("Local Proxy", "本地代理"), app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus) draw_key_hints(b, {in.x, in.y, in.w, 1}, t, hints);
    // The app's port serves its managed route; a foreground start takes the
    // shared port. When they differ the page says which port a start takes.
    const bool own_port = d.proxy.listen_port != d.proxy.serve_port;
    Rect list{in.x, in.y + 1, in.w, std::max(0, in.h - (own_port ? 5 : 3))};
    if (list.w >= 2) {
        list.x += 1;
        list.w -= 1;
    }
    key_value_table(b, list, t, proxy_settings_rows(d), page_part<data::ProxySettingsPageState>(app).index);
    if (own_port && in.h >= 5) {
        const std::string at = d.proxy.listen_address + ":" + std::to_string(d.proxy.serve_port);
        const std::string port = std::to_string(d.proxy.listen_port);
        draw_centered_lines(
            b, {in.x, in.bottom() - 4, in.w, 2},
            {{tr("brindle proxy serve listens on " + at, "brindle proxy serve 监听 " + at), t.fg(t.info)},
             {tr("(--listen-port " + port + " uses this app's port)",
                 "（加 --listen-port " + port + " 可用此应用的端口）"),
              t.fg(t.info)}});
    }
    std::string note;
    if (!d.proxy.enabled)
        note = tr("Changes to listen address or port require stopping and restarting the local proxy",
                  "修改监听地址或端口后，需先停止并重新开启本地代理才能生效");
    else if (!d.proxy.app_routed)
        note = tr("Listen address: stop the proxy to edit. Listen port can be edited. Restart routing after changes.",
                  "修改监听地址：需先停止本地代理。监听端口可以修改。改完后重新启动路由生效。");
    else
        note = tr("Listen address: stop the proxy to edit. Listen port: stop this app's route to edit. Restart "
                  "routing after changes.",
                  "修改监听地址：需先停止本地代理。修改监听端口：需先停止当前应用的代理路由。改完后重新启动路由生效。");
    if (in.h >= 3) draw_centered_lines(b, {in.x, in.bottom() - 2, in.w, 2}, {{note, t.fg(t.dim)}});
}

namespace {

// The details of the selected account: label column as wide as the widest
// label, so the values line up whichever lines are shown.
void draw_account_details(Buffer& b, const navigation::App& app, Rect right, const Theme& t) {
    if (right.w >= 2) right = {right.x + 1, right.y, right.w - 1, right.h};
    const std::string labels[] = {tr("Service", "服务"),       tr("Default Account", "默认账号"),
                                  tr("Account", "账号"),       tr("Status", "状态"),
                                  tr("Account ID", "账号 ID"), tr("Authenticated At", "认证时间")};
    int label_w = 0;
    for (const auto& l : labels) label_w = std::max(label_w, text_width(l));
    int y = right.y;
    // One line of the panel, wrapped at the panel's right edge so a narrow
    // panel still shows every value whole: a part that does not fit the rest
    // of the row starts the next one, and only a part wider than a whole row
    // is broken inside.
    auto spans = [&](const std::vector<std::pair<std::string, Style>>& parts) {
        int x = right.x;
        for (const auto& [text, style] : parts) {
            if (x > right.x && x + text_width(text) > right.right() && text_width(text) <= right.w) {
                x = right.x;
                ++y;
            }
            for (std::size_t i = 0; i < text.size();) {
                const auto lead = static_cast<unsigned char>(text[i]);
                const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                const std::string ch = text.substr(i, n);
                i += n;
                const int w = std::max(1, text_width(ch));
                if (x + w > right.right() && x > right.x) {
                    x = right.x;
                    ++y;
                }
                if (y >= right.bottom()) return;
                x = b.put(x, y, ch, style, right.right());
            }
        }
        ++y;
    };
    auto line = [&](const std::string& label, const std::string& value, Style value_style) {
        std::string padded = " " + label;
        while (text_width(padded) < label_w + 1) padded += ' ';
        spans({{padded, t.fg(t.comment, true)}, {": " + value, value_style}});
    };
    const auto& st = page_part<data::AccountsPageState>(app);
    if (st.busy) return line(labels[3], tr("Working…", "处理中…"), t.fg(t.comment));
    if (!st.overview) return line(labels[3], tr("Not loaded", "未加载"), t.fg(t.comment));
    const auto& overview = *st.overview;
    // Only the stored default id names the default here, unlike the summary.
    std::string default_name = tr("None", "无");
    for (const auto& a : overview.accounts)
        if (overview.default_account_id && a.id == *overview.default_account_id) default_name = a.login;
    if (overview.accounts.empty()) {
        line(labels[1], default_name, Style{});
        line(labels[2], base::i18n::texts::accounts_count(0), Style{});
        line(labels[3], tr("Not authenticated", "未认证"), t.fg(t.comment));
        return;
    }
    const auto& a = overview.accounts[std::min(st.index, overview.accounts.size() - 1)];
    const bool is_default = overview.default_account_id && *overview.default_account_id == a.id;
    spans({{a.login, t.fg(t.accent, true)},
           {"  ", Style{}},
           is_default ? std::pair{" " + tr("default", "默认") + " ", t.selected()}
                      : std::pair{" " + tr("Authenticated", "已认证") + " ",
                                  t.no_color ? Style{} : Style{t.white, t.surface, false, false}}});
    ++y;
    line(labels[0], "ChatGPT", Style{});
    line(labels[1], default_name, Style{});
    line(labels[2], base::i18n::texts::accounts_count(overview.accounts.size()), Style{});
    ++y;
    line(labels[4], a.id, t.fg(t.comment));
    line(labels[5], a.authenticated_at > 0 ? local_datetime(a.authenticated_at).value_or("N/A") : "N/A",
         t.fg(t.comment));
}

// The summary names the account of the default id, else the first one
// flagged default.
std::string summary_default_name(const services::codex_oauth::AccountOverview& o) {
    const auto& accounts = o.accounts;
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const auto& a) { return o.default_account_id && a.id == *o.default_account_id; });
    if (it == accounts.end())
        it = std::find_if(accounts.begin(), accounts.end(), [](const auto& a) { return a.is_default; });
    return it == accounts.end() ? tr("None", "无") : it->login;
}

} // namespace

void render_accounts(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    Rect in = page_block(b, r, tr("Managed Accounts", "托管账号"), app.content_focus, t);
    if (in.h <= 0) return;
    const bool loaded = page_part<data::AccountsPageState>(app).overview.has_value();
    const auto* accounts = loaded ? &page_part<data::AccountsPageState>(app).overview->accounts : nullptr;
    if (app.content_focus && page_part<data::AccountsPageState>(app).chatgpt_login) {
        // A sign-in waits for the browser: its one key calls it off.
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t, {{"Esc", tr("cancel", "取消")}});
    } else if (app.content_focus) {
        std::vector<Hint> hints{{"a", tr("add account", "新增账号")}, {"r", tr("refresh", "刷新")}};
        if (!page_part<data::AccountsPageState>(app).busy) {
            if (!loaded) hints.emplace_back("Enter", tr("refresh", "刷新"));
            else if (!accounts->empty()) {
                hints.emplace_back("Space", tr("switch", "切换"));
                hints.emplace_back("Enter", tr("open", "打开"));
            } else hints.emplace_back("Enter", tr("add account", "新增账号"));
        }
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t, hints);
    }
    std::string summary;
    if (page_part<data::AccountsPageState>(app).busy) summary = tr("ChatGPT · loading", "ChatGPT · 正在加载");
    else if (!loaded) summary = tr("ChatGPT · not loaded", "ChatGPT · 未加载");
    else if (accounts->empty())
        summary = tr("ChatGPT · not authenticated · press a to add account", "ChatGPT · 未认证 · 按 a 新增账号");
    else {
        summary = base::i18n::texts::chatgpt_accounts_summary(
            accounts->size(), summary_default_name(*page_part<data::AccountsPageState>(app).overview));
    }
    const int top = 1 + (in.h >= 4 ? draw_summary_box(b, {in.x, in.y + 1, in.w, in.h - 1}, t, summary) : 3);
    Rect panels{in.x, in.y + top, in.w, std::max(0, in.h - top)};
    const int lw = panels.w * 44 / 100;
    Rect left = page_block(b, {panels.x, panels.y, lw, panels.h}, tr("Accounts", "账号列表"), app.content_focus, t);
    Rect right = frame::block(b, {panels.x + lw, panels.y, panels.w - lw, panels.h}, tr("Account Details", "账号详情"),
                              t.fg(t.dim), Style{});
    draw_account_details(b, app, right, t);
    if (!loaded || accounts->empty()) {
        std::string msg = !loaded ? (page_part<data::AccountsPageState>(app).busy ? tr("Working…", "处理中…")
                                                                                  : tr("Not loaded", "未加载"))
                                  : tr("Not authenticated", "未认证");
        draw_centered_lines(b, left, {{msg, t.fg(t.comment)}});
        return;
    }
    const std::size_t sel = std::min(page_part<data::AccountsPageState>(app).index, accounts->size() - 1);
    // Each item is two lines one column in: the marker, the e-mail (the
    // default's cut shorter so its badge fits) and the badge; then the
    // service, the state and the id, the id giving way first.
    const Rect list = left.w >= 2 ? Rect{left.x + 1, left.y, left.w - 1, left.h} : left;
    // Without colours the selection symbol's column comes first on every row.
    const int item_w = std::max(0, list.w - 1 - (t.no_color ? 2 : 0));
    const std::string badge = tr("default", "默认");
    const int text_w = std::max(4, item_w - 3);
    int y = list.y;
    for (std::size_t i = 0; i < accounts->size() && y + 1 < list.bottom(); ++i, y += 2) {
        const auto& a = (*accounts)[i];
        const bool is_def = a.is_default;
        Style s = i == sel ? t.selected() : Style{};
        if (i == sel) b.fill({list.x, y, list.w, 2}, s);
        int x = list.x;
        if (t.no_color) x = b.put(x, y, i == sel ? "➤ " : "  ", s, list.right());
        const int mark_x = x;
        x = b.put(x, y, is_def ? "✓" : " ", i == sel ? s : t.fg(is_def ? t.accent : t.dim, is_def), list.right());
        const int email_w = is_def ? std::max(4, item_w - 2 - text_width(badge) - 5) : text_w;
        x = b.put(x + 2, y, fit(a.login, email_w), i == sel ? s : Style{{}, {}, true}, list.right());
        if (is_def) b.put(x + 2, y, " " + badge + " ", t.selected(), list.right());
        const std::string id = fit(a.id, std::max(0, text_w - 12));
        b.put(mark_x + 3, y + 1,
              fit("ChatGPT · " + tr("Authenticated", "已认证") + " · ID" + (id.empty() ? std::string() : " " + id),
                  text_w),
              i == sel ? s : t.fg(t.comment), list.right());
    }
}

} // namespace brindle::cli::tui::pages::config
