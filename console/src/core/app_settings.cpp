#include "core/app_settings.h"

namespace brindle::core {

std::optional<std::string>& AppSettings::current_provider(AppType app) {
    switch (app) {
        case AppType::Claude: return current_provider_claude;
        case AppType::Codex: return current_provider_codex;
        case AppType::Gemini: return current_provider_gemini;
        case AppType::OpenCode: return current_provider_opencode;
        case AppType::Hermes: return current_provider_hermes;
        case AppType::OpenClaw: return current_provider_openclaw;
    }
    return current_provider_claude;
}

std::optional<std::string>& AppSettings::config_dir(AppType app) {
    switch (app) {
        case AppType::Claude: return claude_config_dir;
        case AppType::Codex: return codex_config_dir;
        case AppType::Gemini: return gemini_config_dir;
        case AppType::OpenCode: return opencode_config_dir;
        case AppType::Hermes: return hermes_config_dir;
        case AppType::OpenClaw: return openclaw_config_dir;
    }
    return claude_config_dir;
}

namespace {
bool& visible_flag(VisibleApps& v, AppType app) {
    switch (app) {
        case AppType::Claude: return v.claude;
        case AppType::Codex: return v.codex;
        case AppType::Gemini: return v.gemini;
        case AppType::OpenCode: return v.opencode;
        case AppType::Hermes: return v.hermes;
        case AppType::OpenClaw: return v.openclaw;
    }
    return v.claude;
}
} // namespace

bool AppSettings::is_visible(AppType app) const {
    return visible_flag(const_cast<VisibleApps&>(visible_apps), app);
}
void AppSettings::set_visible(AppType app, bool on) {
    visible_flag(visible_apps, app) = on;
}

} // namespace brindle::core
