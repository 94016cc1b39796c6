#include "cli/tui/pages/switch_followups.h"

#include "claude_plugin/claude_plugin.h"
#include "cli/commands/provider_forms.h"
#include "cli/base/i18n.h"
#include "proxy_transform/provider_adapters.h"

namespace brindle::cli::tui::pages::switch_followups {

using base::i18n::tr;

std::optional<std::string> sync_editor_plugin(core::AppType app, const core::Provider& provider) {
    if (auto synced = claude_plugin::sync_for_provider(app, provider); !synced)
        return tr("Failed to sync Claude Code for VSCode integration: ", "同步 Claude Code for VSCode 插件失败: ") +
               cli::base::i18n::error_for_ui(synced.error());
    return std::nullopt;
}

void offer_proxy_notice(navigation::App& app, const data::UiData& data, const core::Provider& provider) {
    if (app.app_type != core::AppType::Claude ||
        data.proxy.app_route_state(app.app_type) != data::RouteState::NotRouted)
        return;
    const std::string format = proxy_transform::claude::claude_api_format(provider);
    if (format == "anthropic") return;
    const std::string label = commands::provider_input::claude_api_format_label(format);
    app.open_confirm(navigation::ConfirmAction::Notice, tr("Proxy Required", "需开启代理"),
                     claude_format_needs_proxy(label));
}

std::string claude_format_needs_proxy(const std::string& label) {
    return tr("Switched to " + label +
                  ".\nThis format requires the local proxy.\nRun `brindle proxy serve --takeover claude` in another "
                  "terminal to route Claude through it.",
              "已切换为 " + label +
                  "。\n该格式需开启本地代理使用。\n请在另一个终端运行 `brindle proxy serve --takeover claude`，让 "
                  "Claude 走本地代理。");
}

} // namespace brindle::cli::tui::pages::switch_followups
