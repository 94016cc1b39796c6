/*
 * Keeps one process-wide table of handlers and views, carries out actions through it, and runs
 * background work for the terminal UI. Lookups first make sure the modules have registered, then
 * hand out pointers into the table, with null meaning that nothing is registered. An action goes
 * through run_action, which handles a few kinds itself and asks the table for the rest, then marks
 * the context for a reload where one is due. Jobs run on detached threads, queue a closure under a
 * mutex and wake the loop; drain_jobs later calls those closures with the App.
 */
#include "cli/tui/modules.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/i18n.h"
#include "cli/tui/session.h"

namespace brindle::cli::tui {

namespace {

// In the maps a second registration for the same key replaces the first, so the order of the
// register functions matters. The two vectors keep every entry, in the order in which it was
// registered.
struct Registry {
    std::map<app::Overlay::Kind, KeyHandler> overlay_keys;
    std::map<int, TextSubmitHandler> text_submit;
    std::map<std::string, ListPickHandler> list_pickers;
    std::map<app::ConfirmAction, ConfirmHandler> confirms;
    std::map<app::RouteKind, KeyHandler> page_keys;
    std::vector<KeyHandler> screen_keys;
    std::map<app::ActionKind, ActionHandler> actions;
    std::map<app::RouteKind, PageView> page_views;
    std::map<app::Overlay::Kind, OverlayView> overlay_views;
    std::vector<ScreenView> screen_views;
    std::map<app::RouteKind, FooterHint> footer_hints;
};

Registry& reg() {
    static Registry r;
    return r;
}

// The map comes in by reference, so although the caller names it before registration has run, the
// search sees the entries that ensure_registered adds. The returned pointer leads into a map node:
// it stays valid while other keys are added, but registering the same key again changes the
// handler behind it.
template <class Map, class Key>
const typename Map::mapped_type* find_in(const Map& m, const Key& k) {
    ensure_registered();
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
}

} // namespace

void register_overlay_keys(app::Overlay::Kind kind, KeyHandler handler) {
    reg().overlay_keys[kind] = std::move(handler);
}
void register_text_submit(int kind, TextSubmitHandler handler) {
    reg().text_submit[kind] = std::move(handler);
}
void register_list_picker(const std::string& name, ListPickHandler handler) {
    reg().list_pickers[name] = std::move(handler);
}
void register_confirm(app::ConfirmAction action, ConfirmHandler handler) {
    reg().confirms[action] = std::move(handler);
}
void register_page_keys(app::RouteKind route, KeyHandler handler) {
    reg().page_keys[route] = std::move(handler);
}
void register_screen_keys(KeyHandler handler) {
    reg().screen_keys.push_back(std::move(handler));
}
void register_action(app::ActionKind kind, ActionHandler handler) {
    reg().actions[kind] = std::move(handler);
}
void register_page_view(app::RouteKind route, PageView view) {
    reg().page_views[route] = std::move(view);
}
void register_overlay_view(app::Overlay::Kind kind, OverlayView view) {
    reg().overlay_views[kind] = std::move(view);
}
void register_screen_view(ScreenView view) {
    reg().screen_views.push_back(std::move(view));
}
void register_footer_hint(app::RouteKind route, FooterHint hint) {
    reg().footer_hints[route] = std::move(hint);
}

const KeyHandler* overlay_keys(app::Overlay::Kind kind) {
    return find_in(reg().overlay_keys, kind);
}
const TextSubmitHandler* text_submit(int kind) {
    return find_in(reg().text_submit, kind);
}
const ListPickHandler* list_picker(const std::string& name) {
    return find_in(reg().list_pickers, name);
}
const ConfirmHandler* confirm_handler(app::ConfirmAction action) {
    return find_in(reg().confirms, action);
}
// Looks in the map directly, because ensure_registered is still running when a register function
// calls this. Going through find_in would enter the initialization of the same static again, which
// C++ leaves undefined. Only handlers registered earlier are found.
const ConfirmHandler* confirm_handler_so_far(app::ConfirmAction action) {
    auto it = reg().confirms.find(action);
    return it == reg().confirms.end() ? nullptr : &it->second;
}
const KeyHandler* page_keys(app::RouteKind route) {
    return find_in(reg().page_keys, route);
}
const std::vector<KeyHandler>& screen_keys() {
    ensure_registered();
    return reg().screen_keys;
}
const KeyHandler* overlay_keys_so_far(app::Overlay::Kind kind) {
    auto it = reg().overlay_keys.find(kind);
    return it == reg().overlay_keys.end() ? nullptr : &it->second;
}
const ActionHandler* action_handler(app::ActionKind kind) {
    return find_in(reg().actions, kind);
}
const PageView* page_view(app::RouteKind route) {
    return find_in(reg().page_views, route);
}
const OverlayView* overlay_view(app::Overlay::Kind kind) {
    return find_in(reg().overlay_views, kind);
}
const std::vector<ScreenView>& screen_views() {
    ensure_registered();
    return reg().screen_views;
}
const FooterHint* footer_hint(app::RouteKind route) {
    return find_in(reg().footer_hints, route);
}

// The static initializer gives the run-once guarantee, also when several threads arrive together.
// Pages register last, so they can replace or wrap what the dialogs and edit modules put under the
// same key.
void ensure_registered() {
    static const bool done = [] {
        register_dialogs();
        register_edit_modules();
        register_pages();
        return true;
    }();
    (void)done;
}

namespace runtime_actions {

bool reloads_after(app::ActionKind kind) {
    using K = app::ActionKind;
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
        // A kind not listed above reloads, so a new action that leaves the snapshot alone has to
        // be added to the list.
        default: return true;
    }
}

error::Status run_action(ActionContext& ctx, app::Action action) {
    using K = app::ActionKind;
    switch (action.kind) {
        case K::None: return {};
        case K::Quit: ctx.app.quit = true; return {};
        case K::CloseOverlay: ctx.app.overlay = {}; return {};
        case K::Navigate:
            // A registered Navigate handler takes the place of the plain route change. Its status
            // is returned at once, so it has to set ctx.reload itself if it wants fresh data.
            if (const auto* h = action_handler(K::Navigate)) return (*h)(ctx, action);
            ctx.app.navigate(action.route);
            return {};
        case K::ReloadData: ctx.reload = true; return {};
        default: break;
    }
    const auto* h = action_handler(action.kind);
    if (!h) return {};
    auto st = (*h)(ctx, action);
    // A failed action leaves ctx.reload as the handler left it. The handler gets action by
    // reference, so the kind tested here is the one it left behind.
    if (st && reloads_after(action.kind)) ctx.reload = true;
    return st;
}

} // namespace runtime_actions

namespace {

struct Jobs {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<JobResult> done;
    // Jobs started but not yet finished. Guarded by mu, like done, and it reaches zero only after
    // the last result is queued.
    int running = 0;
};

Jobs& jobs() {
    static Jobs j;
    return j;
}

} // namespace

// Names must match exactly, since blanks around commas are not trimmed. With "a,brindle-job" the
// first round compares "a" and drops two characters; the second finds no comma, compares the whole
// rest and matches.
bool spawn_refused_for_test(std::string_view thread_name) {
    const char* names = std::getenv("BRINDLE_TUI_TEST_FAIL_SPAWN");
    if (!names) return false;
    std::string_view rest = names;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (rest.substr(0, comma) == thread_name) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

void spawn_job(std::function<JobResult()> work) {
    auto& j = jobs();
    {
        std::lock_guard lk(j.mu);
        // Counted before the thread starts; otherwise wait_jobs could see zero while the job is
        // just starting.
        ++j.running;
    }
    try {
        if (spawn_refused_for_test("brindle-job"))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread([w = std::move(work)] {
            JobResult r;
            try {
                r = w();
            } catch (...) {
                // An exception must not leave the thread function, as that would end the process.
                // The job then counts as finished with no result, and the check below skips the
                // empty function.
                r = nullptr;
            }
            auto& jj = jobs();
            {
                std::lock_guard lk(jj.mu);
                if (r) jj.done.push_back(std::move(r));
                --jj.running;
            }
            jj.cv.notify_all();
            wake_loop();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread: the job is not counted (the exit would wait for it
        // forever) and the user is told instead.
        std::lock_guard lk(j.mu);
        --j.running;
        // The message travels as an ordinary result, because there is no App at hand here; the
        // toast appears at the next drain_jobs.
        j.done.push_back([what = std::string(e.what())](app::App& app) {
            app.push_toast(i18n::tr("Background task unavailable: ", "后台任务不可用: ") + what,
                           app::ToastLevel::Warning);
        });
    }
}

void drain_jobs(app::App& app) {
    std::deque<JobResult> ready;
    {
        std::lock_guard lk(jobs().mu);
        // Taking the whole queue keeps the lock short and lets a result call spawn_job, which
        // locks the same non-recursive mutex. Results that arrive meanwhile wait for the next
        // drain.
        ready.swap(jobs().done);
    }
    for (auto& r : ready) r(app);
}

void wait_jobs() {
    auto& j = jobs();
    std::unique_lock lk(j.mu);
    // Finished results stay queued: waiting does not apply them, so a caller that needs their
    // effect drains afterwards.
    j.cv.wait(lk, [&] { return j.running == 0; });
}

} // namespace brindle::cli::tui
