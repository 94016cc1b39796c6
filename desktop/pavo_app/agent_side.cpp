// The window's agent face: its runtime manager and the AgentWindow hooks, the
// switch between the signed-in and signed-out documents, the once-per-sign-in
// agent bootstrap, the silent profile refresh, the composer's turn commands and
// the start-up update check.
//
// One window-level manager exists at every moment. It is built with the window,
// built afresh for a newly signed-in account when the current one was not
// bootstrapped in this signed-in period, and shut down and replaced on
// sign-out (a shut-down manager never starts anything again). Each conversation
// that runs a turn gets its own manager on a ConversationHost, registered on the
// window's manager, which shuts it down with itself.
#include <fmt/format.h>

#include "billing_client/account.h"
#include "billing_client/auth.h"
#include "pavo_app/agent_providers.h"
#include "pavo_app/app.h"
#include "pavo_app/internal.h"
#include "pavo_app/update_check.h"
#include "pavo_base/text.h"
#include "pavo_runtime/agent_runtime_manager.h"
#include "pavo_runtime/app_state_lock.h"
#include "pavo_runtime/codex_event_stream.h"
#include "pavo_runtime/event_stream_demo.h"
#include "pavo_runtime/media_demo.h"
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

constexpr std::string_view kStoppedText = "已停止生成。";
constexpr std::string_view kAccessAsk = "请求批准";
constexpr std::string_view kAccessFull = "完全控制";

} // namespace

// ---- AgentWindow ----

bool App::post(std::function<void()> fn) {
    auto alive = alive_;
    return ui::post([alive, fn = std::move(fn)] {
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
    if (chrome_.built()) slots.show_chat();
    return true;
}

bool App::deactivate_authenticated_state() {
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
}

void App::refresh_me_silent() {
    if (stored_access_token().empty()) return;
    auto alive = alive_;
    start_worker([this, alive] {
        Dict profile;
        try {
            profile = billing_client::get_me();
        } catch (...) {
            return; // silent: the window keeps the login's own account
        }
        ui::post([this, alive, profile] {
            if (!*alive || destroyed_) return;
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

void App::submit_from_composer() {
    auto root = agent_runtime_;
    if (!root || !composer_.shown()) return;
    if (agent_switching.load() || root->switching()) {
        toast("Agent 正在切换，请稍候。");
        return;
    }
    const std::string text = composer_.text();
    if (text.empty()) return;
    Dict session = this->session();
    std::string id;
    {
        AppStateLock lock;
        id = text_of(session.get("id"));
    }
    if (auto child = root->conversation_manager(id); child && child->app().turn().agent_request_running.load()) {
        composer_.clear();
        child->steer_running_turn(id, text);
        return;
    }
    std::shared_ptr<ConversationHost> host;
    std::shared_ptr<AgentRuntimeManager> manager;
    try {
        host = std::make_shared<ConversationHost>(*this, id);
        manager = AgentRuntimeManager::create(*host, *this, make_agent_providers(*host), agent_manager_services(*host));
    } catch (const std::exception& e) {
        toast(std::string("无法为当前会话准备 Agent：\n") + e.what());
        return;
    }
    if (auto old = root->conversation_manager(id)) {
        old->shutdown();
    }
    prune_retired_hosts();
    if (auto it = conversation_hosts_.find(id); it != conversation_hosts_.end()) retired_hosts_.push_back(it->second);
    conversation_hosts_[id] = host;
    host->set_agent_runtime(manager);
    root->set_conversation_manager(id, manager);
    composer_.clear();

    const std::string agent_id = manager->current_agent();
    std::vector<std::string> document_ids;
    Dict user = pavo_runtime::new_message("user", text, id);
    Dict running = pavo_runtime::new_message("assistant", "", id);
    {
        AppStateLock lock;
        std::string access = text_of(app_state_.get("access_mode"));
        if (access != kAccessFull) access = std::string(kAccessAsk);
        const std::string run_id = pavo_runtime::codex_event_stream::new_uuid4();
        running.set("_running", true);
        running.set("_transient_run_segment", true);
        running.set("run_id", run_id);
        running.set("root_run_id", run_id);
        running.set("agent_id", agent_id);
        running.set("agent_name", pavo_runtime::agent_display_name(agent_id));
        running.set("model_id", app_state_.get("active_model"));
        running.set("agent_event_open", true);
        running.set("agent_events", List());
        running.set("codex_events", List());
        for (const char* key : {"execution_log", "run_log", "raw_output", "task_analysis", "thinking"})
            running.set(key, "");
        running.set("access_mode", access);
        running.set("change_approved", access == kAccessFull);
        Value& messages = session["messages"];
        if (!messages.is_list()) messages = List();
        messages.as_list().push_back(user);
        messages.as_list().push_back(running);
        if (!pavo_base::truthy(session.get("title")) || text_of(session.get("title")) == kNewTaskTitle)
            session.set("title", std::string(pavo_base::cp_slice(text, 0, 28)));
        session.set("updated_at", now_seconds());
        // The turn takes the conversation's attachments and the picked files;
        // its parsed documents answer the question from their passages.
        const Value attached = session.get("attachments");
        if (const List* records = attached.if_list())
            for (const Value& r : records->items()) {
                const std::string file_id = text_of(r.get("file_id"));
                const std::string status = text_of(r.get("status"));
                if (file_id.starts_with("doc-") && (status == "parsed" || status == "needs_ocr"))
                    document_ids.push_back(file_id);
            }
        session.set("attachments", List());
        app_state_.set("files", List());
        Dict members = host->conversation_members();
        members.set("_pavo_running_conversation_id", id);
        members.set("_pavo_running_provider_id", agent_id);
    }
    save_state();
    host->turn().pause_requested = false;
    host->turn().agent_request_running = true;
    render_messages(); // also takes the empty-conversation prompt away
    render_chat_attachments();
    set_conversation_running(id, true);
    set_send_running(true);

    std::shared_ptr<pavo_documents::DocumentService> service = document_ids.empty() ? nullptr : documents();
    start_worker([this, manager, host, id, text, running, service, document_ids, alive = alive_] {
        AgentResult result;
        try {
            // The agent reads the question and the documents' context block;
            // the bubble and the saved message keep the question alone.
            std::string prompt = text;
            if (service) {
                std::string context;
                try {
                    context = service->build_agent_context(id, text, document_ids);
                } catch (const std::exception& e) {
                    std::fprintf(stdout, "[pavo-attachments] document context failed: %s\n", e.what());
                }
                if (!context.empty()) prompt = text + "\n\n" + context;
            }
            result = manager->send_message(id, prompt, Value(running));
        } catch (const std::exception& e) {
            result = {false, e.what(), ""};
        }
        if (host->turn().pause_requested.load()) {
            manager->emit(Value(running), pavo_runtime::agent_events::ABORTED, Value(Dict{{"message", "任务已停止"}}));
            result = {false, std::string(kStoppedText), result.run_log};
            AppStateLock lock;
            Value events = running.get("agent_events");
            if (List* list = events.if_list())
                for (Value& e : *list)
                    if (Dict* d = e.if_dict(); d && text_of(d->get("status")) == "running") {
                        d->set("status", "failed");
                        d->set("detail", "用户点击停止");
                    }
        }
        {
            // The answer goes to the newest segment of the run (guidance opens a
            // new one); every segment stops running, and segments opened for the
            // turn that got no text are dropped.
            AppStateLock lock;
            Value target_value = manager->run_event_target(Value(running));
            Dict target = target_value.is_dict() ? target_value.as_dict() : running;
            const std::string shown(pavo_base::strip(text_of(target.get("content"))));
            if (shown.empty()) target.set("content", result.content);
            else if (!result.ok && !result.content.empty()) target.set("content", shown + "\n\n" + result.content);
            if (!result.run_log.empty()) target.set("run_log", result.run_log);
            if (!result.ok) target.set("failed", true);
            const std::string root_run = text_of(running.get("root_run_id"));
            Dict conversation;
            try {
                conversation = host->session();
            } catch (const std::exception&) {}
            Value messages = conversation.get("messages");
            if (List* list = messages.if_list()) {
                List kept;
                for (const Value& v : *list) {
                    const Dict* m = v.if_dict();
                    if (!m || text_of(m->get("root_run_id")) != root_run || text_of(m->get("role")) != "assistant") {
                        kept.push_back(v);
                        continue;
                    }
                    Dict segment = *m;
                    segment.erase("_running");
                    segment.set("agent_event_open", false);
                    const bool blank = pavo_base::strip(text_of(segment.get("content"))).empty();
                    if (blank && pavo_base::truthy(segment.get("_transient_run_segment"))) continue;
                    kept.push_back(v);
                }
                conversation.set("messages", kept);
            } else {
                Dict m = running;
                m.erase("_running");
                m.set("agent_event_open", false);
            }
        }
        ui::post([this, host, id, alive] {
            if (*alive) finish_turn(id, host);
        });
    });
}

void App::finish_turn(const std::string& conversation_id, const std::shared_ptr<ConversationHost>& host) {
    host->turn().agent_request_running = false;
    {
        AppStateLock lock;
        Dict members = host->conversation_members();
        if (text_of(members.get("_pavo_running_conversation_id")) == conversation_id) {
            members.set("_pavo_running_conversation_id", "");
            members.set("_pavo_running_provider_id", "");
        }
    }
    save_state();
    set_conversation_running(conversation_id, false);
    std::string active;
    {
        AppStateLock lock;
        active = text_of(app_state_.get("active_session_id"));
    }
    if (active == conversation_id) {
        set_send_running(false);
        if (page_ == "chat") render_messages();
    }
}

void App::start_worker(std::function<void()> body) {
    std::lock_guard lock(workers_mutex_);
    const unsigned long token = ++worker_serial_;
    workers_.emplace(token, std::thread([this, token, body = std::move(body), alive = alive_] {
                         body();
                         ui::post([this, token, alive] {
                             if (*alive) reap_worker(token);
                         });
                     }));
}

void App::reap_worker(unsigned long token) {
    std::thread done;
    {
        std::lock_guard lock(workers_mutex_);
        auto it = workers_.find(token);
        if (it == workers_.end()) return;
        done = std::move(it->second);
        workers_.erase(it);
    }
    if (done.joinable()) done.join(); // its body has returned: this is its last instant
}

void App::prune_retired_hosts() {
    // A replaced conversation's host may go once nothing but itself and this
    // list holds its manager (no turn, abort or guidance worker uses it).
    std::erase_if(retired_hosts_, [](const std::shared_ptr<ConversationHost>& host) {
        auto manager = host->agent_runtime();
        return host.use_count() == 1 && (!manager || manager.use_count() <= 2);
    });
}

void App::wait_turns() {
    std::map<unsigned long, std::thread> threads;
    {
        std::lock_guard lock(workers_mutex_);
        threads.swap(workers_);
    }
    for (auto& [token, t] : threads)
        if (t.joinable()) t.join();
    if (agent_runtime_) agent_runtime_->wait_idle();
    for (auto& m : retired_managers_) m->wait_idle();
    for (auto& [id, host] : conversation_hosts_)
        if (auto m = host->agent_runtime()) m->wait_idle();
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
        ui::post([this, alive, status] {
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
