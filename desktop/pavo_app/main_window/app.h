// The main window of the desktop program: where its parts meet. It builds the
// components in order and hands each the faces of the others it works with;
// the faces themselves are the components' (the frame is the owner window,
// the window's conversation holds the state document and the agents). How the files of this
// module fit together: README.md beside this file.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "billing_client/transport.h"
#include "ctk/ctk.h"
#include "pavo_app/composer/agent_controls.h"
#include "pavo_app/window/agent_runtimes.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/attachment_input/attachment_input.h"
#include "pavo_app/chat_base/base_chat_page.h"
#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/window/chrome.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/composer/composer_slot.h"
#include "pavo_app/window/document_feature.h"
#include "pavo_app/window/layout_rules.h"
#include "pavo_app/main_window/message_box.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/search/search_page.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/account/switcher.h"
#include "pavo_app/session_controller/session_controller.h"
#include "pavo_app/sidebar/sidebar.h"
#include "pavo_app/main_window/turn_controller.h"
#include "pavo_app/window/window_extensions.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_app/window/window_registry.h"
#include "pavo_app/window/window_conversation.h"
#include "pavo_app/window/window_services.h"
#include "pavo_data/data_paths.h"
#include "pavo_documents/service.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/skills/store_settings.h"
#include "pavo_version/pavo_version.h"

namespace pavo_app::main_window {

class App final {
public:
    // What build() reads from disk before it draws: the data folders made,
    // the one-time legacy migration and the installation id done, and the
    // signed-in account's state document read.
    struct DiskStart {
        std::optional<std::string> migration_error; // what went wrong, when it did
        std::string account_key;
        std::optional<std::filesystem::path> state_file;
        pavo_state::Handover<pavo_state::AccountState> state; // read on the loader, for the window
        window_state::UnusedStateFile unused;
        // A write of the start that found no room (the installation id's):
        // the window comes up all the same and says this once it is shown.
        std::optional<std::string> full_disk;
    };
    // The disk work begun early: taken once, by build().
    using DiskRead = std::shared_ptr<std::future<DiskStart>>;
    struct Options {
        pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();
        std::filesystem::path app_dir;
        // The folder of the running executable: the helpers and page files the
        // build places beside it (the web view's).
        std::filesystem::path program_folder = pavo_version::running_program_folder();
        // Print diagnostics (a failed save, migration or clean-up) here.
        std::function<void(const std::string&)> log = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
        };
        // The disk work of build(), begun early (see read_disk_start); build()
        // does it itself when this is empty.
        DiskRead disk_start;
        // How long a failed save waits before it is tried again.
        std::chrono::milliseconds save_retry_interval = window_state::StateWriter::kDefaultRetryInterval;
        // Whether the composer's box holds an unfinished input-method composition.
        composer::Composer::ImeProbe ime_probe = composer::Composer::x11_ime_probe();
        // Makes the message boxes and file choosers the window puts in place
        // when it is built; empty: the program's own (DesktopDialogs), the
        // chooser program taken from `program_folder`.
        std::function<std::unique_ptr<tk::Dialogs>()> dialogs;
        // The time readings and waits of the chat's image and video requests.
        pavo_runtime::media::generation::MediaClock media_clock;
        // The skill store's folders, GitHub and CA bundle (the program's own by default).
        pavo_runtime::skills::StoreSettings skill_store;
        // The delays of the account panel and its dialogs.
        account::AuthPanel::Options account;
        // How the update check's request for the manifest waits (the
        // standard time-outs when empty).
        billing_client::TransportOptions update_check_transport;
    };

    // Does build()'s disk work on a worker thread, so that it overlaps the
    // toolkit's start: the program calls it before it makes the Tk
    // interpreter and hands the result to the window in its options.
    static DiskRead read_disk_start(const Options& options);

    using Slots = window::WindowSlots;

    explicit App(Options options);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Builds the window (needs a tk::Interp on this thread). The window stays
    // invisible until the reveal step has seen its layout settle.
    void build();

    // ---- the components, and the faces they own ----
    // Every face of the window, each the component's that owns it: what the
    // extension list hands each install, and a test the components it makes
    // (a WindowFaces of some of them is made from it).
    window::WindowParts faces() {
        return window::WindowParts(registry_, pages_, chrome_, conversation_, accounts_, composer_slot_);
    }
    window::WindowRegistry& extensions() { return registry_; }
    page_host::PageHost& pages() { return pages_; }
    account::AccountSwitcher& accounts() { return accounts_; }
    // The state document, the shown conversation, its agents and views.
    window::WindowConversation& conversation() { return conversation_; }
    const window::WindowConversation& conversation() const { return conversation_; }
    // The frame: the top-level window, its panels and the reveal.
    window::WindowChrome& chrome() { return chrome_; }
    const window::WindowChrome& chrome() const { return chrome_; }
    sidebar::Sidebar& sidebar() { return sidebar_; }
    const sidebar::Sidebar& sidebar() const { return sidebar_; }
    chat_page::ChatPage& chat_page() { return chat_; }
    composer::Composer& composer() { return composer_slot_.composer(); }
    search::SearchPage& search_page() { return search_; }
    // New, select and delete a conversation; its attachments.
    session_controller::SessionController& sessions() { return sessions_; }
    // The composer's send (a new turn, or guidance for the running one) and
    // the window's workers.
    TurnController& turns() { return turns_; }
    // Picked, pasted and dropped files.
    attachment_input::AttachmentInput& attachment_input() { return attachment_input_; }
    // The document service and its quick and verified health, made afresh at
    // build and at every change of the signed-in account.
    window::DocumentFeature& document_feature() { return documents_; }

    // ---- what the user does in the window ----
    bool stop_current_task();
    // Redraws the composer's chips of the shown conversation's attachments.
    void render_chat_attachments();
    // Waits until every turn worker and background request has ended (tests, exit).
    void wait_turns();
    // Marks a conversation as running or not; from any thread.
    void set_conversation_running(const std::string& id, bool running);
    // Lets the user choose the workspace folder (the agents' working folder).
    void pick_workspace();

    // The user's close (the red dot, the window manager's): while a save of
    // the conversations has failed, the window stays until they are saved
    // (the user is asked to make room and try again, or to go back to the
    // window); otherwise it is destroy().
    void close();
    // Ends the window at once: what is not saved by then is not waited for.
    void destroy();
    void minimize();

private:
    std::shared_ptr<pavo_documents::DocumentService> documents() { return documents_.service(); }
    // What the account switcher does through the window: open the account's
    // document (the signed-out one without a key) and draw the window for it.
    void show_account_document(bool signed_in);
    account::AccountSwitcher::Needs account_needs();
    window::WindowConversation::Needs conversation_needs();
    // What each component gets of the window, in the order the constructor
    // builds them.
    sidebar::Sidebar::Actions sidebar_actions();
    composer::Composer::Actions composer_actions();
    attachment_input::AttachmentInput::Needs attachment_needs();
    TurnController::Needs turn_needs();
    session_controller::SessionController::Needs session_needs();
    composer::AgentControls::Needs agent_control_needs();
    page_host::PageHost::Needs page_needs();
    void wire_views();
    void add_base_components();
    // Turn, profile and document workers run on the turn controller's
    // threads: none outlives what it reports to, as they save through the window.
    void start_worker(std::function<void()> body) { turns_.start_worker(std::move(body)); }
    // Draws the shown conversation again on the chat page in force: the
    // window's own while it is on screen, else the conversation view.
    void render_messages();

    Options options_;
    // False once the window object is gone (read on the UI thread only);
    // made first, as the components that post to the window hold it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Whether Tk uses input methods (held off while the window is hidden).
    bool input_methods_ = false;

    // The components, in the order the window builds them.
    window::WindowChrome chrome_;
    window::WindowConversation conversation_;
    window::DocumentFeature documents_;
    window::WindowRegistry registry_;
    sidebar::Sidebar sidebar_;
    chat_page::ChatPage chat_;
    composer::ComposerSlot composer_slot_;
    attachment_input::AttachmentInput attachment_input_;
    search::SearchPage search_;
    TurnController turns_;
    session_controller::SessionController sessions_;
    account::AccountSwitcher accounts_;
    composer::AgentControls agent_controls_;
    page_host::PageHost pages_;
    // The window's own chat page (a component of the registry).
    chat_base::BaseChatPage* base_chat_ = nullptr;
};

} // namespace pavo_app::main_window
