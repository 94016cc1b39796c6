// The window's conversation: the signed-in account's state document and its
// file, the conversation the window shows, the agent runtime managers that
// answer in it and the views that draw it. It is the window as the agent
// runtime sees it (pavo_runtime::core::ConversationApp) and as the window's parts
// reach the state (ConversationAccess, WindowServices): every read and write
// of the document goes through the typed handles it hands out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pavo_app/window/agent_runtimes.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_app/window/window_services.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_runtime/skills/store_settings.h"

namespace pavo_app::chat_page {
class ChatPage;
}

namespace pavo_app::window {

class WindowConversation final : public pavo_runtime::core::ConversationApp, public ConversationAccess {
public:
    struct Needs {
        window_state::StatePaths paths;
        // The program's folders: demo conversations and page files (app_dir),
        // helpers beside the executable (program_folder).
        std::filesystem::path app_dir;
        std::filesystem::path program_folder;
        pavo_runtime::skills::StoreSettings skill_store;
        std::chrono::milliseconds save_retry_interval = window_state::StateWriter::kDefaultRetryInterval;
        std::function<void(const std::string&)> log;
        // The window as the owner of the steps that wait for it to be shown.
        OwnerWindow& frame;
        // The top bar's notice, left of the dots ("" removes it).
        std::function<void(const std::string&, std::function<void()>)> set_notice;
        // Makes a window-level agent runtime manager for this conversation.
        std::function<std::shared_ptr<pavo_runtime::core::AgentRuntimeManager>(pavo_runtime::core::ConversationApp&)>
            make_manager;
        // The window's agent face (approval banner, notices) and its chat page:
        // built after this object, used only once the window is built.
        pavo_runtime::core::AgentWindow& agent_window;
        chat_page::ChatPage& chat;
    };
    explicit WindowConversation(Needs needs);
    ~WindowConversation() override;
    WindowConversation(const WindowConversation&) = delete;
    WindowConversation& operator=(const WindowConversation&) = delete;

    // ---- the document ----
    // Takes the document the disk start read (its file, account key and what
    // became of an unusable one) and puts the demo conversations in.
    void take_document(std::string account_key, std::optional<std::filesystem::path> file,
                       pavo_state::Handover<pavo_state::AccountState> state, window_state::UnusedStateFile unused);
    // Opens the document of a signed-in account (`key`), or the signed-out
    // one without a key; false when that document is the one open already.
    bool open_account_document(const std::optional<std::string>& key);
    const std::optional<std::filesystem::path>& state_file() const { return state_file_; }
    const std::string& account_key() const { return account_key_; }
    // Waits until every save made so far is on disk; false when the last failed.
    bool flush_saves();
    // The close's last flush: when the last save failed all the same, what
    // it held is kept aside (window_state::keep_unsaved_aside) for the next
    // start to take back, and the error output says where. False when the
    // file itself was not written.
    bool flush_saves_at_close();
    // Whether the last save failed (it is tried again on its own), and its error.
    bool save_failing() const { return !writer_.last_error().empty(); }
    std::string save_failure() const { return writer_.last_error(); }
    // Makes a save that waited for the window to be shown now.
    void submit_deferred_save();
    // The conversation the window shows: the one "active_session_id" names,
    // else the first of the list; a new one (made active) when the list has none.
    pavo_state::ConversationRef active_session();
    // Tells the top bar what is wrong with saving or reading the document.
    void update_notice();
    // Where the runtime log writes: this document once it has been read.
    pavo_runtime::core::RuntimeLogTarget runtime_log_target();

    // ---- the agents ----
    AgentRuntimes& agents() { return agents_; }

    // ---- ConversationApp and ConversationAccess ----
    // The window's document, on the window thread only (there is no state
    // lock): sign-in and sign-out replace it there, and a worker gets copies
    // in its request instead.
    pavo_state::StateRef app_state() override;
    pavo_state::ConversationRef session() override { return active_session(); }
    void save_state() override;
    // The window's conversation is the one served with the program-wide set.
    pavo_runtime::core::RuntimeStatePtr conversation_runtime_state() const override {
        return pavo_runtime::core::process_wide_state();
    }
    pavo_runtime::core::TurnMembers& turn() override { return turn_; }
    std::shared_ptr<pavo_runtime::core::AgentRuntimeManager> agent_runtime() override { return agents_.current(); }
    void set_agent_runtime(std::shared_ptr<pavo_runtime::core::AgentRuntimeManager> m) override {
        agents_.set(std::move(m));
    }
    void post_to_ui(std::function<void()> fn) override;
    pavo_runtime::core::AgentWindow* agent_window() override { return &needs_.agent_window; }
    // The chat page and the composer subscribe at build.
    pavo_runtime::core::ConversationObservers& view() override { return view_; }

    const window_state::StatePaths& state_paths() const override { return needs_.paths; }
    std::optional<std::string> document_owner() const override;
    const std::filesystem::path& program_folder() const override { return needs_.program_folder; }
    const pavo_runtime::skills::StoreSettings& skill_store() const override { return needs_.skill_store; }
    WindowServices services() override;
    chat_page::ChatPage& chat_page() override { return needs_.chat; }
    bool model_changed(const std::string& value) override;
    bool agent_changed(const std::string& value) override;
    const pavo_base::List& skills() const override { return skills_; }
    void set_skills(pavo_base::List skills) override {
        skills_ = std::move(skills);
        if (skills_loaded_) skills_loaded_(skills_);
    }
    // Called on the window thread with each catalog the window loads (the
    // agent turns' copy of it is made there).
    void on_skills_loaded(std::function<void(const pavo_base::List&)> listener) {
        skills_loaded_ = std::move(listener);
    }

private:
    void submit_save();

    Needs needs_;
    // False once this object is gone (the writer's status posts check it).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    window_state::StateWriter writer_{needs_.save_retry_interval};
    pavo_state::StateRef app_state_;
    std::atomic<bool> state_read_{false};
    bool document_whole_ = true; // the account's own file was read (or none was there)
    std::string account_key_;
    std::optional<std::filesystem::path> state_file_;
    // A state file that could not be used: kept aside (told until the notice
    // is clicked), or held (never written over while it is open, and told so).
    window_state::UnusedStateFile unused_;
    // Set while saves fail (the last error), "" once one succeeds.
    std::string save_error_;
    // Saves asked for on the UI thread before the window is shown are made
    // once it is (the snapshot of a large document is not free); closing, a
    // flush or a change of document makes a waiting one at once.
    bool save_deferred_ = false;
    // The save whose text the close kept aside (keep_unsaved_aside).
    std::optional<std::uint64_t> kept_unsaved_at_;
    pavo_runtime::core::TurnMembers turn_;
    pavo_runtime::core::ConversationObservers view_;
    pavo_base::List skills_;
    std::function<void(const pavo_base::List&)> skills_loaded_;
    AgentRuntimes agents_;
};

} // namespace pavo_app::window
