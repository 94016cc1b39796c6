// The window's agent face: its runtime manager and the AgentWindow hooks, the
// switch between the signed-in and signed-out documents, the once-per-sign-in
// agent bootstrap, the silent profile refresh, the composer's model, agent and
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
#include "billing_client/wallets.h"
#include "billing_client/auth.h"
#include "pavo_app/agent_providers.h"
#include "pavo_app/app.h"
#include "pavo_app/internal.h"
#include "pavo_app/update_check.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/bridge/brindle_credentials.h"
#include "pavo_runtime/codex/codex_route.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/event_stream_demo.h"
#include "pavo_runtime/core/media_demo.h"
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
namespace {

std::string stored_access_token() {
    Value auth(billing_client::load_auth());
    if (!auth.is_dict()) return {};
    Value token = auth.get("access_token");
    if (token.is_null() || (token.is_bool() && !token.as_bool())) return {};
    return std::string(pavo_base::strip(text_of(token)));
}

} // namespace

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

void App::open_install_dialog(const std::string& agent_id, std::function<void()>) {
    // This build installs no optional agent; say so instead of doing nothing.
    toast(pavo_runtime::agent_display_name(agent_id) + " 尚未安装，当前版本无法在程序内安装。");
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
    agent_runtime_ = pavo_runtime::create_agent_runtime_manager(*this, *this, make_agent_providers(*this),
                                                                agent_manager_services(*this));
}

// ---- sign-in switching ----

bool App::activate_authenticated_state(const Value& me) {
    const std::string key = account_key(Value(billing_client::load_auth()), me);
    auto target = account_state_file(state_paths_, key);
    if (!target || target == state_file_) return false;
    submit_deferred_save(); // the document it was asked for goes to its own file
    account_key_ = key;
    state_file_ = target;
    Dict loaded = load_state(state_paths_, state_file_, account_key_, &kept_aside_);
    {
        AppStateLock lock;
        app_state_ = loaded;
    }
    try {
        if (pavo_runtime::media_demo::ensure_media_demo_session(Value(app_state_))) save_state();
        if (pavo_runtime::event_stream_demo::ensure_event_stream_demo_session(Value(app_state_))) save_state();
    } catch (const std::exception& e) {
        options_.log(std::string("[pavo-media-demo] setup failed: ") + e.what());
    }
    // A manager that has not started anything in this signed-in period is made
    // anew for the account's own agent and model; a bootstrapped one keeps its
    // running agent (a profile that names the account more precisely).
    if (!bootstrap_started_) replace_agent_runtime();
    std::string name;
    {
        AppStateLock lock;
        name = text_of(app_state_.get("workspace_name"));
    }
    sidebar_.set_workspace_name(name);
    update_notice();
    init_document_feature();
    if (sidebar_.built()) sidebar_.render_sessions();
    drop_chat_page();
    if (chrome_.built()) slots.show_chat();
    return true;
}

bool App::deactivate_authenticated_state() {
    submit_deferred_save();
    account_key_.clear();
    state_file_.reset();
    {
        AppStateLock lock;
        app_state_ = logged_out_state(state_paths_);
    }
    // Stops every runtime of the signed-out account; the next sign-in
    // bootstraps a fresh manager.
    replace_agent_runtime();
    bootstrap_started_ = false;
    init_document_feature();
    if (sidebar_.built()) sidebar_.render_sessions();
    drop_chat_page();
    if (chrome_.built()) slots.show_chat();
    return true;
}

bool App::bootstrap_agent_if_authenticated() {
    if (bootstrap_started_) return false;
    if (stored_access_token().empty()) return false;
    bootstrap_started_ = true;
    agent_runtime_->bootstrap();
    return true;
}

void App::signed_in(const Value& me) {
    if (me.is_dict()) me_ = me.as_dict();
    activate_authenticated_state(me);
    bootstrap_agent_if_authenticated();
}

void App::signed_out() {
    me_ = Dict();
    deactivate_authenticated_state();
    // The account's gateway key leaves with the account: the bridges' provider
    // rows and the Codex home's auth.json lose it (the runtimes that used them
    // are stopped above), and the next preparation writes the route again.
    pavo_runtime::brindle::clear_all_bridge_credentials();
    try {
        pavo_runtime::brindle::clear_codex_live_key();
    } catch (const std::exception& e) {
        options_.log(std::string("[agent-runtime] Codex key not cleared: ") + e.what());
    }
    pavo_runtime::codex_route::invalidate_codex_config();
}

void App::refresh_me_silent() {
    if (stored_access_token().empty()) return;
    auto alive = alive_;
    start_worker([this, alive] {
        Dict profile;
        Value wallets;
        try {
            profile = billing_client::get_me();
        } catch (...) {
            return; // silent: the window keeps the login's own account
        }
        try {
            wallets = Value(billing_client::get_wallets());
        } catch (...) {
            // The profile's own balance shows until wallets are read.
        }
        tk::post([this, alive, profile, wallets] {
            if (!*alive || destroyed_) return;
            if (slots.set_me) return slots.set_me(Value(profile), wallets);
            me_ = profile;
            activate_authenticated_state(Value(profile));
        });
    });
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

// ---- updates ----

void App::check_updates_once() {
    if (!claim_update_check()) return;
    UpdateStatus checking;
    checking.state = UpdateStatus::State::checking;
    update_check_->set_status(checking);
    auto alive = alive_;
    start_worker([this, alive] {
        UpdateStatus status;
        try {
            status = evaluate_manifest(billing_client::get_version_config(), pavo_version::APP_VERSION);
        } catch (const std::exception& e) {
            status.state = UpdateStatus::State::failed;
            status.error = e.what();
        }
        tk::post([this, alive, status] {
            if (!*alive) return;
            update_check_->set_status(status);
            if (status.state == UpdateStatus::State::available)
                options_.log(fmt::format("[pavo-update] 新版本 {} 可用（当前 {}）", status.latest_version,
                                         pavo_version::APP_VERSION));
            if (status.state != UpdateStatus::State::failed || destroyed_) return;
            // A failed check is tried again later, but never for a closing window.
            tk::after(static_cast<int>(std::chrono::milliseconds(UPDATE_RETRY_INTERVAL).count()), [this, alive] {
                if (!*alive || destroyed_) return;
                reset_update_check_claim();
                check_updates_once();
            });
        });
    });
}

} // namespace pavo_app
