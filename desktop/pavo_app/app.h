// The main window of the desktop program.
//
// How the files of this module fit together:
//   palette.h       colours, sizes and fixed tables of the window
//   app_state.h     the per-account state document on disk and its writer thread
//   layout_rules.h  placement, reveal decision, session-row texts (no display needed)
//   startup.h       the start-up steps before the window (guard, COM, auxiliary
//                   tasks, extension list, smoke-test delay)
//   app.h/.cpp      the window: construction, state, shell, window controls,
//                   reveal, sidebar and session list, chat page and composer
//   pages.cpp       search page and skills page
//   agent_providers.h  the adapters the agent runtime managers are built with
//   agent_side.cpp  the window's agent face: runtime manager, sign-in switching,
//                   agent bootstrap, profile refresh, composer submission
//   brand_mark.h    the sidebar's brand mark made from the trademark picture
//   update_check.h  the start-up check of the published version
//
// Extensions of other subsystems change the window through its slots (see
// `Slots`), installed once per process by install_extensions() before build().
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/app_state.h"
#include "pavo_app/layout_rules.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/agent_window.h"
#include "pavo_runtime/conversation_host.h"

namespace pavo_app {

class UpdateCheck;

class App final : public pavo_runtime::ConversationApp, public pavo_runtime::AgentWindow {
public:
    struct Options {
        pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();
        std::filesystem::path app_dir;
        // Print diagnostics (demo set-up failures, failed saves) here.
        std::function<void(const std::string&)> log = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
        };
    };

    // Replaceable behaviour for the window extensions. Each keeps the previous
    // function when it wraps it.
    struct Slots {
        std::function<void()> minimize;
        std::function<void()> show_chat;
        std::function<void()> render_messages;
        // Takes the files the user picked to attach to the conversation. The
        // default keeps their paths in the state's "files" list.
        std::function<void(const std::vector<std::string>& paths)> ingest_chat_paths;
    };

    explicit App(Options options);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Builds the window (needs a tk::Interp on this thread). The window stays
    // invisible until the reveal step has seen its layout settle.
    void build();

    Slots slots;

    // ---- state ----
    const std::optional<std::filesystem::path>& state_file() const { return state_file_; }
    const std::string& account_key_value() const { return account_key_; }
    const StatePaths& state_paths() const { return state_paths_; }
    // Waits until every save made so far is on disk; false when the last failed.
    bool flush_saves() { return writer_.flush(); }

    // ---- ConversationApp ----
    // The handle is copied under the application-state lock: sign-in and
    // sign-out replace it while workers read it.
    pavo_base::Dict app_state() override;
    pavo_base::Dict session() override;
    void save_state() override;
    pavo_runtime::TurnMembers& turn() override { return turn_; }
    pavo_base::Dict conversation_members() override { return members_; }
    std::shared_ptr<pavo_runtime::AgentRuntimeManager> agent_runtime() override { return agent_runtime_; }
    void set_agent_runtime(std::shared_ptr<pavo_runtime::AgentRuntimeManager> m) override {
        agent_runtime_ = std::move(m);
    }
    void post_to_ui(std::function<void()> fn) override;
    void render_messages() override;
    void _pavo_append_message_widget(const pavo_base::Dict& message) override;
    void _pavo_render_user_message(const pavo_base::Dict& message) override { _pavo_append_message_widget(message); }
    void _pavo_render_ai_message(const pavo_base::Dict& message) override { _pavo_append_message_widget(message); }
    void _pavo_refresh_ai_message(const pavo_base::Dict&) override { render_messages(); }
    void _pavo_refresh_event_stream(const pavo_base::Dict&) override { render_messages(); }
    void _pavo_schedule_scroll_bottom() override;
    void _pavo_render_chat_attachments() override {}
    void _pavo_render_composer_files() override {}
    void _pavo_set_send_running(bool running) override;
    void _pavo_refresh_send_action() override {}

    // ---- AgentWindow ----
    bool post(std::function<void()> fn) override;
    bool toast(const std::string& text) override;
    void set_switch_controls(bool switching) override;
    void refresh_agent_controls(const std::string& display_name, const std::string& model_id) override;
    void open_install_dialog(const std::string& agent_id, std::function<void()> on_installed) override;
    Presented show_permission_banner(const pavo_base::Dict&, std::function<void()>, std::function<void()>) override {
        return Presented::unavailable; // the composer's banner arrives with the access-mode composer
    }

    // ---- accounts and the agent ----
    // Moves to the document of the stored login (with the profile `me`); false
    // when there is no account or it is the current one.
    bool activate_authenticated_state(const pavo_base::Value& me = nullptr);
    // Drops to the in-memory signed-out document and stops the agent runtimes.
    bool deactivate_authenticated_state();
    // Starts the agent runtime once per signed-in period; true when it did now.
    bool bootstrap_agent_if_authenticated();
    bool agent_bootstrap_started() const { return bootstrap_started_; }
    // Fetches the signed-in user's profile on a worker and switches to its account.
    void refresh_me_silent();
    const pavo_base::Dict& me() const { return me_; }
    // What the sign-in panel calls after a sign-in (with the profile it got) and
    // after it has cleared the stored login.
    void signed_in(const pavo_base::Value& me);
    void signed_out();

    // ---- composer commands ----
    bool model_changed(const std::string& value);
    bool agent_changed(const std::string& value);
    bool stop_current_task();
    std::tuple<bool, std::string, std::string> run_current_agent(const std::string& prompt,
                                                                 const pavo_base::Value& event_message = {});
    // Shows the chat page with `text` in the composer (not sent).
    void apply_prompt(const std::string& text);
    // Lets the user pick files to attach to the conversation.
    void add_file();
    // Hands the composer's text to the agent: a new turn, or guidance for the
    // turn that runs in the shown conversation.
    void submit_from_composer();
    // Waits until every turn worker and background request has ended (tests, exit).
    void wait_turns();
    // Workers not yet joined (finished ones are joined by the UI thread).
    size_t worker_count() {
        std::lock_guard lock(workers_mutex_);
        return workers_.size();
    }

    // ---- updates ----
    // Starts the published-version check once per process.
    void check_updates_once();
    const UpdateCheck& update_check() const { return *update_check_; }
    bool destroy_started() const { return destroyed_; }

    // ---- window ----
    std::shared_ptr<ctk::CTk> root() const { return root_; }
    void destroy();
    void minimize();
    void toggle_maximize();
    bool maximized() const { return maximized_; }
    bool revealed() const { return reveal_.revealed; }
    // The red, green and yellow dots (for tests and extensions).
    std::shared_ptr<ctk::CTkButton> dot_widget(std::string_view colour) const;

    // ---- pages and sessions ----
    const std::string& page() const { return page_; }
    void new_task();
    void select_session(const std::string& id);
    void delete_session(const std::string& id);
    void set_conversation_running(const std::string& id, bool running);
    void show_chat();
    void show_search();
    void show_skills();
    // The skills page's sections: "skills", "files" or "model".
    void show_skill_section(const std::string& section);
    const std::string& skill_section() const { return skill_section_; }
    void render_sessions();
    // Lets the user choose the workspace folder (the agents' working folder).
    void pick_workspace();
    void send();
    // Search results: (session id, title, snippet) of sessions whose title or a
    // message holds every word of the query (case-folded).
    struct SearchHit {
        std::string session_id, title, snippet;
    };
    std::vector<SearchHit> search(const std::string& query) const;
    void show_search_results(const std::string& query);
    size_t session_row_count() const { return session_rows_; }
    // The session list as drawn, top to bottom; the active row marked with '*'.
    std::vector<std::string> shown_session_titles() const;
    size_t deleting_count() const { return deleting_ids_.size(); }
    std::shared_ptr<ctk::CTkTextbox> composer_input() const { return composer_input_; }
    std::shared_ptr<ctk::CTkOptionMenu> model_menu() const { return model_menu_; }
    std::shared_ptr<ctk::CTkOptionMenu> agent_menu() const { return agent_menu_; }
    std::shared_ptr<ctk::CTkButton> send_button() const { return send_btn_; }
    std::shared_ptr<ctk::CTkEntry> skill_search_entry() const { return skill_search_; }
    // True when the sidebar shows the brand picture (else the "Pavo" text).
    bool brand_image_shown() const { return brand_image_ != nullptr; }
    const std::vector<SearchHit>& last_search_hits() const { return last_hits_; }
    pavo_base::List skills() const { return skills_; }

private:
    void build_shell();
    void build_window_controls();
    std::shared_ptr<ctk::CTkButton> dot(ctk::Parent parent, std::string_view colour, std::function<void()> cmd);
    void build_sidebar();
    void nav_button(const std::string& text, const std::string& icon, const std::string& shortcut,
                    const std::string& page, std::function<void()> cmd);
    void set_nav(const std::string& page);
    void clear_content();
    void bubble(const pavo_base::Dict& message);
    void build_composer();
    void animate_spinners();
    void reveal_when_layout_stable();
    std::optional<std::string> layout_signature();
    void start_move(const tk::Event& e);
    void do_move(const tk::Event& e);
    void finish_session_delete(const std::string& id, const std::string& error);
    bool remove_session_local(const std::string& id);
    void toggle_skill(const std::string& id);
    void render_skills();
    void render_files();
    void build_brand(ctk::Widget& parent);
    void default_ingest_chat_paths(const std::vector<std::string>& paths);
    void finish_turn(const std::string& conversation_id, const std::shared_ptr<pavo_runtime::ConversationHost>& host);
    void replace_agent_runtime();
    void render_model();
    pavo_base::List load_skill_catalog();

    Options options_;
    StatePaths state_paths_;
    StateWriter writer_;
    pavo_base::Dict app_state_;
    std::string account_key_;
    std::optional<std::filesystem::path> state_file_;
    pavo_runtime::TurnMembers turn_;
    pavo_base::Dict members_;
    std::shared_ptr<pavo_runtime::AgentRuntimeManager> agent_runtime_;
    // Managers replaced at sign-in or sign-out and the hosts of conversation
    // managers: kept until the window goes, as their workers may still run.
    std::vector<std::shared_ptr<pavo_runtime::AgentRuntimeManager>> retired_managers_;
    std::map<std::string, std::shared_ptr<pavo_runtime::ConversationHost>> conversation_hosts_;
    std::vector<std::shared_ptr<pavo_runtime::ConversationHost>> retired_hosts_;
    void prune_retired_hosts();
    // Turn, profile and update workers. Each is joined on the UI thread once it
    // has finished (it posts that as its last step), the rest when the window
    // goes: none outlives what it reports to, as they save through the window.
    std::mutex workers_mutex_;
    std::map<unsigned long, std::thread> workers_;
    unsigned long worker_serial_ = 0;
    void start_worker(std::function<void()> body);
    void reap_worker(unsigned long token);
    bool bootstrap_started_ = false;
    pavo_base::Dict me_;
    std::unique_ptr<UpdateCheck> update_check_;
    pavo_base::List skills_;

    std::shared_ptr<ctk::CTk> root_;
    std::shared_ptr<ctk::CTkFrame> sidebar_, main_, topbar_, content_, nav_parent_;
    std::shared_ptr<ctk::CTkScrollableFrame> session_list_, messages_frame_, results_frame_;
    std::shared_ptr<ctk::CTkButton> workspace_btn_, send_btn_;
    std::shared_ptr<ctk::CTkTextbox> composer_input_;
    std::shared_ptr<ctk::CTkOptionMenu> model_menu_, agent_menu_;
    std::shared_ptr<ctk::CTkEntry> skill_search_;
    std::shared_ptr<ctk::CTkImage> brand_image_;
    bool send_running_ = false;
    std::map<std::string, std::shared_ptr<ctk::CTkButton>, std::less<>> dots_;
    std::vector<std::pair<std::string, std::shared_ptr<ctk::CTkFrame>>> nav_rows_;
    std::string page_ = "chat";
    std::string skill_section_ = "skills";
    std::vector<std::pair<std::string, std::shared_ptr<ctk::CTkButton>>> section_tabs_;
    std::set<std::string> running_ids_, deleting_ids_;
    std::vector<std::string> spinner_canvases_;
    tk::TimerId spinner_after_{};
    int spinner_phase_ = 0;
    size_t session_rows_ = 0;
    unsigned long row_serial_ = 0;
    std::string row_tag_;
    std::vector<std::string> row_pool_; // plain row frames, reused by render_sessions
    std::shared_ptr<ctk::CTkFrame> active_row_;
    void trim_row_pool(size_t keep);
    std::map<std::string, std::string> row_ids_; // row window path -> session id
    std::vector<SearchHit> last_hits_;

    RevealState reveal_;
    bool centered_ = false;
    bool maximized_ = false;
    std::string restore_geometry_;
    int drag_x_ = 0, drag_y_ = 0;
    bool destroyed_ = false;
    // False once the window object is gone (read on the UI thread only).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app
