// The window's agent face: its runtime manager and the AgentWindow hooks, the
// documents the account switcher (account/switcher.h) opens, the composer's model, agent and
// stop commands and the start-up update check (turns: turn_controller.h).
//
// One window-level manager exists at every moment. It is built with the window,
// built afresh for a newly signed-in account when the current one was not
// bootstrapped in this signed-in period, and shut down and replaced on
// sign-out (a shut-down manager never starts anything again). Each conversation
// that runs a turn gets its own manager on a ConversationHost, registered on the
// window's manager, which shuts it down with itself.
#include <fmt/format.h>

#include "billing_client/account.h"
#include "pavo_app/agent_picker/install_dialog.h"
#include "pavo_app/agent_providers.h"
#include "pavo_app/app.h"
#include "pavo_app/internal.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_version/pavo_version.h"
#include "tk/dialogs.h"
#include "tk/timers.h"
#include "tk/ui.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_runtime::AgentResult;
using pavo_runtime::AgentRuntimeManager;
using pavo_runtime::AppStateLock;
using pavo_runtime::ConversationHost;

namespace pavo_app {
using namespace detail;

// ---- AgentWindow ----

bool App::post(std::function<void()> fn) {
    auto alive = alive_;
    return tk::post([alive, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

bool App::toast(const std::string& text) {
    if (!chrome_.root() || destroyed_) return false;
    tk::dialogs().message_box("Pavo", text, tk::MessageIcon::Info, tk::MessageButtons::Ok, chrome_.root()->path());
    return true;
}

void App::open_install_dialog(const std::string& agent_id, std::function<void()> on_installed) {
    agent_picker::download_controller().open_install_dialog(*this, agent_id, std::move(on_installed));
}

// ---- the window's manager ----

void App::replace_agent_runtime() {
    if (agent_runtime_) {
        try {
            agent_runtime_->shutdown();
        } catch (const std::exception& e) {
            options_.log(std::string("[agent-runtime] shutdown failed: ") + e.what());
        }
        retired_managers_.push_back(agent_runtime_);
    }
    agent_runtime_ =
        pavo_runtime::create_agent_runtime_manager(*this, *this, make_agent_providers(*this),
                                                   agent_manager_services(
                                                       *this, [this] { render_sessions(); }, options_.media_clock));
}

// ---- sign-in switching (the decisions are the account switcher's) ----

bool App::open_account_document(const std::optional<std::string>& key) {
    if (!key) {
        submit_deferred_save();
        account_key_.clear();
        state_file_.reset();
        AppStateLock lock;
        app_state_ = logged_out_state(state_paths_);
        return true;
    }
    auto target = account_state_file(state_paths_, *key);
    if (!target || target == state_file_) return false;
    submit_deferred_save(); // the document it was asked for goes to its own file
    account_key_ = *key;
    state_file_ = target;
    Dict loaded = load_state(state_paths_, state_file_, account_key_, &kept_aside_);
    {
        AppStateLock lock;
        app_state_ = loaded;
    }
    if (ensure_demo_sessions(Value(app_state_), options_.app_dir, options_.log)) save_state();
    return true;
}

void App::show_account_document(bool signed_in) {
    if (signed_in) {
        std::string name;
        {
            AppStateLock lock;
            name = text_of(app_state_.get("workspace_name"));
        }
        sidebar_.set_workspace_name(name);
        update_notice();
    }
    init_document_feature();
    if (sidebar_.built()) sidebar_.render_sessions();
    drop_chat_page();
    if (chrome_.built()) slots.show_chat();
}

account::AccountSwitcher::Needs App::account_needs() {
    return account::AccountSwitcher::Needs{
        .open_document = [this](const std::optional<std::string>& key) { return open_account_document(key); },
        .show_document = [this](bool signed_in) { show_account_document(signed_in); },
        .replace_agent_runtime = [this] { replace_agent_runtime(); },
        .bootstrap_agent = [this] { agent_runtime_->bootstrap(); },
        .start_worker = [this](std::function<void()> body) { start_worker(std::move(body)); },
        .window_live = [this] { return !destroyed_; },
        .take_profile =
            [this](const Value& profile, const Value& wallets) {
                if (!slots.set_me) return false;
                slots.set_me(profile, wallets);
                return true;
            },
        .log = options_.log,
    };
}

// ---- composer commands ----

bool App::model_changed(const std::string& value) {
    return agent_runtime_->change_model(Value(value));
}

bool App::agent_changed(const std::string& value) {
    return agent_runtime_->request_switch(Value(value));
}

bool App::stop_current_task() {
    return agent_runtime_->abort_current();
}

std::tuple<bool, std::string, std::string> App::run_current_agent(const std::string& prompt,
                                                                  const Value& event_message) {
    return agent_runtime_->run_current_agent(prompt, event_message);
}

void App::apply_prompt(const std::string& text) {
    slots.show_chat();
    composer_.set_text(text);
}

void App::add_file() {
    tk::FileDialogOptions o;
    o.title = "添加文档、参考图片或参考视频";
    o.types = {{"支持的文档", {"*.pdf", "*.docx", "*.xlsx", "*.pptx", "*.txt", "*.md", "*.csv", "*.json", "*.zip"}},
               {"参考图片", {"*.jpg", "*.jpeg", "*.png", "*.webp"}},
               {"参考视频", {"*.mp4", "*.mov"}},
               {"所有文件", {"*.*"}}};
    std::vector<std::string> paths = tk::dialogs().open_files(o);
    if (paths.empty()) return;
    slots.ingest_chat_paths(paths);
}

void App::wait_turns() {
    turns_.wait();
    if (agent_runtime_) agent_runtime_->wait_idle();
    for (auto& m : retired_managers_) m->wait_idle();
}

} // namespace pavo_app
