// The application state of the terminal UI: page (route) and back stack, the
// left menu, focus, filter, toast and the one open overlay. Key handling
// changes only this state and asks for at most one action, which the run loop
// carries out.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "cli/tui/navigation/help_page.h"
#include "core/enums.h"
#include "cli/tui/terminal/keys.h"
#include "cli/tui/terminal/text_edit.h"

namespace brindle::cli::tui::data {
struct UiData;            // cli/tui/data/data.h
struct PageState;         // cli/tui/data/pages_state.h
struct ProviderListState; // cli/tui/data/pages_state.h
struct LoadedPageState;   // cli/tui/data/pages_state.h
} // namespace brindle::cli::tui::data

namespace brindle::cli::tui::frame::editor {
class EditorState; // cli/tui/frame/editor.h
}

namespace brindle::cli::tui::work {
class Jobs;        // cli/tui/work/jobs.h
struct EntityData; // cli/tui/work/entity_data.h
} // namespace brindle::cli::tui::work

namespace brindle::cli::tui::navigation {

struct Modules; // cli/tui/navigation/modules.h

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
const std::vector<NavItem>& menu_for_app(core::AppType app);
NavItem nav_item_for_route(core::AppType app, const Route& route);
Route route_for_nav(NavItem item);
Route route_for_app(core::AppType app, const Route& route);

enum class ToastLevel { Info = 0, Success = 1, Warning = 2, Error = 3 };
inline constexpr int kToastTicks = 12;

struct Toast {
    std::string message;
    int remaining = kToastTicks;
    ToastLevel level = ToastLevel::Info;
    bool sticky = false; // never ages; stays until replaced or removed
};

// Ticks of the 200 ms clock in `seconds`, rounded up, at least one.
long ticks_for_seconds(std::uint64_t seconds);

// What Enter in an `Overlay::Confirm` does; the payload rides on the overlay.
enum class ConfirmAction {
    Quit,
    DeleteProvider,          // args: provider id
    DuplicateProvider,       // args: provider id
    RemoveFromLiveConfig,    // args: provider id
    DeleteMcpServer,         // args: server id
    DeletePrompt,            // args: prompt id
    DeleteModelPricing,      // args: model id
    DeleteSession,           // args: session key, provider id, session id, source path
    UninstallSkill,          // args: skill directory
    RemoveSkillRepo,         // args: owner, name
    ImportConfig,            // args: file path
    RestoreBackup,           // args: backup id
    ResetConfig,             //
    SkipClaudeOnboarding,    // flag: new value
    ClaudePluginIntegration, // flag: new value
    VisibleAppsDetected,     //
    VisibleAppsManual,       // apps: the six flags; selected: picker row
    Notice,
    CommonConfigNotice,
    UsageQueryNotice,
    CancelChatGptLogin,
    EnableRoutingAndFailover, // app
    ImportExistingPrompt,     // args: source path, content
    DeleteDailyMemory,        // args: file name
    UnsavedForm,
    DiscardEditor,
    UnsavedEditor,
    MigrateWebdavV1,
    FillAllModelFields // selected: Claude model row
};

// Text-input dialog submit kinds.
enum TextInputKind : int {
    kExportPath = 0,
    kImportPath = 1,
    kBackupName = 2,
    kProxyAddress = 3,
    kProxyPort = 4,
    kOpenClawDir = 5,
    kSkillInstall = 6,
    kSkillSearch = 7,
    kSkillRepo = 8,
    kDailyMemoryName = 9,
    kToolRule = 10,
    kAgentsField = 11,
    kUsageRange = 12,
    kModelMappingCell = 13,
    kJianguoyunAccount = 14,
    kJianguoyunPassword = 15
};

struct Overlay {
    enum class Kind {
        None,
        Help,
        Loading,
        Confirm,
        TextInput,
        ListPicker, // a generic one-choice list; `picker` names the handler of Enter
        BackupPicker,
        TextView,
        CommonConfigSnippetMenu,
        LiveConfigConflict,
        ApiFormatPicker,
        TemplatePicker,
        AccountPicker,
        AccountActions,
        ModelTable,
        SyncMethodPicker,
        McpEnvList,
        McpEnvEntry,
        SpeedtestRunning,
        SpeedtestResult,
        ProviderTestPicker,
        FailoverQueue,
        ClaudeModelFields,
        ModelPicker,
        ToolsProfilePicker,
        AgentsModelPicker,
        McpAppsPicker,
        VisibleAppsPicker,
        SkillAppsPicker,
        SkillImportPicker,
        McpTransportPicker,
        StreamCheckRunning,
        StreamCheckResult,
        UpdateAvailable,
        UpdateProgress,
        UpdateResult
    } kind = Kind::None;
    std::string title;
    std::vector<std::string> lines; // message / text-view / result lines
    ConfirmAction confirm = ConfirmAction::Notice;
    int scroll = 0;
    std::uint8_t sub = 0;          // sub-kind byte
    std::vector<std::string> args; // payload texts (ids, paths)
    bool flag = false;             // payload switch value; proxy-panel flag of a text view
    core::AppType app = core::AppType::Claude;
    std::array<bool, 6> apps{};          // app flags (Claude .. OpenClaw)
    std::optional<std::size_t> selected; // cursor row; none where a picker starts unset
    std::vector<std::string> items;      // rows of a list
    std::vector<std::string> names;      // skill import: each row's shown name (`items` holds the keys)
    std::string picker;                  // ListPicker: registered handler name
    // Text-input dialog (and the model picker / MCP env entry inputs).
    std::string prompt;
    terminal::text_edit::TextInput input;
    terminal::text_edit::TextInput input2; // MCP env entry: the value
    int focus = 0;                         // MCP env entry: 0 key, 1 value
    int submit = 0;                        // TextInputKind
    std::uint8_t column = 0;
    std::uint8_t mode = 0; // bit 0: replaces the entry at `index`
    std::size_t index = 0;
    bool masked = false;
    int field = 0; // model picker: the form field that receives the choice
    std::optional<std::size_t> return_row;
    std::string filter;
    std::string subtitle; // help page

    std::size_t row() const { return selected.value_or(0); }
};

enum class ActionKind {
    None,
    ReloadData,
    Navigate,
    Quit,
    SwitchApp,
    CheckLocalEnvironment,
    ScanSessions,
    LoadSessionMessages,
    ResumeSession,
    DeleteSession,
    ToggleSkillApp,
    SetSkillApps,
    InstallSkill,
    UninstallSkill,
    SyncSkills,
    SetSkillSyncMethod,
    DiscoverSkills,
    AddSkillRepo,
    RemoveSkillRepo,
    ToggleSkillRepo,
    OpenSkillImport,
    RescanUnmanagedSkills,
    ImportSkills,
    SwitchProvider,
    SwitchProviderResolved,
    RemoveProviderFromLiveConfig,
    SetDefaultModel,
    ImportLiveConfig,
    DeleteProvider,
    RunSpeedtest,
    TemporaryLaunch,
    RunStreamCheck,
    SetFailoverMembership,
    MoveInFailoverQueue,
    RefreshQuota,
    FetchModels,
    SetCustomUsageRange,
    DeleteModelPricing,
    RefreshManagedAccounts,
    StartChatGptLogin,
    SetDefaultAccount,
    RemoveAccount,
    ToggleMcpServer,
    SetMcpServerApps,
    DeleteMcpServer,
    ImportMcpServers,
    ActivatePrompt,
    DeactivatePrompt,
    RenamePrompt,
    SavePrompt,
    DeletePrompt,
    EditPromptContentExternally,
    ImportExistingPrompt,
    ExportConfig,
    ImportConfig,
    BackupConfig,
    RestoreBackup,
    ShowFullConfig,
    ValidateConfig,
    OpenProxyPanel,
    AcknowledgeCommonConfigNotice,
    AcknowledgeUsageNotice,
    WebDavCheckConnection,
    WebDavUpload,
    WebDavDownload,
    WebDavMigrateV1,
    ResetWebDavSettings,
    JianguoyunQuickSetup,
    OpenWorkspaceFile,
    OpenDailyMemory,
    SearchDailyMemory,
    DeleteDailyMemory,
    OpenWorkspaceDirectory,
    EditHermesMemory,
    SetHermesMemoryEnabled,
    OpenHermesMemoryDirectory,
    ResetConfig,
    SaveEditor,
    CloseEditor,
    OpenExternalEditor,
    FormatCommonConfig,
    ExtractCommonConfig,
    SetSkipClaudeOnboarding,
    SetClaudePluginIntegration,
    SetLocalProxy,
    SetProxyListenAddress,
    SetProxyListenPort,
    SetAutoFailover,
    EnableRoutingAndFailover,
    SetOpenClawConfigDir,
    SetAppProxyRoute,
    SetLanguage,
    SetVisibleAppsMode,
    SaveVisibleApps,
    AnswerVisibleAppsDetection,
    ApplyVisibleAppsManual,
    CheckForUpdates,
    StartUpdateDownload,
    CloseOverlay,
    CancelUpdateCheck, // the last kind: kLastActionKind follows it
    Refresh = ReloadData
};
inline constexpr ActionKind kLastActionKind = ActionKind::CancelUpdateCheck;

// One requested action and its payload; which fields a kind reads is said
// where the kind is carried out.
struct Action {
    ActionKind kind = ActionKind::None;
    core::AppType app = core::AppType::Claude;
    std::vector<std::string> args;
    bool flag = false;
    std::optional<bool> choice; // none: "not set" where a kind carries an optional
    std::int64_t number = 0, number2 = 0;
    std::array<bool, 6> apps{};
    Route route;
    std::optional<std::string> text; // an optional text (backup name, directory)
    std::vector<std::pair<std::string, std::array<bool, 6>>> items;
    bool operator==(const Action&) const = default;
};

// An action of a kind with its text arguments, every other field at its default.
inline Action make_action(ActionKind kind, std::vector<std::string> args = {}) {
    Action a;
    a.kind = kind;
    a.args = std::move(args);
    return a;
}

// The open form (provider, MCP server or prompt); its key handling and views
// are registered screen keys and views.
struct FormState {
    virtual ~FormState() = default;
    // A text field is being edited: keys are text, not commands.
    virtual bool editing_text() const = 0;
};

struct App {
    // `table` is every room's keys, views and handlers, held by whoever runs
    // the App (the loop, a test) for as long as the App lives.
    // `jobs` is the work off the UI thread its pages hand on, held likewise;
    // an App driven without it (a test of keys and frames) hands on none.
    App(core::AppType app, const Modules& table, work::Jobs* jobs = nullptr);
    // The table the App's keys, the frames and the actions read.
    const Modules& table() const { return *table_; }
    // The jobs the App was made with; asking an App made without them stops
    // the program (a page that hands work on was driven without the loop's jobs).
    work::Jobs& jobs() const;

    // Navigation: the app shown and the ones `[` `]` reach, the page, the way
    // back, the menu row and where the focus is.
    core::AppType app_type;
    std::vector<core::AppType> visible_apps;
    Route route;
    std::vector<Route> back_stack;
    std::size_t nav_index = 0;
    bool content_focus = false;
    // The filter bar, which every list page narrows by: edited with the keys
    // of every text input.
    bool filter_editing = false;
    terminal::text_edit::TextInput filter;
    // The filter each page left with a text: the one typed on a page belongs
    // to it, and comes back with it.
    std::map<RouteKind, std::string> page_filters;
    // What a page remembers (its cursors, requests, notices, what it loaded)
    // is its own part of `data::PageState`, reached through `PagePart` (below)
    // where the page that owns it lets it be. Two parts are every page's: the
    // provider list, which Home and the Providers page share, and the data of
    // the page on screen. (`Whole` only defers the look into `data::PageState`
    // to the caller, who includes `cli/tui/data/pages_state.h` to read it.)
    template <class Whole = data::PageState>
    data::ProviderListState& provider_list() {
        return std::get<data::ProviderListState>(static_cast<Whole&>(*pages_).parts);
    }
    template <class Whole = data::PageState>
    const data::ProviderListState& provider_list() const {
        return std::get<data::ProviderListState>(static_cast<const Whole&>(*pages_).parts);
    }
    template <class Whole = data::PageState>
    data::LoadedPageState& loaded_page() {
        return std::get<data::LoadedPageState>(static_cast<Whole&>(*pages_).parts);
    }
    template <class Whole = data::PageState>
    const data::LoadedPageState& loaded_page() const {
        return std::get<data::LoadedPageState>(static_cast<const Whole&>(*pages_).parts);
    }
    // What any page opens over itself and every key meets first: the toast,
    // the one overlay (opened and closed through the operations below), the
    // full-screen editor, the open provider / MCP / prompt form.
    std::optional<Toast> toast;
    std::shared_ptr<frame::editor::EditorState> editor;
    std::shared_ptr<FormState> form;
    // MCP servers, prompts and skills, which those pages, the provider form
    // and the provider actions all read.
    std::shared_ptr<work::EntityData> entities;
    // What finished jobs tell the run loop: reload the snapshot; or the
    // database or the configuration was replaced, so everything kept is
    // stale, the workers' open state too.
    bool reload_requested = false;
    bool external_change = false;
    // The run loop's: the 200 ms clock, the terminal's size.
    long tick = 0;
    int width = 80, height = 24;
    // The key hints the last frame's rows left out for want of room (key,
    // label): the help `?` opens lists them, so a row's "? more" holds.
    std::vector<std::pair<std::string, std::string>> hints_left_out;

    Action handle_key(const data::UiData& data, terminal::KeyEvent key);
    void on_tick();
    void push_toast(std::string message, ToastLevel level);
    void push_sticky_toast(std::string message, ToastLevel level);
    // Removes the toast when it is a sticky one.
    void drop_sticky_toast();
    // Ends the pending ChatGPT sign-in: a sticky toast and the cancel-login
    // question go with it.
    void end_chatgpt_login();
    void navigate(Route to);
    void go_back();
    void switch_app(core::AppType app);
    void clamp_selections(const data::UiData& data);
    // The providers the filter keeps, as indexes into the snapshot.
    std::vector<std::size_t> visible_providers(const data::UiData& data) const;
    // The help page of what has the focus (the open overlay, or the form's focused item).
    void open_help();
    // The open overlay (Kind::None when there is none).
    const Overlay& overlay() const { return overlay_; }
    // The open overlay is changed by its own keys, which the table hands it
    // (`navigation::OverlayKeyHandler`), and by its opener, which each
    // operation opening one hands the overlay it opened. A room's answer for
    // an overlay it opened finds it open by its kind through
    // `navigation::overlay_of<Kind>` (below), where that room declares it.
    // Shows `o` in place of the open overlay.
    Overlay& open_overlay(Overlay o);
    // Shows `o` over the open overlay, which comes back when `o` closes.
    Overlay& open_overlay_over(Overlay o);
    // Closes the open overlay; one the help or a picker put aside stays only
    // until the key ends.
    void dismiss_overlay();
    // Closes the open overlay and the one put aside under it.
    void close_all_overlays();
    // Forgets the overlay put aside, so closing the open one brings nothing back.
    void forget_stashed_overlay();
    // The user asked to leave: the run loop ends after this turn.
    void request_quit();
    bool quit_requested() const { return quit_; }
    void show_help(const HelpPage& page);
    void open_loading();
    Overlay& open_confirm(ConfirmAction action, std::string title, std::string message,
                          std::vector<std::string> args = {});
    // Closes the open overlay and brings back the stashed one, if any.
    void close_overlay();
    Overlay& open_text_input(std::string title, std::string prompt, int kind, std::string initial = {},
                             bool masked = false);
    // A one-choice list; Enter calls the handler registered under `picker`.
    Overlay& open_list_picker(std::string picker, std::string title, std::vector<std::string> items,
                              std::size_t selected = 0, std::vector<std::string> args = {});
    // Keys are text: a text-taking overlay, the editor, the filter bar or a form field.
    bool text_entry_active() const;

    // What the filter bar shows: the Sessions message search while it is
    // edited, or while the messages pane is open with a search in it; the
    // list filter otherwise.
    const terminal::text_edit::TextInput& active_filter_input() const;
    // Whether the filter bar is shown: edited, or holding a text.
    bool filter_bar_shown() const;

private:
    template <class Part, class Whole>
    friend class PageReach;
    template <Overlay::Kind Kind>
    friend class OverlayReach;
    friend struct TestPageParts;
    // Every part, for the App's own keys and navigation, which end what a
    // page left open (its search, its sign-in) when the user leaves it.
    template <class Part, class Whole = data::PageState>
    Part& part() {
        return std::get<Part>(static_cast<Whole&>(*pages_).parts);
    }
    template <class Part, class Whole = data::PageState>
    const Part& part() const {
        return std::get<Part>(static_cast<const Whole&>(*pages_).parts);
    }
    // The open overlay when it is of `kind` (none once it closed or another
    // took its place).
    Overlay* open_overlay_of(Overlay::Kind kind) { return overlay_.kind == kind ? &overlay_ : nullptr; }
    const Modules* table_;
    work::Jobs* jobs_;
    std::shared_ptr<data::PageState> pages_;
    // The open overlay, the one the help (or a picker) put aside under it,
    // and whether quitting was asked.
    Overlay overlay_;
    Overlay stashed_;
    bool quit_ = false;
    // The steps of `handle_key`, in the order a key meets them.
    std::optional<Action> handle_global_key(const terminal::KeyEvent& key);
    std::optional<Action> handle_help_key(const terminal::KeyEvent& key);
    Action handle_overlay_key(const data::UiData& data, const terminal::KeyEvent& key);
    Action handle_screen_key(const data::UiData& data, const terminal::KeyEvent& key);
    Action handle_page_key(const data::UiData& data, const terminal::KeyEvent& key);
    Action switch_app_key(const terminal::KeyEvent& key);
    // The shown page follows a change of its search text.
    void search_changed();
    Action handle_filter_key(const terminal::KeyEvent& key);
    Action handle_list_filter_key(const terminal::KeyEvent& key);
    void clear_filter_around_daily(const Route& from, const Route& to);
    // Shows `to`: the content has the focus past Home, Home forgets the way
    // back, and the menu marks the item of the new page.
    void arrive(Route to);
    // Ends filter editing and empties the filter and the Daily Memory search.
    void clear_filter();
    Action handle_menu_key(const terminal::KeyEvent& key);
    Action handle_content_key(const data::UiData& data, const terminal::KeyEvent& key);
};

// A page's part reaches it only where the page that owns it defines
// `PagePart<Part>` as a `PageReach<Part>`, beside its functions: in the one
// source file of a page, or in the header its own files share. Elsewhere
// `page_part<Part>` meets an undefined `PagePart<Part>`, and the use does not
// compile, so one page cannot read or write another's.
// The tests of the pages read every part through `TestPageParts`, which only
// they define: a test is no page.
template <class Part>
struct PagePart;
struct TestPageParts;
template <class Part>
Part& page_part(App& app);
template <class Part>
const Part& page_part(const App& app);

template <class Part, class Whole = data::PageState>
class PageReach {
    template <class P>
    friend P& page_part(App& app);
    template <class P>
    friend const P& page_part(const App& app);
    friend struct TestPageParts;
    static Part& of(App& app) { return app.part<Part, Whole>(); }
    static const Part& of(const App& app) { return app.part<Part, Whole>(); }
};

template <class Part>
Part& page_part(App& app) {
    static_assert(std::is_base_of_v<PageReach<Part>, PagePart<Part>>, "the part is its page's own");
    return PageReach<Part>::of(app);
}
template <class Part>
const Part& page_part(const App& app) {
    static_assert(std::is_base_of_v<PageReach<Part>, PagePart<Part>>, "the part is its page's own");
    return PageReach<Part>::of(app);
}

// An overlay is found open by its kind only where the room that waits for it
// defines `OverlayPart<Kind>` as an `OverlayReach<Kind>`, in the source file
// whose answers fill it in (never in a header the room offers). Elsewhere
// `overlay_of<Kind>` meets an undefined `OverlayPart<Kind>`, and the use does
// not compile, so one room cannot write into an overlay of another's.
template <Overlay::Kind Kind>
struct OverlayPart;
template <Overlay::Kind Kind>
Overlay* overlay_of(App& app);

template <Overlay::Kind Kind>
class OverlayReach {
    template <Overlay::Kind K>
    friend Overlay* overlay_of(App& app);
    static Overlay* of(App& app) { return app.open_overlay_of(Kind); }
};

// The open overlay when it is of `Kind`, or none.
template <Overlay::Kind Kind>
Overlay* overlay_of(App& app) {
    static_assert(std::is_base_of_v<OverlayReach<Kind>, OverlayPart<Kind>>, "the overlay is its room's own");
    return OverlayReach<Kind>::of(app);
}

// A list's cursor moved by Up or Down over its `count` rows, kept on the
// list (row 0 when it is empty).
void move_cursor(std::size_t& sel, std::size_t count, const terminal::KeyEvent& key);

// The filter as matched: trimmed and lower-cased.
std::string normalized_filter(std::string_view text);
bool row_matches(std::string_view filter, std::initializer_list<std::string_view> texts);

} // namespace brindle::cli::tui::navigation
