// The one table of the terminal UI's modules: for each page its keys, view
// and footer; for each overlay its keys and view; the screens that take the
// whole content area (editor, forms); what Enter does in each dialog; which
// function carries out each action. Its types and lookups stand here, below
// every room that adds to it; the room that runs the loop builds it once from
// every room's `add_to` (`cli/tui/loop/table.h`) and holds it, and hands it to
// the App it runs (`App::table()`): the App's keys, the views and the action
// handlers read it there.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/help_page.h"
#include "cli/tui/terminal/buffer.h"
#include "error/errors.h"

namespace brindle::core {
struct Provider; // core/provider.h
}

namespace brindle::cli::tui::frame::editor {
struct EditorSubmit;
} // namespace brindle::cli::tui::frame::editor

namespace brindle::cli::tui::pages {
class WorkerLanes; // cli/tui/pages/worker_lanes.h
}

namespace brindle::cli::tui::terminal {
class TerminalSession; // cli/tui/terminal/session.h
}

namespace brindle::cli::tui::navigation {

// What the full-screen editor saves; the save of each kind is in the table (`ModuleTable::save`).
enum class SubmitKind {
    PromptCreate,     // id (blank: derived from the name), name, description
    PromptEdit,       // id: prompt id
    ProviderFormJson, // the open provider form's settings JSON
    OpenClawModels,
    UsageScript,
    CodexAuth,
    CodexConfig,
    ProviderAdd,
    ProviderEdit, // id: provider id
    ModelPricing, // id: model id
    McpAdd,
    McpEdit,               // id: server id
    CommonConfig,          // extract_offered, app
    OpenClawWorkspaceFile, // id: file name
    OpenClawDailyMemory,   // id: file name
    HermesMemory,          // memory: 0 agent, 1 user
    OpenClawEnv,
    OpenClawTools,
    OpenClawAgents,
    WebDavSettings
};

// What an action handler works on for one call.
struct ActionContext {
    navigation::App& app;
    data::UiData& data;
    terminal::TerminalSession* session = nullptr; // the terminal, for leaving and re-entering the screen
    bool reload = false;                          // reload the current app's snapshot afterwards
    bool redraw_all = false;                      // the screen was given away: draw everything again
    pages::WorkerLanes* lanes = nullptr;          // the run loop's workers (quota queries); none outside it
    bool keep_editor_open = false;                // a save handler refused the text: the editor stays open
};

// Key handlers answer none when the key is not theirs.
using KeyHandler =
    std::function<std::optional<navigation::Action>(navigation::App&, const data::UiData&, const terminal::KeyEvent&)>;
// An overlay's keys are handed the open overlay, theirs to change (its
// cursor, input, lines); no other room gets at it.
using OverlayKeyHandler = std::function<std::optional<navigation::Action>(
    navigation::App&, navigation::Overlay& own, const data::UiData&, const terminal::KeyEvent&)>;
// The text of a closed text-input dialog, handed to its submit kind.
using TextSubmitHandler = std::function<navigation::Action(navigation::App&, const data::UiData&,
                                                           const navigation::Overlay& closed, const std::string& text)>;
// Enter on a row of a generic list picker (the picker is closed already).
using ListPickHandler = std::function<navigation::Action(navigation::App&, const data::UiData&,
                                                         const navigation::Overlay& closed, std::size_t row)>;
// Special answers of a confirm dialog: `answer` is 'y', 'n' or 'e' (Esc); none
// falls back to the common behaviour.
using ConfirmHandler = std::function<std::optional<navigation::Action>(navigation::App&, const data::UiData&,
                                                                       const navigation::Overlay& closed, char answer)>;
using ActionHandler = std::function<error::Status(ActionContext&, navigation::Action&)>;
using PageView = std::function<void(terminal::Buffer&, const navigation::App&, const data::UiData&, terminal::Rect)>;
using OverlayView = std::function<void(terminal::Buffer&, const navigation::App&, const data::UiData&)>;
// A view drawn in the content area instead of the page (editor, forms); it
// returns false when it has nothing to draw.
using ScreenView = std::function<bool(terminal::Buffer&, const navigation::App&, const data::UiData&, terminal::Rect)>;
// A page's footer hint, or none for the common one.
using FooterHint = std::function<std::optional<std::string>(const navigation::App&, const data::UiData&)>;
// What saving the full-screen editor does for one target. A failure keeps the editor open.
using SaveHandler =
    std::function<error::Status(ActionContext&, const frame::editor::EditorSubmit&, const std::string& text)>;
// A change of the App that a page follows (its search text changed).
using AppChange = std::function<void(navigation::App&)>;
// The help page `?` opens for the App's focus.
using HelpPageFor = std::function<HelpPage(const navigation::App&)>;
// What follows the removal of a managed account (a form bound to it lets go).
using AccountRemoved = std::function<void(navigation::App&, const std::string& account_id)>;
// Opens the provider form for a new provider (none), to edit `provider`, or
// (with `copy`) on a copy of it. The pages that offer it sit below the form's room.
using ProviderFormOpener =
    std::function<void(navigation::App&, const data::UiData&, const core::Provider* provider, bool copy)>;

struct Page {
    KeyHandler keys;
    PageView view;
    FooterHint footer;
    // Left and Right (h and l) while the page is shown, offered before the
    // loop moves the focus between menu and content; none leaves them to it.
    KeyHandler sideways;
    // Keys the page takes whether the menu or the content has the focus.
    KeyHandler any_focus;
    // The page's search text changed (the Sessions messages' search).
    AppChange search_changed;
};

struct OverlayModule {
    OverlayKeyHandler keys;
    OverlayView view;
};

struct Modules {
    std::map<navigation::RouteKind, Page> pages;
    std::map<navigation::Overlay::Kind, OverlayModule> overlays;
    // Offered before everything else while the editor or a form is open.
    std::vector<KeyHandler> screen_keys;
    std::vector<ScreenView> screen_views;
    std::map<int, TextSubmitHandler> text_submits;
    // What Esc on a question undoes of the room that asked it, by the question.
    std::map<int, AppChange> text_cancels;
    std::map<std::string, ListPickHandler> list_pickers;
    std::map<navigation::ConfirmAction, ConfirmHandler> confirms;
    std::map<navigation::ActionKind, ActionHandler> actions;
    std::map<SubmitKind, SaveHandler> saves;
    HelpPageFor help;
    AccountRemoved account_removed;
    ProviderFormOpener provider_form;
};

// What a module adds to the table. Each entry has one owner: a second entry
// for the same page part, overlay part, dialog, question, action or save
// target is a mistake that the table's builder reports and stops on.
class ModuleTable {
public:
    explicit ModuleTable(Modules& m) : m_(m) {}
    void page_keys(navigation::RouteKind route, KeyHandler handler);
    void page_view(navigation::RouteKind route, PageView view);
    void page_sideways(navigation::RouteKind route, KeyHandler handler);
    void page_any_focus(navigation::RouteKind route, KeyHandler handler);
    void page_search_changed(navigation::RouteKind route, AppChange handler);
    void overlay_keys(navigation::Overlay::Kind kind, OverlayKeyHandler handler);
    void overlay_view(navigation::Overlay::Kind kind, OverlayView view);
    void screen_keys(KeyHandler handler);
    void screen_view(ScreenView view);
    void text_submit(int kind, TextSubmitHandler handler);
    void text_cancel(int kind, AppChange handler);
    void list_picker(const std::string& name, ListPickHandler handler);
    void confirm(navigation::ConfirmAction action, ConfirmHandler handler);
    void action(navigation::ActionKind kind, ActionHandler handler);
    void save(SubmitKind kind, SaveHandler handler);
    // A page's, an overlay's or a screen's keys and view as one entry; one
    // save handler for several targets.
    void page(navigation::RouteKind route, KeyHandler keys, PageView view);
    void overlay(navigation::Overlay::Kind kind, OverlayKeyHandler keys, OverlayView view);
    void screen(KeyHandler keys, ScreenView view);
    void save(std::initializer_list<SubmitKind> kinds, const SaveHandler& handler);
    void help_pages(HelpPageFor pages);
    void account_removed(AccountRemoved handler);
    void provider_form(ProviderFormOpener opener);
    const std::vector<std::string>& duplicates() const { return duplicates_; }

private:
    Modules& m_;
    std::vector<std::string> duplicates_;
};

// The table's entries for one key, or none.
const Page* page(const Modules& table, navigation::RouteKind route);
const OverlayModule* overlay_module(const Modules& table, navigation::Overlay::Kind kind);
const TextSubmitHandler* text_submit(const Modules& table, int kind);
const AppChange* text_cancel(const Modules& table, int kind);
const ListPickHandler* list_picker(const Modules& table, const std::string& name);
const ConfirmHandler* confirm_handler(const Modules& table, navigation::ConfirmAction action);
const ActionHandler* action_handler(const Modules& table, navigation::ActionKind kind);
const SaveHandler* save_handler(const Modules& table, SubmitKind kind);

// The name of an action kind, for messages and tests.
std::string_view action_kind_name(navigation::ActionKind kind);
// The kinds the run loop carries out itself, without a handler of the table.
bool runs_without_handler(navigation::ActionKind kind);

namespace runtime_actions {

// Whether the snapshot is reloaded after the action succeeded.
bool reloads_after(navigation::ActionKind kind);
// Carries out one action: the common kinds here, the others through their
// handler. A kind that no handler takes is an error (key
// "tui_unhandled_action") naming it, so a dead key or dialog answer shows.
error::Status run_action(ActionContext& ctx, navigation::Action action);

} // namespace runtime_actions

} // namespace brindle::cli::tui::navigation
