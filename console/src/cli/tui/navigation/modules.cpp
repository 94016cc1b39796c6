/*
 * Fills and reads the table that ties pages, overlays, dialogs, actions and save targets to the
 * functions serving them, and runs one action through it. Modules register through ModuleTable;
 * the first entry for a slot stays, and a later one for the same slot is dropped and noted in the
 * list that duplicates() returns, so that list is worth reading once registration is over. Lookups
 * hand out pointers into the table, or null, so the table must outlive them. run_action carries
 * out a few kinds directly and passes the rest to their registered handler, then raises the
 * context's reload flag if the kind calls for it.
 */
#include "cli/tui/navigation/modules.h"

#include <iterator>
#include <utility>

#include <spdlog/spdlog.h>

namespace brindle::cli::tui::navigation {

namespace {

// Keeps the first value for a key: emplace does not overwrite, and its false result becomes a
// duplicate note made of the label and the key's number, such as "text submit 3". The key must
// convert to long, so string keys cannot come through here.
template <class Map, class Key, class Value>
void add(Map& m, const Key& key, Value value, std::vector<std::string>& duplicates, const char* what) {
    if (!m.emplace(key, std::move(value)).second)
        duplicates.push_back(std::string(what) + " " + std::to_string(static_cast<long>(key)));
}

// Fills one part of a page, picked by the member pointer, so a module can add keys and view in
// separate calls and in either order. A part counts as taken once it holds a callable; registering
// an empty function leaves it free and notes nothing.
template <class Key, class Part>
void add_part(std::map<Key, Page>& pages, Key route, Part Page::*part, Part value, std::vector<std::string>& duplicates,
              const char* what) {
    // The index operator creates the page on first use with all its parts empty. A route that has
    // only a view is therefore found by page(), and its other parts must be tested before they are
    // called.
    auto& slot = pages[route].*part;
    if (slot) duplicates.push_back(std::string(what) + " " + std::to_string(static_cast<int>(route)));
    else slot = std::move(value);
}

// The same rule for overlays; the map's value type selects this overload. Keys and view are
// separate slots here too, so a second view is noted even when the first module never gave keys.
template <class Key, class Part>
void add_part(std::map<Key, OverlayModule>& overlays, Key kind, Part OverlayModule::*part, Part value,
              std::vector<std::string>& duplicates, const char* what) {
    auto& slot = overlays[kind].*part;
    if (slot) duplicates.push_back(std::string(what) + " " + std::to_string(static_cast<int>(kind)));
    else slot = std::move(value);
}

// Returns the address of the stored value, or null for a key nobody registered. Map nodes stay in
// place when other keys are inserted, so the pointer holds until its own entry or the map goes
// away.
template <class Map, class Key>
const typename Map::mapped_type* find_in(const Map& m, const Key& k) {
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
}

// The log line is written in every build. With BRINDLE_TUI_STRICT_ACTIONS defined the caller also
// gets an error; without it the caller gets success, and the log is the only trace of the missing
// handler.
error::Status unhandled(navigation::ActionKind kind) {
    const std::string text = "No handler takes the action " + std::string(action_kind_name(kind));
    spdlog::error("{}", text);
#ifdef BRINDLE_TUI_STRICT_ACTIONS
    return std::unexpected(error::core_error_localized(
        "tui_unhandled_action", "没有处理该操作的模块: " + std::string(action_kind_name(kind)), text));
#else
    return {};
#endif
}

} // namespace

void ModuleTable::page_keys(navigation::RouteKind route, KeyHandler handler) {
    add_part(m_.pages, route, &Page::keys, std::move(handler), duplicates_, "page keys of route");
}
void ModuleTable::page_view(navigation::RouteKind route, PageView view) {
    add_part(m_.pages, route, &Page::view, std::move(view), duplicates_, "page view of route");
}
void ModuleTable::page_sideways(navigation::RouteKind route, KeyHandler handler) {
    add_part(m_.pages, route, &Page::sideways, std::move(handler), duplicates_, "sideways keys of route");
}
void ModuleTable::page_any_focus(navigation::RouteKind route, KeyHandler handler) {
    add_part(m_.pages, route, &Page::any_focus, std::move(handler), duplicates_, "any-focus keys of route");
}
void ModuleTable::page_search_changed(navigation::RouteKind route, AppChange handler) {
    add_part(m_.pages, route, &Page::search_changed, std::move(handler), duplicates_, "search change of route");
}
void ModuleTable::overlay_keys(navigation::Overlay::Kind kind, OverlayKeyHandler handler) {
    add_part(m_.overlays, kind, &OverlayModule::keys, std::move(handler), duplicates_, "keys of overlay");
}
void ModuleTable::overlay_view(navigation::Overlay::Kind kind, OverlayView view) {
    add_part(m_.overlays, kind, &OverlayModule::view, std::move(view), duplicates_, "view of overlay");
}
// Screens have no key, so they are appended: several can be registered, they stay in the order of
// registration, and no duplicate is ever noted for them.
void ModuleTable::screen_keys(KeyHandler handler) {
    m_.screen_keys.push_back(std::move(handler));
}
void ModuleTable::screen_view(ScreenView view) {
    m_.screen_views.push_back(std::move(view));
}
// Submit and cancel live in separate maps, so one dialog kind can have one of each under the same
// number.
void ModuleTable::text_submit(int kind, TextSubmitHandler handler) {
    add(m_.text_submits, kind, std::move(handler), duplicates_, "text submit");
}
void ModuleTable::text_cancel(int kind, AppChange handler) {
    add(m_.text_cancels, kind, std::move(handler), duplicates_, "text cancel");
}
// Does its own emplace because the name is a string, which the shared helper could not turn into a
// number for its note.
void ModuleTable::list_picker(const std::string& name, ListPickHandler handler) {
    if (!m_.list_pickers.emplace(name, std::move(handler)).second) duplicates_.push_back("list picker " + name);
}
void ModuleTable::confirm(navigation::ConfirmAction action, ConfirmHandler handler) {
    add(m_.confirms, action, std::move(handler), duplicates_, "confirm answer");
}
// Notes a clash by the kind's name instead of its number, so the message reads like "action
// DeleteSession".
void ModuleTable::action(navigation::ActionKind kind, ActionHandler handler) {
    if (!m_.actions.emplace(kind, std::move(handler)).second)
        duplicates_.push_back("action " + std::string(action_kind_name(kind)));
}
void ModuleTable::save(SubmitKind kind, SaveHandler handler) {
    add(m_.saves, kind, std::move(handler), duplicates_, "editor save");
}
// Goes through the two single-part calls, so each half is checked by itself: if the route's keys
// are taken but its view is free, the view is still stored and only the keys are noted.
void ModuleTable::page(navigation::RouteKind route, KeyHandler keys, PageView view) {
    page_keys(route, std::move(keys));
    page_view(route, std::move(view));
}
void ModuleTable::overlay(navigation::Overlay::Kind kind, OverlayKeyHandler keys, OverlayView view) {
    overlay_keys(kind, std::move(keys));
    overlay_view(kind, std::move(view));
}
// Pushes one entry to each list. Since either list can also grow through its own call, equal
// positions in the two need not belong to the same screen.
void ModuleTable::screen(KeyHandler keys, ScreenView view) {
    screen_keys(std::move(keys));
    screen_view(std::move(view));
}
// Each kind receives its own copy of the handler, so state the handler captured by value is not
// shared between targets. A kind listed twice, or already registered, is noted as a duplicate like
// a single save.
void ModuleTable::save(std::initializer_list<SubmitKind> kinds, const SaveHandler& handler) {
    for (auto kind : kinds) save(kind, handler);
}

// The help, account removal and provider form entries are single functions instead of maps, so a
// non-empty function is itself the sign that the slot is taken.
void ModuleTable::help_pages(HelpPageFor pages) {
    if (m_.help) duplicates_.push_back("help pages");
    else m_.help = std::move(pages);
}
void ModuleTable::account_removed(AccountRemoved handler) {
    if (m_.account_removed) duplicates_.push_back("account removal");
    else m_.account_removed = std::move(handler);
}
void ModuleTable::provider_form(ProviderFormOpener opener) {
    if (m_.provider_form) duplicates_.push_back("provider form");
    else m_.provider_form = std::move(opener);
}

const Page* page(const Modules& table, navigation::RouteKind route) {
    return find_in(table.pages, route);
}
const OverlayModule* overlay_module(const Modules& table, navigation::Overlay::Kind kind) {
    return find_in(table.overlays, kind);
}
const TextSubmitHandler* text_submit(const Modules& table, int kind) {
    return find_in(table.text_submits, kind);
}
const AppChange* text_cancel(const Modules& table, int kind) {
    return find_in(table.text_cancels, kind);
}
const ListPickHandler* list_picker(const Modules& table, const std::string& name) {
    return find_in(table.list_pickers, name);
}
const ConfirmHandler* confirm_handler(const Modules& table, navigation::ConfirmAction action) {
    return find_in(table.confirms, action);
}
const ActionHandler* action_handler(const Modules& table, navigation::ActionKind kind) {
    return find_in(table.actions, kind);
}
const SaveHandler* save_handler(const Modules& table, SubmitKind kind) {
    return find_in(table.saves, kind);
}

// Must agree with the direct cases in run_action. SwitchApp is named here although run_action has
// no case for it: passed there, it would go through the table lookup like the other kinds.
bool runs_without_handler(navigation::ActionKind kind) {
    using K = navigation::ActionKind;
    return kind == K::None || kind == K::Quit || kind == K::CloseOverlay || kind == K::Navigate ||
           kind == K::ReloadData || kind == K::SwitchApp;
}

namespace {

using K = navigation::ActionKind;

// Each kind's name, as written in the code, for messages and tests.
constexpr std::pair<navigation::ActionKind, std::string_view> kActionKindNames[] = {
    {K::None, "None"},
    {K::ReloadData, "ReloadData"},
    {K::Navigate, "Navigate"},
    {K::Quit, "Quit"},
    {K::SwitchApp, "SwitchApp"},
    {K::CheckLocalEnvironment, "CheckLocalEnvironment"},
    {K::ScanSessions, "ScanSessions"},
    {K::LoadSessionMessages, "LoadSessionMessages"},
    {K::ResumeSession, "ResumeSession"},
    {K::DeleteSession, "DeleteSession"},
    {K::ToggleSkillApp, "ToggleSkillApp"},
    {K::SetSkillApps, "SetSkillApps"},
    {K::InstallSkill, "InstallSkill"},
    {K::UninstallSkill, "UninstallSkill"},
    {K::SyncSkills, "SyncSkills"},
    {K::SetSkillSyncMethod, "SetSkillSyncMethod"},
    {K::DiscoverSkills, "DiscoverSkills"},
    {K::AddSkillRepo, "AddSkillRepo"},
    {K::RemoveSkillRepo, "RemoveSkillRepo"},
    {K::ToggleSkillRepo, "ToggleSkillRepo"},
    {K::OpenSkillImport, "OpenSkillImport"},
    {K::RescanUnmanagedSkills, "RescanUnmanagedSkills"},
    {K::ImportSkills, "ImportSkills"},
    {K::SwitchProvider, "SwitchProvider"},
    {K::SwitchProviderResolved, "SwitchProviderResolved"},
    {K::RemoveProviderFromLiveConfig, "RemoveProviderFromLiveConfig"},
    {K::SetDefaultModel, "SetDefaultModel"},
    {K::ImportLiveConfig, "ImportLiveConfig"},
    {K::DeleteProvider, "DeleteProvider"},
    {K::RunSpeedtest, "RunSpeedtest"},
    {K::TemporaryLaunch, "TemporaryLaunch"},
    {K::RunStreamCheck, "RunStreamCheck"},
    {K::SetFailoverMembership, "SetFailoverMembership"},
    {K::MoveInFailoverQueue, "MoveInFailoverQueue"},
    {K::RefreshQuota, "RefreshQuota"},
    {K::FetchModels, "FetchModels"},
    {K::SetCustomUsageRange, "SetCustomUsageRange"},
    {K::DeleteModelPricing, "DeleteModelPricing"},
    {K::RefreshManagedAccounts, "RefreshManagedAccounts"},
    {K::StartChatGptLogin, "StartChatGptLogin"},
    {K::SetDefaultAccount, "SetDefaultAccount"},
    {K::RemoveAccount, "RemoveAccount"},
    {K::ToggleMcpServer, "ToggleMcpServer"},
    {K::SetMcpServerApps, "SetMcpServerApps"},
    {K::DeleteMcpServer, "DeleteMcpServer"},
    {K::ImportMcpServers, "ImportMcpServers"},
    {K::ActivatePrompt, "ActivatePrompt"},
    {K::DeactivatePrompt, "DeactivatePrompt"},
    {K::RenamePrompt, "RenamePrompt"},
    {K::SavePrompt, "SavePrompt"},
    {K::DeletePrompt, "DeletePrompt"},
    {K::EditPromptContentExternally, "EditPromptContentExternally"},
    {K::ImportExistingPrompt, "ImportExistingPrompt"},
    {K::ExportConfig, "ExportConfig"},
    {K::ImportConfig, "ImportConfig"},
    {K::BackupConfig, "BackupConfig"},
    {K::RestoreBackup, "RestoreBackup"},
    {K::ShowFullConfig, "ShowFullConfig"},
    {K::ValidateConfig, "ValidateConfig"},
    {K::OpenProxyPanel, "OpenProxyPanel"},
    {K::AcknowledgeCommonConfigNotice, "AcknowledgeCommonConfigNotice"},
    {K::AcknowledgeUsageNotice, "AcknowledgeUsageNotice"},
    {K::WebDavCheckConnection, "WebDavCheckConnection"},
    {K::WebDavUpload, "WebDavUpload"},
    {K::WebDavDownload, "WebDavDownload"},
    {K::WebDavMigrateV1, "WebDavMigrateV1"},
    {K::ResetWebDavSettings, "ResetWebDavSettings"},
    {K::JianguoyunQuickSetup, "JianguoyunQuickSetup"},
    {K::OpenWorkspaceFile, "OpenWorkspaceFile"},
    {K::OpenDailyMemory, "OpenDailyMemory"},
    {K::SearchDailyMemory, "SearchDailyMemory"},
    {K::DeleteDailyMemory, "DeleteDailyMemory"},
    {K::OpenWorkspaceDirectory, "OpenWorkspaceDirectory"},
    {K::EditHermesMemory, "EditHermesMemory"},
    {K::SetHermesMemoryEnabled, "SetHermesMemoryEnabled"},
    {K::OpenHermesMemoryDirectory, "OpenHermesMemoryDirectory"},
    {K::ResetConfig, "ResetConfig"},
    {K::SaveEditor, "SaveEditor"},
    {K::CloseEditor, "CloseEditor"},
    {K::OpenExternalEditor, "OpenExternalEditor"},
    {K::FormatCommonConfig, "FormatCommonConfig"},
    {K::ExtractCommonConfig, "ExtractCommonConfig"},
    {K::SetSkipClaudeOnboarding, "SetSkipClaudeOnboarding"},
    {K::SetClaudePluginIntegration, "SetClaudePluginIntegration"},
    {K::SetLocalProxy, "SetLocalProxy"},
    {K::SetProxyListenAddress, "SetProxyListenAddress"},
    {K::SetProxyListenPort, "SetProxyListenPort"},
    {K::SetAutoFailover, "SetAutoFailover"},
    {K::EnableRoutingAndFailover, "EnableRoutingAndFailover"},
    {K::SetOpenClawConfigDir, "SetOpenClawConfigDir"},
    {K::SetAppProxyRoute, "SetAppProxyRoute"},
    {K::SetLanguage, "SetLanguage"},
    {K::SetVisibleAppsMode, "SetVisibleAppsMode"},
    {K::SaveVisibleApps, "SaveVisibleApps"},
    {K::AnswerVisibleAppsDetection, "AnswerVisibleAppsDetection"},
    {K::ApplyVisibleAppsManual, "ApplyVisibleAppsManual"},
    {K::CheckForUpdates, "CheckForUpdates"},
    {K::StartUpdateDownload, "StartUpdateDownload"},
    {K::CloseOverlay, "CloseOverlay"},
    {K::CancelUpdateCheck, "CancelUpdateCheck"},
};
// Compares counts, taking the kinds as numbered from 0 without gaps and kLastActionKind as the
// highest: a last value of 4 would need five rows. A new kind without a row stops the build once
// kLastActionKind covers it, but which kinds the rows hold is not compared.
static_assert(std::size(kActionKindNames) == static_cast<std::size_t>(navigation::kLastActionKind) + 1,
              "every action kind has its name");

} // namespace

// Scans the rows in turn, so they need not follow the enum's order. The returned view points at a
// string literal and stays valid for the whole run; a value without a row gives "?".
std::string_view action_kind_name(navigation::ActionKind kind) {
    for (const auto& [k, name] : kActionKindNames)
        if (k == kind) return name;
    return "?";
}

namespace runtime_actions {

// Lists the kinds that do not reload; the default covers the rest, so a new kind reloads until it
// is added to the list. DeleteProvider, for one, falls to the default and gives true, while
// FetchModels is listed and gives false.
bool reloads_after(navigation::ActionKind kind) {
    using K = navigation::ActionKind;
    switch (kind) {
        case K::None:
        case K::Navigate:
        case K::Quit:
        case K::SwitchApp:
        case K::CheckLocalEnvironment:
        case K::ScanSessions:
        case K::LoadSessionMessages:
        case K::ResumeSession:
        case K::DeleteSession:
        case K::InstallSkill:
        case K::DiscoverSkills:
        case K::OpenSkillImport:
        case K::RescanUnmanagedSkills:
        case K::RunSpeedtest:
        case K::TemporaryLaunch:
        case K::RunStreamCheck:
        case K::RefreshQuota:
        case K::FetchModels:
        case K::SetCustomUsageRange:
        case K::RefreshManagedAccounts:
        case K::StartChatGptLogin:
        case K::SetDefaultAccount:
        case K::RemoveAccount:
        case K::EditPromptContentExternally:
        case K::ImportExistingPrompt:
        case K::ExportConfig:
        case K::ShowFullConfig:
        case K::ValidateConfig:
        case K::OpenProxyPanel:
        case K::AcknowledgeCommonConfigNotice:
        case K::AcknowledgeUsageNotice:
        case K::WebDavCheckConnection:
        case K::WebDavUpload:
        case K::JianguoyunQuickSetup:
        case K::OpenWorkspaceFile:
        case K::OpenDailyMemory:
        case K::SearchDailyMemory:
        case K::OpenWorkspaceDirectory:
        case K::EditHermesMemory:
        case K::CloseEditor:
        case K::OpenExternalEditor:
        case K::FormatCommonConfig:
        case K::ExtractCommonConfig:
        case K::SetSkipClaudeOnboarding:
        case K::SetClaudePluginIntegration:
        case K::SetAppProxyRoute:
        case K::SetLanguage:
        case K::CheckForUpdates:
        case K::StartUpdateDownload:
        case K::CloseOverlay:
        case K::CancelUpdateCheck: return false;
        default: return true;
    }
}

// Takes the action by value because handlers receive it by non-const reference: they can change it
// or move strings out of it without touching the caller's copy.
error::Status run_action(ActionContext& ctx, navigation::Action action) {
    using K = navigation::ActionKind;
    // These cases return before the reload check at the end, so Navigate or Quit leaves the flag
    // as it was, and ReloadData has to set it here. The flag only asks for a reload; nothing is
    // loaded in this function.
    switch (action.kind) {
        case K::None: return {};
        case K::Quit: ctx.app.request_quit(); return {};
        case K::CloseOverlay: ctx.app.dismiss_overlay(); return {};
        case K::Navigate: ctx.app.navigate(action.route); return {};
        case K::ReloadData: ctx.reload = true; return {};
        default: break;
    }
    const auto* h = action_handler(ctx.app.table(), action.kind);
    if (!h) return unhandled(action.kind);
    auto st = (*h)(ctx, action);
    // The flag is raised but never cleared, so a handler of a kind that does not reload can still
    // ask for it by setting ctx.reload itself. A failed action adds no request of its own.
    if (st && reloads_after(action.kind)) ctx.reload = true;
    return st;
}

} // namespace runtime_actions

} // namespace brindle::cli::tui::navigation
