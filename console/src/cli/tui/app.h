// The application state of the terminal UI: page (route) and back stack, the
// left menu, focus, filter, toast and the one open overlay. Key handling
// changes only this state and asks for at most one action, which the run loop
// carries out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/tui/data.h"
#include "cli/tui/keys.h"

namespace brindle::cli::tui::app {

enum class RouteKind {
    Main,
    Providers,
    Usage,
    UsageDetails,
    UsageLogDetail,
    Pricing,
    Sessions,
    ProviderDetail,
    Mcp,
    Prompts,
    HermesMemory,
    Config,
    ConfigOpenClawWorkspace,
    ConfigOpenClawDailyMemory,
    ConfigOpenClawEnv,
    ConfigOpenClawTools,
    ConfigOpenClawAgents,
    ConfigWebDav,
    Skills,
    SkillsDiscover,
    SkillsRepos,
    SkillDetail,
    Settings,
    SettingsProxy,
    SettingsAccounts
};

struct Route {
    RouteKind kind = RouteKind::Main;
    std::string id; // UsageLogDetail, ProviderDetail, SkillDetail
    bool operator==(const Route&) const = default;
};

enum class NavItem {
    Home,
    Providers,
    Usage,
    Sessions,
    Mcp,
    Prompts,
    Memory,
    Configuration,
    Skills,
    WorkspaceFiles,
    EnvVariables,
    ToolPermissions,
    AgentsConfig,
    Settings,
    Exit
};

std::string nav_label(NavItem item);
const std::vector<NavItem>& menu_for_app(AppType app);
NavItem nav_item_for_route(AppType app, const Route& route);
Route route_for_nav(NavItem item);
Route route_for_app(AppType app, const Route& route);

enum class ToastLevel { Info = 0, Success = 1, Warning = 2, Error = 3 };
inline constexpr int kToastTicks = 12;

struct Toast {
    std::string message;
    int remaining = kToastTicks;
    ToastLevel level = ToastLevel::Info;
};

enum class ConfirmAction { Quit, Notice, VisibleAppsDetected };

struct Overlay {
    enum class Kind { None, Help, Loading, Confirm } kind = Kind::None;
    std::string title;
    std::vector<std::string> lines;
    ConfirmAction confirm = ConfirmAction::Notice;
    int scroll = 0;
};

enum class ActionKind { None, Quit, SwitchApp, Refresh };

struct Action {
    ActionKind kind = ActionKind::None;
    AppType app = AppType::Claude;
};

struct App {
    explicit App(AppType app) : app_type(app) {}

    AppType app_type;
    std::vector<AppType> visible_apps;
    Route route;
    std::vector<Route> back_stack;
    std::size_t nav_index = 0;
    bool content_focus = false;
    bool filter_editing = false;
    std::string filter;
    std::size_t provider_selected = 0;
    std::optional<Toast> toast;
    Overlay overlay;
    Overlay stashed;
    bool quit = false;
    long tick = 0;
    int width = 80, height = 24;

    Action handle_key(const data::UiData& data, KeyEvent key);
    void on_tick();
    void push_toast(std::string message, ToastLevel level);
    void navigate(Route to);
    void go_back();
    void switch_app(AppType app);
    void clamp_selections(const data::UiData& data);
    // The providers the filter keeps, as indexes into the snapshot.
    std::vector<std::size_t> visible_providers(const data::UiData& data) const;
    void open_help();
    void open_loading();
    void open_confirm(ConfirmAction action, std::string title, std::string message);

private:
    Action handle_overlay_key(const KeyEvent& key);
    Action handle_filter_key(const KeyEvent& key);
    Action handle_menu_key(const KeyEvent& key);
    Action handle_content_key(const data::UiData& data, const KeyEvent& key);
};

// The filter as matched: trimmed and lower-cased.
std::string normalized_filter(std::string_view text);
bool row_matches(std::string_view filter, std::initializer_list<std::string_view> texts);

} // namespace brindle::cli::tui::app
