/*
 * Holds the navigation state of the terminal UI: the current route, the way back, the menu
 * position, the filters, the toast and the overlays. Route changes through navigate and go_back
 * meet in arrive, which saves and restores filters and keeps focus and menu in step, while
 * switch_app maps the route and the back stack to what the new app offers. One overlay is shown
 * and at most one more is stashed beneath it. on_tick drives the time limits, counting in ticks of
 * 200 ms.
 */
#include "cli/tui/navigation/app.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include <spdlog/spdlog.h>

#include "cli/base/i18n.h"
#include "cli/tui/navigation/help_page.h"
#include "cli/tui/data/data.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/terminal/buffer.h"
#include "services/web_request/text.h"
#include "text/utf8.h"
#include "text/text.h"

namespace brindle::cli::tui::navigation {

// Only the address of the module table is kept, so the table must outlive the App. jobs may be
// null for an App that never hands work on; jobs() stops the process if such an App tries.
App::App(core::AppType app, const Modules& table, work::Jobs* jobs)
    : app_type(app), table_(&table), jobs_(jobs), pages_(std::make_shared<data::PageState>()) {}

work::Jobs& App::jobs() const {
    if (!jobs_) {
        spdlog::critical("[brindle::cli::tui] a page handed work on from an App made without the loop's jobs");
        std::abort();
    }
    return *jobs_;
}

using base::i18n::tr;

namespace {

// The number is the position in RouteKind, and route_for_app compares it with fixed ranges.
// Inserting or reordering a kind shifts those ranges.
int route_index(RouteKind k) {
    return static_cast<int>(k);
}

} // namespace

std::string nav_label(NavItem item) {
    switch (item) {
        case NavItem::Home: return tr("🏠 Home", "🏠 首页");
        case NavItem::Providers: return tr("🔑 Providers", "🔑 供应商");
        case NavItem::Usage: return tr("📊 Usage", "📊 使用统计");
        case NavItem::Sessions: return tr("🕘 Sessions", "🕘 会话");
        case NavItem::Mcp: return tr("🔌 MCP Servers", "🔌 MCP 服务器");
        case NavItem::Prompts: return tr("💬 Prompts", "💬 提示词");
        case NavItem::Memory: return tr("🧠 Memory", "🧠 记忆管理");
        case NavItem::Configuration: return tr("📋 Configuration", "📋 配置");
        case NavItem::Skills: return tr("🧩 Skills", "🧩 技能");
        case NavItem::WorkspaceFiles: return tr("📁 Workspace Files", "📁 Workspace 文件管理");
        case NavItem::EnvVariables: return tr("🌱 Env Variables", "🌱 环境变量");
        case NavItem::ToolPermissions: return tr("🔐 Tool Permissions", "🔐 工具权限");
        case NavItem::AgentsConfig: return tr("🤖 Agents Config", "🤖 Agents 配置");
        case NavItem::Settings: return tr("🔧 Settings", "🔧 设置");
        case NavItem::Exit: return tr("🚪 Exit", "🚪 退出");
    }
    return {};
}

// The order here is the order nav_index counts in. Some items are missing from some menus, for
// example Mcp and Skills under OpenClaw, so a search in the result can come back empty. The lists
// are static, which keeps the returned reference valid.
const std::vector<NavItem>& menu_for_app(core::AppType app) {
    using N = NavItem;
    static const std::vector<NavItem> common{N::Home,    N::Providers, N::Mcp,           N::Skills,   N::Sessions,
                                             N::Prompts, N::Usage,     N::Configuration, N::Settings, N::Exit};
    static const std::vector<NavItem> hermes{N::Home,   N::Providers, N::Mcp,           N::Skills,   N::Sessions,
                                             N::Memory, N::Usage,     N::Configuration, N::Settings, N::Exit};
    static const std::vector<NavItem> openclaw{N::Home,          N::Providers,       N::Sessions,     N::WorkspaceFiles,
                                               N::EnvVariables,  N::ToolPermissions, N::AgentsConfig, N::Usage,
                                               N::Configuration, N::Settings,        N::Exit};
    if (app == core::AppType::Hermes) return hermes;
    if (app == core::AppType::OpenClaw) return openclaw;
    return common;
}

NavItem nav_item_for_route(core::AppType app, const Route& route) {
    using R = RouteKind;
    // The OpenClaw pages have menu items of their own only in the OpenClaw menu; for another app
    // they count as part of Configuration.
    const bool claw = app == core::AppType::OpenClaw;
    switch (route.kind) {
        case R::Main: return NavItem::Home;
        case R::Providers:
        case R::ProviderDetail: return NavItem::Providers;
        case R::Usage:
        case R::UsageDetails:
        case R::UsageLogDetail:
        case R::Pricing: return NavItem::Usage;
        case R::Sessions: return NavItem::Sessions;
        case R::Mcp: return NavItem::Mcp;
        case R::Prompts: return NavItem::Prompts;
        case R::HermesMemory: return NavItem::Memory;
        case R::Config:
        case R::ConfigWebDav: return NavItem::Configuration;
        case R::ConfigOpenClawWorkspace:
        case R::ConfigOpenClawDailyMemory: return claw ? NavItem::WorkspaceFiles : NavItem::Configuration;
        case R::ConfigOpenClawEnv: return claw ? NavItem::EnvVariables : NavItem::Configuration;
        case R::ConfigOpenClawTools: return claw ? NavItem::ToolPermissions : NavItem::Configuration;
        case R::ConfigOpenClawAgents: return claw ? NavItem::AgentsConfig : NavItem::Configuration;
        case R::Skills:
        case R::SkillsDiscover:
        case R::SkillsRepos:
        case R::SkillDetail: return NavItem::Skills;
        case R::Settings:
        case R::SettingsProxy:
        case R::SettingsAccounts: return NavItem::Settings;
    }
    return NavItem::Home;
}

Route route_for_nav(NavItem item) {
    using R = RouteKind;
    switch (item) {
        case NavItem::Home: return {R::Main};
        case NavItem::Providers: return {R::Providers};
        case NavItem::Usage: return {R::Usage};
        case NavItem::Sessions: return {R::Sessions};
        case NavItem::Mcp: return {R::Mcp};
        case NavItem::Prompts: return {R::Prompts};
        case NavItem::Memory: return {R::HermesMemory};
        case NavItem::Configuration: return {R::Config};
        case NavItem::Skills: return {R::Skills};
        case NavItem::WorkspaceFiles: return {R::ConfigOpenClawWorkspace};
        case NavItem::EnvVariables: return {R::ConfigOpenClawEnv};
        case NavItem::ToolPermissions: return {R::ConfigOpenClawTools};
        case NavItem::AgentsConfig: return {R::ConfigOpenClawAgents};
        case NavItem::Settings: return {R::Settings};
        case NavItem::Exit: return {R::Main};
    }
    return {R::Main};
}

// Returns the route unchanged if the app has that page, otherwise a fallback page. A route with
// index 10 stays under Hermes but becomes Main under OpenClaw. For the remaining apps HermesMemory
// leads to Main, indexes 12 to 16 lead to Config, and everything else stays.
Route route_for_app(core::AppType app, const Route& route) {
    const int i = route_index(route.kind);
    auto in = [i](int lo, int hi) { return i >= lo && i <= hi; };
    if (app == core::AppType::Hermes) return (in(0, 8) || i == 10 || in(18, 24)) ? route : Route{RouteKind::Main};
    if (app == core::AppType::OpenClaw) return (in(0, 7) || in(12, 16) || in(22, 24)) ? route : Route{RouteKind::Main};
    if (route.kind == RouteKind::HermesMemory) return {RouteKind::Main};
    if (in(12, 16)) return {RouteKind::Config};
    return route;
}

std::string normalized_filter(std::string_view text) {
    text = text::trim(text);
    // Full Unicode lower case: "É" finds "é".
    return services::web_request::text::unicode_lower(text);
}

// The filter must already have gone through normalized_filter, as only the texts are normalized
// here: "foo" finds " Foobar", while "Foo" would find nothing. An empty filter matches every row.
bool row_matches(std::string_view filter, std::initializer_list<std::string_view> texts) {
    if (filter.empty()) return true;
    for (auto t : texts)
        if (normalized_filter(t).find(filter) != std::string::npos) return true;
    return false;
}

// The result holds positions in data.providers, and the list's selection counts in this result. If
// the filter leaves providers 1 and 4, the result is {1, 4} and selection 1 means provider 4.
std::vector<std::size_t> App::visible_providers(const data::UiData& data) const {
    const std::string needle = normalized_filter(filter.text);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < data.providers.size(); ++i)
        if (row_matches(needle, {data.providers[i].name, data.providers[i].id})) out.push_back(i);
    return out;
}

void App::clamp_selections(const data::UiData& data) {
    const auto shown = visible_providers(data);
    auto& selected = provider_list().selected;
    // A row asked for by id wins over the old position. If the filter or the data does not show it
    // yet, the request stays and is tried again at the next call.
    if (auto& wanted = provider_list().select_id) {
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (data.providers[shown[i]].id == *wanted) {
                selected = i;
                wanted.reset();
                // Leaving the loop at once is required: wanted is empty now, and the next
                // comparison would read it.
                break;
            }
    }
    const auto n = shown.size();
    // With no rows the selection is 0, because n - 1 would wrap around. A selection of 5 with 3
    // rows left becomes 2.
    selected = n == 0 ? 0 : std::min(selected, n - 1);
}

// There is a single toast, so a new one replaces whatever is showing, a sticky one included.
void App::push_toast(std::string message, ToastLevel level) {
    toast = Toast{std::move(message), kToastTicks, level};
}

void App::push_sticky_toast(std::string message, ToastLevel level) {
    toast = Toast{std::move(message), kToastTicks, level, true};
}

void App::drop_sticky_toast() {
    if (toast && toast->sticky) toast.reset();
}

// Clears every trace of a pending login. An open question about cancelling it would have nothing
// left to cancel, so it closes too, while any other overlay stays.
void App::end_chatgpt_login() {
    part<data::AccountsPageState>().chatgpt_login.reset();
    drop_sticky_toast();
    if (overlay_.kind == Overlay::Kind::Confirm && overlay_.confirm == ConfirmAction::CancelChatGptLogin)
        close_overlay();
}

long ticks_for_seconds(std::uint64_t seconds) {
    constexpr std::uint64_t kTickMs = 200;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
    // Checked before multiplying, so seconds * 1000 cannot overflow and the result fits in a long
    // even where that has 32 bits.
    if (seconds > kMax / 1000) return std::numeric_limits<long>::max();
    // Rounds up, so a wait is not cut short: 1 second gives (1000 + 199) / 200 = 5 ticks. Zero
    // seconds would give 0 and is raised to 1.
    return static_cast<long>(std::max<std::uint64_t>((seconds * 1000 + kTickMs - 1) / kTickMs, 1));
}

void App::on_tick() {
    ++tick;
    if (const auto& login = part<data::AccountsPageState>().chatgpt_login; login && tick >= login->deadline_tick) {
        // The login ends before the new message is pushed, since ending it also removes the sticky
        // toast.
        end_chatgpt_login();
        part<data::AccountsPageState>().busy = false;
        push_toast(tr("Login expired.", "登录已过期。"), ToastLevel::Warning);
    }
    // The sticky test comes first, so a sticky toast is not counted down and stays until it is
    // dropped or replaced.
    if (toast && !toast->sticky && --toast->remaining <= 0) toast.reset();
}

// The Daily Memory filter is a search of the files: it does not carry over
// to or from another page.
void App::clear_filter_around_daily(const Route& from, const Route& to) {
    const auto daily = RouteKind::ConfigOpenClawDailyMemory;
    if ((from.kind == daily) != (to.kind == daily)) clear_filter();
}

// Also resets the message search and the Daily Memory query with its results, so no page keeps a
// search whose text is gone. Filters remembered in page_filters are not touched.
void App::clear_filter() {
    filter.clear();
    filter_editing = false;
    part<data::SessionsState>().message_search_editing = false;
    part<data::WorkspacePageState>().daily_query.clear();
    part<data::WorkspacePageState>().daily_results.clear();
    part<data::WorkspacePageState>().daily_index = 0;
}

void App::arrive(Route to) {
    const auto daily = RouteKind::ConfigOpenClawDailyMemory;
    // Compares kinds only, so moving between two routes of the same kind, which differ in other
    // fields, keeps the filter as typed.
    const bool other_page = to.kind != route.kind;
    if (other_page) {
        // The filter stays with the page it was typed on (Daily Memory's is a
        // search of the files, begun anew each time).
        if (route.kind == daily || text::trimmed(filter.text).empty()) page_filters.erase(route.kind);
        else page_filters[route.kind] = filter.text;
        filter.clear();
        filter_editing = false;
    }
    // Has to come after the old page's filter was saved and before the new page's is restored;
    // clear_filter would otherwise wipe text that is still needed. It also needs route to hold the
    // old page still.
    clear_filter_around_daily(route, to);
    if (other_page && to.kind != daily)
        if (auto kept = page_filters.find(to.kind); kept != page_filters.end()) filter.set_text(kept->second);
    route = std::move(to);
    content_focus = route.kind != RouteKind::Main;
    // Main is the root: once there, nothing lies behind it, and go_back asks about quitting
    // instead.
    if (route.kind == RouteKind::Main) back_stack.clear();
    const auto& menu = menu_for_app(app_type);
    auto it = std::find(menu.begin(), menu.end(), nav_item_for_route(app_type, route));
    // A page without an item in this app's menu leaves the menu mark where it was.
    if (it != menu.end()) nav_index = static_cast<std::size_t>(it - menu.begin());
}

// The old route is pushed before arrive, which overwrites route and empties the stack when the
// target is Main. Navigating to the current route does nothing, so the stack gains no step that
// leads nowhere.
void App::navigate(Route to) {
    if (to == route) return;
    back_stack.push_back(route);
    arrive(std::move(to));
}

void App::go_back() {
    if (route.kind == RouteKind::Main) {
        open_confirm(ConfirmAction::Quit, tr("Exit", "退出"), tr("Exit brindle?", "确定退出 brindle？"));
        return;
    }
    // Main is the target when the stack is empty. After Main, Providers and ProviderDetail the
    // stack is {Main, Providers}: the first step back shows Providers, the second Main.
    Route to{RouteKind::Main};
    if (!back_stack.empty()) {
        to = back_stack.back();
        back_stack.pop_back();
    }
    arrive(std::move(to));
}

// Does not go through arrive, since the remembered filters belong to the other app's lists and
// must not come back. They are dropped here before the route is mapped.
void App::switch_app(core::AppType app) {
    clear_filter();
    page_filters.clear();
    app_type = app;
    const Route old = route;
    route = route_for_app(app, route);
    // Pages the new app keeps stay reachable through Esc; the entries that
    // now lead to the page on screen would make Esc do nothing, so the ones
    // on top go.
    for (auto& r : back_stack) r = route_for_app(app, r);
    while (!back_stack.empty() && back_stack.back() == route) back_stack.pop_back();
    const auto& menu = menu_for_app(app);
    auto it = std::find(menu.begin(), menu.end(), nav_item_for_route(app, route));
    if (it != menu.end()) nav_index = static_cast<std::size_t>(it - menu.begin());
    // Focus moves only if the page had to change; otherwise the user stays in the menu or the
    // content as before.
    if (!(route == old)) content_focus = route.kind != RouteKind::Main;
    // The list positions are those of the other app's lists: installing the
    // new app's data clamps them as a reload of the current app does.
    provider_list().select_id.reset();
}

void App::show_help(const HelpPage& page) {
    Overlay o;
    o.kind = Overlay::Kind::Help;
    o.title = page.title;
    o.subtitle = page.subtitle;
    // What the screen's hint rows had no room for ("? more") comes first,
    // above the page's own lines.
    if (!hints_left_out.empty()) {
        o.lines.push_back(tr("Keys of this screen left out of its hint row:", "本屏按键行未显示的按键："));
        for (const auto& [key, label] : hints_left_out)
            o.lines.push_back("  " + key + (label.empty() ? "" : "  " + label));
        // The blank line separates the two groups, so it is left out when the page has no lines of
        // its own.
        if (!page.lines.empty()) o.lines.emplace_back();
    }
    o.lines.insert(o.lines.end(), page.lines.begin(), page.lines.end());
    overlay_ = std::move(o);
}

void App::open_loading() {
    // The values are given by position and must follow the order of the fields in Overlay.
    overlay_ = Overlay{
        Overlay::Kind::Loading,
        tr("Working…", "处理中…"),
        {tr("Loading brindle data. The interface will be ready shortly.", "正在加载 brindle 数据，界面很快就绪。")},
        ConfirmAction::Notice,
        0};
}

Overlay& App::open_confirm(ConfirmAction action, std::string title, std::string message,
                           std::vector<std::string> args) {
    Overlay o;
    o.kind = Overlay::Kind::Confirm;
    o.title = std::move(title);
    o.lines = {std::move(message)};
    o.confirm = action;
    o.args = std::move(args);
    // Replaces the shown overlay but leaves the stash alone, so an overlay stashed earlier comes
    // back when this one closes. The reference returned is to the member itself, and the next
    // overlay opened overwrites what it refers to.
    overlay_ = std::move(o);
    return overlay_;
}

// Brings the stashed overlay back, or shows none if the stash is empty. The stash is emptied
// explicitly because a moved-from object may still hold old values, which a second close would
// show again.
void App::close_overlay() {
    overlay_ = std::move(stashed_);
    stashed_ = {};
}

Overlay& App::open_overlay(Overlay o) {
    overlay_ = std::move(o);
    return overlay_;
}

// Keeps the current overlay for close_overlay to restore. The stash holds one: opening a third
// this way drops the first.
Overlay& App::open_overlay_over(Overlay o) {
    stashed_ = std::move(overlay_);
    overlay_ = std::move(o);
    return overlay_;
}

// Unlike close_overlay this does not bring the stashed overlay up; it stays stashed for a later
// close.
void App::dismiss_overlay() {
    overlay_ = {};
}

void App::close_all_overlays() {
    overlay_ = {};
    stashed_ = {};
}

void App::forget_stashed_overlay() {
    stashed_ = {};
}

// Only sets the flag; nothing is stopped or closed at this point.
void App::request_quit() {
    quit_ = true;
}

Overlay& App::open_text_input(std::string title, std::string prompt, int kind, std::string initial, bool masked) {
    Overlay o;
    o.kind = Overlay::Kind::TextInput;
    o.title = std::move(title);
    o.prompt = std::move(prompt);
    o.input.set_text(initial);
    o.submit = kind;
    o.masked = masked;
    overlay_ = std::move(o);
    return overlay_;
}

Overlay& App::open_list_picker(std::string picker, std::string title, std::vector<std::string> items,
                               std::size_t selected, std::vector<std::string> args) {
    Overlay o;
    o.kind = Overlay::Kind::ListPicker;
    o.picker = std::move(picker);
    o.title = std::move(title);
    o.items = std::move(items);
    // Reads o.items, since the parameter has been moved from. A start row of 9 in a list of 4
    // becomes 3, and an empty list gives 0.
    o.selected = o.items.empty() ? 0 : std::min(selected, o.items.size() - 1);
    o.args = std::move(args);
    overlay_ = std::move(o);
    return overlay_;
}

} // namespace brindle::cli::tui::navigation
