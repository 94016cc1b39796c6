#include "core/multi_app_config.h"

namespace brindle::core {

std::optional<std::string>& CommonConfigSnippets::of(AppType app) {
    switch (app) {
        case AppType::Claude: return claude;
        case AppType::Codex: return codex;
        case AppType::Gemini: return gemini;
        case AppType::OpenCode: return opencode;
        case AppType::Hermes: return hermes;
        case AppType::OpenClaw: return openclaw;
    }
    return claude;
}

ProviderManager* MultiAppConfig::find_manager(AppType app) {
    return apps.find(app_id(app));
}
const ProviderManager* MultiAppConfig::find_manager(AppType app) const {
    return apps.find(app_id(app));
}

ProviderManager& MultiAppConfig::ensure_manager(AppType app) {
    if (ProviderManager* found = find_manager(app)) return *found;
    return apps.insert_or_assign(std::string(app_id(app)), ProviderManager{});
}

} // namespace brindle::core
