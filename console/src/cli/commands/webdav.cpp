// `config webdav`: the WebDAV sync settings shown, set, cleared and preset, and
// the sync operations (connection check, upload, download, V1 migration).
#include "cli/commands/webdav.h"
#include "cli/ui/text.h"

#include <cstdio>
#include <functional>

#include "cli/commands/commands.h"
#include "cli/commands/prompt.h"
#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "proxy_service/restore_guard.h"
#include "services/provider/sync.h"
#include "services/webdav_sync/webdav_sync.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "text/text.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::config {

namespace {

using base::i18n::tr;

void line(const std::string& text) {
    std::puts(ui::clean_line(text).c_str());
}

error::Status show() {
    auto stored = brindle::device_settings::get_webdav_sync_settings();
    if (!stored) {
        line(ui::colors::info(tr("WebDAV sync is not configured.", "WebDAV 同步尚未配置。")));
        return {};
    }
    const core::WebDavSyncSettings& s = *stored;
    auto yes_no = [](bool v) { return std::string(v ? "yes" : "no"); };
    const std::string username = text::trimmed(s.username);
    line(ui::colors::highlight(tr("WebDAV Sync", "WebDAV 同步")));
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "═";
    line(rule);
    line("Enabled:      " + yes_no(s.enabled));
    line("Base URL:     " + s.base_url);
    line("Remote Root:  " + s.remote_root);
    line("Profile:      " + s.profile);
    line("Username:     " + (username.empty() ? std::string("N/A") : username));
    // The password is never shown, not even its length.
    line("Password:     " + std::string(text::trimmed(s.password).empty() ? "N/A" : "********"));
    line("Auto Sync:    " + yes_no(s.auto_sync));
    line("Last Sync:    " + (s.status.last_sync_at ? std::to_string(*s.status.last_sync_at) : std::string("N/A")));
    const bool has_error = s.status.last_error && !text::trimmed(*s.status.last_error).empty();
    line("Last Error:   " + (has_error ? *s.status.last_error : std::string("N/A")));
    return {};
}

void apply_auto_sync(const Matches& m, core::WebDavSyncSettings& s) {
    if (m.flag("auto_sync")) s.auto_sync = true;
    if (m.flag("no_auto_sync")) s.auto_sync = false;
}

error::Status set(const Matches& m) {
    core::WebDavSyncSettings s =
        brindle::device_settings::get_webdav_sync_settings().value_or(core::WebDavSyncSettings{});
    if (auto v = m.get("base_url")) s.base_url = *v;
    if (auto v = m.get("remote_root")) s.remote_root = *v;
    if (auto v = m.get("profile")) s.profile = *v;
    if (auto v = m.get("username")) s.username = *v;
    // "-" reads the password from standard input, so it need not sit in the
    // shell's history.
    if (auto v = m.get("password")) {
        auto secret = read_secret(*v, "Password");
        if (!secret) return std::unexpected(secret.error());
        s.password = secret->value_or("");
    }
    if (m.flag("enable")) s.enabled = true;
    if (m.flag("disable")) s.enabled = false;
    apply_auto_sync(m, s);
    brindle::device_settings::normalize_webdav(s);
    if (auto st = brindle::device_settings::set_webdav_sync_settings(s); !st) return st;
    line(ui::colors::success(tr("✓ WebDAV settings saved.", "✓ WebDAV 设置已保存。")));
    return {};
}

error::Status clear() {
    if (auto st = brindle::device_settings::set_webdav_sync_settings(std::nullopt); !st) return st;
    line(ui::colors::success(tr("✓ WebDAV settings cleared.", "✓ WebDAV 设置已清空。")));
    return {};
}

// Home servers often have no TLS: the password still goes, after a warning.
void warn_if_plain_http() {
    auto s = brindle::device_settings::get_webdav_sync_settings();
    if (!s || text::trimmed(s->username).empty()) return;
    std::string scheme = s->base_url.substr(0, std::min<std::size_t>(s->base_url.size(), 7));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http://") return;
    std::fputs((ui::clean_line(ui::colors::warning(
                    tr("Warning: the WebDAV password is sent unencrypted over http://; use https:// "
                       "where the server offers it.",
                       "警告：WebDAV 密码将通过 http:// 明文发送；服务器支持时请改用 https://。"))) +
                "\n")
                   .c_str(),
               stderr);
}

error::Status jianguoyun(const Matches& m) {
    auto username = m.get("username").value_or("");
    auto secret = read_secret(m.get("password"), "Password");
    if (!secret) return std::unexpected(secret.error());
    core::WebDavSyncSettings s = brindle::device_settings::webdav_preset_settings(username, secret->value_or(""));
    if (auto v = m.get("remote_root")) s.remote_root = *v;
    if (auto v = m.get("profile")) s.profile = *v;
    apply_auto_sync(m, s);
    brindle::device_settings::normalize_webdav(s);
    if (auto st = brindle::device_settings::set_webdav_sync_settings(s); !st) return st;
    if (auto st = services::webdav_sync::run_check_connection_blocking(); !st) return st;
    line(ui::colors::success(tr("✓ Jianguoyun WebDAV preset applied.", "✓ 已应用坚果云 WebDAV 预设。")));
    return {};
}

error::Status check_connection() {
    warn_if_plain_http();
    if (auto st = services::webdav_sync::run_check_connection_blocking(); !st) return st;
    line(ui::colors::success(tr("✓ WebDAV connection succeeded.", "✓ WebDAV 连接成功。")));
    return {};
}

error::Status run_operation(const std::function<error::Result<services::webdav_sync::WebDavSyncOutcome>()>& op,
                            bool replaces_local) {
    warn_if_plain_http();
    auto outcome = op();
    if (!outcome) return std::unexpected(outcome.error());
    if (replaces_local) sync_live_after_webdav();
    if (outcome->kind == 2) {
        line(ui::colors::info(tr("The remote holds only V1 sync data; run `config webdav migrate-v1-to-v2` to "
                                 "migrate it.",
                                 "远端只有 V1 同步数据；可运行 `config webdav migrate-v1-to-v2` 迁移。")));
        return {};
    }
    line(ui::colors::success(outcome->message));
    return {};
}

} // namespace

void sync_live_after_webdav() {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return;
    if (auto st = services::provider::sync_current_to_live(**state); !st)
        line(ui::colors::warning(
            tr("Live config sync after WebDAV operation failed: ", "WebDAV 操作后同步 live 配置失败: ") +
            cli::base::i18n::error_for_ui(st.error())));
}

} // namespace brindle::cli::commands::config

namespace brindle::cli::commands::webdav {

error::Status execute(const Matches& m) {
    namespace sync = services::webdav_sync;
    const std::string op = m.word(2);
    if (op == "show") return config::show();
    if (op == "set") return config::set(m);
    if (op == "clear") return config::clear();
    if (op == "jianguoyun") return config::jianguoyun(m);
    if (op == "check-connection") return config::check_connection();
    if (op == "upload") return config::run_operation(&sync::run_upload_blocking, false);
    if (op == "download")
        return config::run_operation([] { return sync::run_download_blocking(proxy_service::restore_while_unserved); },
                                     true);
    if (op == "migrate-v1-to-v2")
        return config::run_operation(
            [] { return sync::run_migrate_v1_to_v2_blocking(proxy_service::restore_while_unserved); }, true);
    return not_built(m, "the WebDAV command");
}

} // namespace brindle::cli::commands::webdav
