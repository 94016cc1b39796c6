#include "core/mcp.h"

namespace brindle::core {

namespace {
bool* flag(McpApps& apps, AppType app) {
    switch (app) {
        case AppType::Claude: return &apps.claude;
        case AppType::Codex: return &apps.codex;
        case AppType::Gemini: return &apps.gemini;
        case AppType::OpenCode: return &apps.opencode;
        case AppType::Hermes: return &apps.hermes;
        case AppType::OpenClaw: return nullptr; // no switch
    }
    return nullptr;
}
} // namespace

bool is_enabled(const McpApps& apps, AppType app) {
    bool* f = flag(const_cast<McpApps&>(apps), app);
    return f && *f;
}

void set_enabled(McpApps& apps, AppType app, bool on) {
    if (bool* f = flag(apps, app)) *f = on;
}

std::vector<AppType> enabled_apps(const McpApps& apps) {
    std::vector<AppType> out;
    for (AppType app : kAllApps)
        if (is_enabled(apps, app)) out.push_back(app);
    return out;
}

McpApps apps_from_names(const std::vector<std::string>& names) {
    McpApps apps;
    for (const auto& name : names)
        if (auto app = app_from_id(name)) set_enabled(apps, *app, true);
    return apps;
}

McpApps only_app(AppType app) {
    McpApps apps;
    set_enabled(apps, app, true);
    return apps;
}

} // namespace brindle::core
