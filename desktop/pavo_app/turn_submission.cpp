// The composer's send: the text steers the turn that runs in the shown
// conversation, or starts a new turn there.
//
// Turns run per conversation. Each conversation that runs a turn has a
// ConversationHost and a runtime manager of its own, registered on the window's
// manager; they are kept from turn to turn while the active agent stays the
// same (the adapter keeps its session and its prepared route), and replaced
// when the agent changed. A new turn puts the user message and the running
// answer into the conversation, shows them, marks the conversation running and
// hands the turn to a worker (pavo_runtime::run_composer_turn), whose outcome
// is completed on the UI thread.
#include <fmt/format.h>

#include "pavo_app/agent_providers.h"
#include "pavo_app/app.h"
#include "pavo_app/attachments.h"
#include "pavo_app/internal.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_runtime/core/turn_worker.h"
#include "tk/ui.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_runtime::AgentRuntimeManager;
using pavo_runtime::AppStateLock;
using pavo_runtime::ConversationHost;

namespace pavo_app {
using namespace detail;

namespace {
constexpr std::string_view kSwitching = "Agent 正在切换，请稍候。";
} // namespace

std::pair<std::shared_ptr<ConversationHost>, std::shared_ptr<AgentRuntimeManager>>
App::conversation_runtime(const std::string& id) {
    auto root = agent_runtime_;
    auto child = root->conversation_manager(id);
    auto it = conversation_hosts_.find(id);
    if (child && it != conversation_hosts_.end() && it->second->agent_runtime() == child && !child->shutting_down() &&
        child->current_agent() == root->current_agent()) {
        // The host keeps its own copy of the window's state map (its conversation
        // is its active one); it takes the window's current choices for this turn.
        AppStateLock lock;
        Dict own = it->second->app_state();
        for (const auto& [key, value] : app_state_)
            if (key != "active_session_id") own.set(key, value);
        return {it->second, child};
    }
    auto host = std::make_shared<ConversationHost>(*this, id);
    auto manager =
        AgentRuntimeManager::create(*host, *this, make_agent_providers(*host), agent_manager_services(*host));
    if (child) child->shutdown();
    prune_retired_hosts();
    if (it != conversation_hosts_.end()) retired_hosts_.push_back(it->second);
    conversation_hosts_[id] = host;
    host->set_agent_runtime(manager);
    root->set_conversation_manager(id, manager);
    return {host, manager};
}

void App::submit_from_composer() {
    auto root = agent_runtime_;
    if (!root || !composer_.shown()) return;
    Dict session = this->session();
    std::string id;
    {
        AppStateLock lock;
        id = text_of(session.get("id"));
    }
    auto running_child = root->conversation_manager(id);
    const bool steering = running_child && running_child->app().turn().agent_request_running.load();
    if (agent_switching.load() || root->switching() || (running_child && running_child->switching())) {
        toast(std::string(kSwitching));
        return;
    }
    const std::string text = composer_.text();
    if (text.empty()) return;
    if (steering) {
        composer_.clear();
        composer_.refresh_send_action();
        running_child->steer_running_turn(id, text);
        return;
    }

    std::shared_ptr<ConversationHost> host;
    std::shared_ptr<AgentRuntimeManager> manager;
    try {
        std::tie(host, manager) = conversation_runtime(id);
    } catch (const std::exception& e) {
        toast(std::string("无法为当前会话准备 Agent：\n") + e.what());
        return; // the composer keeps the text
    }
    const std::string access = composer_.current_access_mode();
    composer_.clear();

    pavo_runtime::ComposerTurn turn;
    Dict user, running;
    bool appended = false;
    std::vector<std::string> document_ids;
    std::vector<std::string> left_out; // documents the turn goes without
    pavo_runtime::OfficeTaskRoute office_route;
    try {
        const std::string agent_id = manager->current_agent();
        std::string model, language;
        {
            AppStateLock lock;
            model = pavo_model_catalog::normalize_model(app_state_.get("active_model"));
            language = pavo_runtime::detect_response_language(text, Value(app_state_));
        }
        user = pavo_runtime::new_message("user", text, id);
        user.set("response_language", language);
        running = pavo_runtime::new_message("assistant", "", id);
        const std::string run_id = pavo_runtime::codex_event_stream::new_uuid4();
        // What the turn takes from the conversation's attachments: the parsed
        // documents answer the question from their passages.
        {
            AppStateLock lock;
            const Value attached = session.get("attachments");
            office_route = pavo_runtime::detect_office_task(text, attached);
            if (const List* records = attached.if_list()) {
                left_out = attachments::left_out_of_turn(*records);
                for (const Value& r : records->items()) {
                    const std::string file_id = text_of(r.get("file_id"));
                    const std::string status = text_of(r.get("status"));
                    if (file_id.starts_with("doc-") && (status == "parsed" || status == "needs_ocr"))
                        document_ids.push_back(file_id);
                }
            }
        }
        pavo_runtime::consume_composer_files(*host, Value(session));
        const std::string analysis = pavo_runtime::task_analysis(text, model);
        {
            AppStateLock lock;
            running.set("_running", true);
            running.set("_transient_run_segment", true);
            running.set("run_id", run_id);
            running.set("root_run_id", run_id);
            running.set("agent_id", agent_id);
            running.set("agent_name", pavo_runtime::agent_display_name(agent_id));
            running.set("model_id", model);
            running.set("agent_event_open", true);
            running.set("agent_events", List());
            running.set("execution_log", "");
            running.set("run_log", "");
            running.set("raw_output", "");
            running.set("task_analysis", analysis);
            running.set("thinking", analysis);
            running.set("access_mode", access);
            running.set("change_approved", access == "完全控制");
            running.set("codex_events", List());
            running.set("office_task", office_route.as_dict());
            List skills;
            for (const std::string& skill : office_route.required_skills) skills.push_back(skill);
            running.set("transient_skills", skills);
            running.set("media_context", Dict());
            running.set("response_language", language);
            pavo_runtime::codex_event_stream::adapt_optional_event(running, pavo_runtime::agent_events::STARTED,
                                                                   Dict{{"agent", agent_id}});
            Value& messages = session["messages"];
            if (!messages.is_list()) messages = List();
            messages.as_list().push_back(user);
            messages.as_list().push_back(running);
            appended = true;
            if (text_of(session.get("title")) == kNewTaskTitle)
                session.set("title", std::string(pavo_base::cp_slice(text, 0, 24)));
            session.set("updated_at", now_seconds());
        }
        turn = {manager, id, text, run_id, model, language, Dict(), Value(running), office_route};
    } catch (const std::exception& e) {
        // Nothing was started: the conversation stays as it was and the text
        // comes back into the composer.
        if (appended) {
            AppStateLock lock;
            if (List* list = session["messages"].if_list())
                std::erase_if(list->items(), [&](const Value& v) {
                    const Dict* d = v.if_dict();
                    return d && (d->same(user) || d->same(running));
                });
        }
        if (composer_.text().empty()) composer_.set_text(text);
        toast(std::string("发送失败：") + e.what());
        return;
    }
    try {
        save_state();
    } catch (...) {}
    chat_.render_messages();
    sidebar_.render_sessions(); // the conversation may have its title now
    chat_.schedule_scroll_bottom();
    set_conversation_running(id, true);
    host->turn().pause_requested = false;
    host->turn().agent_request_running = true;
    {
        AppStateLock lock;
        Dict members = host->conversation_members();
        members.set("_pavo_running_conversation_id", id);
        members.set("_pavo_running_provider_id", manager->current_agent());
    }
    composer_.set_send_running(true);

    pavo_runtime::TurnHooks hooks;
    if (!document_ids.empty()) {
        auto service = documents();
        hooks.document_context = [service, document_ids](const std::string& scope, const std::string& question) {
            return service ? service->build_agent_context(scope, question, document_ids) : std::string();
        };
    }
    start_worker([this, turn, hooks, host, alive = alive_] {
        const pavo_runtime::TurnOutcome outcome = pavo_runtime::run_composer_turn(turn, hooks);
        // With the window gone the completion is dropped: no widget is touched.
        tk::post([this, turn, outcome, host, alive] {
            if (!*alive) return;
            pavo_runtime::finish_composer_turn(turn, outcome, [this](const std::string& conversation, bool on) {
                set_conversation_running(conversation, on);
            });
            std::string active;
            {
                AppStateLock lock;
                active = text_of(app_state_.get("active_session_id"));
            }
            if (active == turn.conversation_id) composer_.refresh_send_action();
        });
    });
    // The send empties the attachment list: what it could not take is said.
    if (!left_out.empty()) {
        std::string notice = "以下附件未随本条消息发送：";
        for (const std::string& line : left_out) notice += "\n" + line;
        toast(notice);
    }
}

} // namespace pavo_app
