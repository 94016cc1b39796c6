// The settings group: the UI language here; the other settings subcommands
// need the settings command handler, which this build does not have yet.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/i18n.h"
#include "cli/ui/colors.h"
#include "settings/settings.h"
#include "store/settings_actions.h"

namespace brindle::cli::commands::settings {

error::Status execute(const Matches& m) {
    if (m.word(1) == "language") {
        if (auto value = m.get("language")) {
            auto language = *value == "zh" ? i18n::Language::Chinese : i18n::Language::English;
            if (auto ok = i18n::set_language(language); !ok) return ok;
            std::puts(ui::colors::success(i18n::tr("✓ Language set to: ", "✓ 语言已设置为: ") + *value).c_str());
            return {};
        }
        std::puts(i18n::current_language() == i18n::Language::Chinese ? "zh" : "en");
        return {};
    }
    const std::string group = m.word(1), action = m.word(2);
    auto device = brindle::settings::get_settings();
    if (group == "claude-onboarding") {
        if (action == "show") {
            std::printf("Claude onboarding skip: %s\n", device.skip_claude_onboarding ? "enabled" : "disabled");
            return {};
        }
        return set_claude_onboarding_skip(action == "skip");
    }
    if (group == "claude-plugin") {
        if (action == "show") {
            std::printf("Claude plugin integration: %s\n", device.enable_claude_plugin_integration ? "enabled" : "disabled");
            return {};
        }
        return set_claude_plugin_integration(action == "enable");
    }
    if (group == "codex-history") {
        if (action == "enable") return set_unified_codex_history(true, m.flag("migrate_existing"), false);
        if (action == "disable") return set_unified_codex_history(false, false, m.flag("restore"));
    }
    if (group == "visible-apps" && action == "show" && !m.flag("json")) {
        show_visible_apps();
        return {};
    }
    return not_built(m, "the settings command handler");
}

}  // namespace brindle::cli::commands::settings
