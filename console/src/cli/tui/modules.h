// The places where pages, overlays and actions plug into the terminal UI.
// The App key handler, the views and the run loop look a page, an overlay
// or an action up here; every module registers its own in its register
// function, which `ensure_registered` calls once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/tui/app.h"
#include "cli/tui/buffer.h"
#include "cli/tui/data.h"
#include "error/errors.h"

namespace brindle::cli::tui {

class TerminalSession;

// What an action handler works on for one call.
struct ActionContext {
    app::App& app;
    data::UiData& data;
    TerminalSession* session = nullptr; // the terminal, for leaving and re-entering the screen
    bool reload = false;                // reload the current app's snapshot afterwards
    bool redraw_all = false;            // the screen was given away: draw everything again
};

// Key handlers answer none when the key is not theirs.
using KeyHandler = std::function<std::optional<app::Action>(app::App&, const data::UiData&, const KeyEvent&)>;
// The text of a closed text-input dialog, handed to its submit kind.
using TextSubmitHandler =
    std::function<app::Action(app::App&, const data::UiData&, const app::Overlay& closed, const std::string& text)>;
// Enter on a row of a generic list picker (the picker is closed already).
using ListPickHandler =
    std::function<app::Action(app::App&, const data::UiData&, const app::Overlay& closed, std::size_t row)>;
// Special answers of a confirm dialog: `answer` is 'y', 'n' or 'e' (Esc); none
// falls back to the common behaviour.
using ConfirmHandler =
    std::function<std::optional<app::Action>(app::App&, const data::UiData&, const app::Overlay& closed, char answer)>;
using ActionHandler = std::function<error::Status(ActionContext&, app::Action&)>;
using PageView = std::function<void(Buffer&, const app::App&, const data::UiData&, Rect)>;
using OverlayView = std::function<void(Buffer&, const app::App&, const data::UiData&)>;
// A view drawn in the content area instead of the page (editor, forms); it
// returns false when it has nothing to draw.
using ScreenView = std::function<bool(Buffer&, const app::App&, const data::UiData&, Rect)>;
// A page's footer hint, or none for the common one.
using FooterHint = std::function<std::optional<std::string>(const app::App&, const data::UiData&)>;

void register_overlay_keys(app::Overlay::Kind kind, KeyHandler handler);
void register_text_submit(int kind, TextSubmitHandler handler);
void register_list_picker(const std::string& name, ListPickHandler handler);
void register_confirm(app::ConfirmAction action, ConfirmHandler handler);
void register_page_keys(app::RouteKind route, KeyHandler handler);
// Keys offered before everything else (the editor and the open form take the screen).
void register_screen_keys(KeyHandler handler);
void register_action(app::ActionKind kind, ActionHandler handler);
void register_page_view(app::RouteKind route, PageView view);
void register_overlay_view(app::Overlay::Kind kind, OverlayView view);
void register_screen_view(ScreenView view);
void register_footer_hint(app::RouteKind route, FooterHint hint);

const KeyHandler* overlay_keys(app::Overlay::Kind kind);
// The handler registered so far, for a register function that wraps an earlier one.
const KeyHandler* overlay_keys_so_far(app::Overlay::Kind kind);
const TextSubmitHandler* text_submit(int kind);
const ListPickHandler* list_picker(const std::string& name);
const ConfirmHandler* confirm_handler(app::ConfirmAction action);
// The answer registered so far, for a register function that wraps an earlier one.
const ConfirmHandler* confirm_handler_so_far(app::ConfirmAction action);
const KeyHandler* page_keys(app::RouteKind route);
const std::vector<KeyHandler>& screen_keys();
const ActionHandler* action_handler(app::ActionKind kind);
const PageView* page_view(app::RouteKind route);
const OverlayView* overlay_view(app::Overlay::Kind kind);
const std::vector<ScreenView>& screen_views();
const FooterHint* footer_hint(app::RouteKind route);

// Calls every module's register function, once.
void ensure_registered();

// The modules' register functions.
void register_dialogs();
void register_edit_modules();
void register_pages();

namespace runtime_actions {

// Whether the snapshot is reloaded after the action succeeded.
bool reloads_after(app::ActionKind kind);
// Carries out one action: the common kinds here, the others through their
// registered handler. A kind nobody handles does nothing.
error::Status run_action(ActionContext& ctx, app::Action action);

} // namespace runtime_actions

// Work off the UI thread whose result is applied on the UI thread: `work`
// runs on its own thread and returns what the loop then calls with the App.
using JobResult = std::function<void(app::App&)>;
void spawn_job(std::function<JobResult()> work);
// Tests make thread starts fail: BRINDLE_TUI_TEST_FAIL_SPAWN names the threads
// (comma separated; "brindle-job" for the jobs) whose start is refused.
bool spawn_refused_for_test(std::string_view thread_name);
// Applies the results that arrived; the run loop calls it every turn.
void drain_jobs(app::App& app);
// Waits for every running job (tests; the run loop before it ends).
void wait_jobs();

} // namespace brindle::cli::tui
