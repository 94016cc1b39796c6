// AgentRuntimeManager: construction, the adapters and the current agent, the
// child managers, the worker threads, the hand-over to the window, shutdown;
// and the calls it hands to its parts.
#include "pavo_runtime/core/agent_runtime_manager.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "pavo_base/text.h"
#include "pavo_jobs/executor.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_switcher.h"
#include "pavo_runtime/core/agent_turns.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/turn_context.h"
#include "pavo_state/choices.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::core {

// ---- module functions ----

bool is_locked_caption(std::string_view caption) {
    const auto c = pavo_base::strip(caption);
    return c == "⏸" || c == "暂停" || c == "■" || c == "↑";
}

// ---- construction ----

AgentRuntimeManager::AgentRuntimeManager(ConversationApp& app, AgentWindow& window, Providers providers,
                                         ManagerServices services)
    : app_(app), window_(window), providers_(std::move(providers)), services_(std::move(services)),
      switcher_(std::make_unique<AgentSwitcher>(*this)), turns_(std::make_unique<AgentTurns>(*this)),
      events_(std::make_shared<AgentEventRoad>(app, window)) {
    current_agent_ =
        normalize_agent(pavo_state::StateRef(app.app_state()).text(&pavo_state::AccountState::active_agent));
}

std::shared_ptr<AgentRuntimeManager> AgentRuntimeManager::create(ConversationApp& app, AgentWindow& window,
                                                                 Providers providers, ManagerServices services) {
    if (providers.empty()) {
        if (!services.make_providers) throw pavo_base::ArgumentError("no adapters and no way to build them");
        providers = services.make_providers(app);
    }
    return std::shared_ptr<AgentRuntimeManager>(
        new AgentRuntimeManager(app, window, std::move(providers), std::move(services)));
}

AgentRuntimeManager::~AgentRuntimeManager() {
    events_->stop();
}

std::shared_ptr<AgentRuntimeManager> create_agent_runtime_manager(ConversationApp& app, AgentWindow& window,
                                                                  AgentRuntimeManager::Providers providers,
                                                                  ManagerServices services) {
    {
        pavo_state::StateRef state(app.app_state());
        using pavo_state::AccountState;
        pavo_state::settle_model_choice(state);
        pavo_state::settle_agent_choice(state);
        state.set(&AccountState::active_mode, std::string("agent"));
    }
    if (services.selected_music_model) {
        try {
            services.selected_music_model(); // normalises the stored media choices
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "the manager is built whatever the stored media choices hold");
        }
    }
    app.turn().reset();
    window.agent_switching = false;
    window.agent_starting = false;
    persist_app_state(app);
    return AgentRuntimeManager::create(app, window, std::move(providers), std::move(services));
}

std::shared_ptr<AgentProvider> AgentRuntimeManager::provider(std::string_view agent_id) const {
    for (const auto& [key, p] : providers_)
        if (key == agent_id) return p;
    return nullptr;
}

std::string AgentRuntimeManager::current_agent() const {
    std::lock_guard lock(agent_mutex_);
    return current_agent_;
}

void AgentRuntimeManager::set_current_agent(std::string id) {
    std::lock_guard lock(agent_mutex_);
    current_agent_ = std::move(id);
}

std::shared_ptr<AgentProvider> AgentRuntimeManager::current_provider() const {
    auto p = provider(current_agent());
    if (!p) throw pavo_base::NotFoundError(current_agent());
    return p;
}

bool AgentRuntimeManager::switching() const {
    return switcher_->switching();
}

bool AgentRuntimeManager::is_conversation_running(const std::string& conversation_id) const {
    auto child = conversation_manager(conversation_id);
    return child && child->app().turn().request_running();
}

void AgentRuntimeManager::set_conversation_manager(const std::string& conversation_id,
                                                   std::shared_ptr<AgentRuntimeManager> manager) {
    {
        std::lock_guard lock(children_mutex_);
        auto it = std::find_if(conversation_managers_.begin(), conversation_managers_.end(),
                               [&](const auto& entry) { return entry.first == conversation_id; });
        if (it != conversation_managers_.end()) it->second = std::move(manager);
        else conversation_managers_.emplace_back(conversation_id, std::move(manager));
    }
    // The conversation's turns run on its own manager's agents from here on:
    // a server this manager keeps from a switch's start check serves no one,
    // so each conversation has one server, not its own and the window's.
    for (const auto& [id, adapter] : providers_) {
        auto* release = dynamic_cast<IdleServerRelease*>(adapter.get());
        if (!release) continue;
        try {
            release->release_idle_server();
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a server left idle ends with the manager's shutdown, and the "
                                          "conversation's own manager serves its turns either way");
        }
    }
}

std::shared_ptr<AgentRuntimeManager>
AgentRuntimeManager::conversation_manager(const std::string& conversation_id) const {
    std::lock_guard lock(children_mutex_);
    for (const auto& [id, m] : conversation_managers_)
        if (id == conversation_id) return m;
    return nullptr;
}

std::shared_ptr<AgentTurns> AgentRuntimeManager::conversation_turns(const std::string& conversation_id) const {
    std::shared_ptr<AgentRuntimeManager> child = conversation_manager(conversation_id);
    if (!child) return nullptr;
    AgentTurns* turns = child->turns_.get();
    return {std::move(child), turns};
}

void AgentRuntimeManager::wait_idle() {
    std::unique_lock lock(workers_mutex_);
    workers_cv_.wait(lock, [&] { return workers_ == 0; });
}

void AgentRuntimeManager::start_worker(std::function<void()> fn) {
    {
        std::lock_guard lock(workers_mutex_);
        ++workers_;
    }
    auto self = shared_from_this();
    auto body = [self, fn = std::move(fn)]() mutable {
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[agent-runtime] worker failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[agent-runtime] worker failed with an unknown error\n");
        }
        std::lock_guard lock(self->workers_mutex_);
        --self->workers_;
        self->workers_cv_.notify_all();
    };
    // The body holds the manager (self), never a bare pointer to it.
    pavo_jobs::run(std::move(body));
}

// ---- window hand-over ----

void AgentRuntimeManager::safe_after(std::function<void()> fn) {
    // A window that is gone drops the work; it never runs on this thread.
    window_.post(std::move(fn));
}

void AgentRuntimeManager::toast(const std::string& message) {
    const std::string text(pavo_base::strip(message));
    if (text.empty()) return;
    AgentWindow* w = &window_;
    const bool posted = window_.post([w, text] {
        if (!w->toast(text)) std::printf("[agent-runtime] %s\n", text.c_str());
    });
    if (!posted) std::printf("[agent-runtime] %s\n", text.c_str());
}

void AgentRuntimeManager::set_switch_controls(bool switching) {
    window_.agent_switching = switching;
    AgentWindow* w = &window_;
    safe_after([w, switching] { w->set_switch_controls(switching); });
}

void AgentRuntimeManager::set_start_controls(bool starting, bool ok) {
    window_.agent_starting = starting;
    AgentWindow* w = &window_;
    safe_after([w, starting, ok] {
        w->set_switch_controls(starting);
        if (!starting) w->agent_start_ended(ok);
    });
}

void AgentRuntimeManager::refresh_agent_controls(const std::string& agent_id) {
    const std::string display = agent_display_name(agent_id);
    AgentWindow* w = &window_;
    ConversationApp* app = &app_;
    safe_after([w, app, display] { w->refresh_agent_controls(display, active_model(*app)); });
}

void AgentRuntimeManager::shutdown() {
    std::vector<std::shared_ptr<AgentRuntimeManager>> children;
    {
        std::lock_guard lock(children_mutex_);
        for (auto& [id, m] : conversation_managers_) children.push_back(m);
    }
    for (auto& child : children)
        if (child) child->shutdown();
    if (shutting_down_.exchange(true)) return;
    // The window may wait for the workers from here on: none waits for it.
    questions_.end_all();
    switcher_->cancel_pending();
    for (const auto& [id, adapter] : providers_) {
        try {
            shutdown_provider(*adapter);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "an agent that does not stop leaves the other agents to be shut down all the same");
        }
    }
    try {
        if (services_.abort_music) services_.abort_music();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the window closes whether the music service stops or not");
    }
}

// ---- the parts' calls ----

void AgentRuntimeManager::bootstrap() {
    switcher_->bootstrap();
}

bool AgentRuntimeManager::request_switch(std::string_view target) {
    return switcher_->request_switch(target);
}

bool AgentRuntimeManager::change_model(std::string_view value) {
    return switcher_->change_model(value);
}

AgentResult AgentRuntimeManager::send_message(const std::string& conversation_id, const std::string& prompt,
                                              const pavo_state::MessageRef& message) {
    TurnRequest request = turn_request_of_message(conversation_id, prompt, message);
    request.user_text = turn_user_text(app(), message, "");
    request.context = turn_context_of(app(), conversation_id, message);
    return turns_->send_message(request);
}

void AgentRuntimeManager::emit(const RunningMessage& message, AgentEvent event) {
    events_->deliver(message, std::move(event));
}

bool AgentRuntimeManager::abort_current() {
    return turns_->abort_current();
}

void AgentRuntimeManager::steer_running_turn(const std::string& conversation_id, const std::string& prompt) {
    turns_->steer_running_turn(conversation_id, prompt);
}

std::tuple<bool, std::string, std::string>
AgentRuntimeManager::run_current_agent(const std::string& prompt, const pavo_state::MessageRef& message) {
    return turns_->run_current_agent(prompt, message);
}

std::tuple<bool, std::string, std::string> AgentRuntimeManager::run_current_agent(TurnRequest request) {
    return turns_->run_current_agent(std::move(request));
}

AgentRuntimeSummary AgentRuntimeManager::runtime_info() {
    AgentRuntimeSummary info;
    info.active_agent = current_agent();
    {
        const pavo_state::StateRef state(app_.app_state());
        const std::optional<std::string> mode = state.get(&pavo_state::AccountState::active_mode);
        info.active_mode = mode.value_or("agent");
    }
    info.switching = switching();
    for (const auto& entry : providers_) info.providers.push_back(entry.second->get_runtime_info());
    return info;
}

// ---- the app's manager ----

void tell_window(ConversationApp& app, WindowEdit edit) {
    if (std::shared_ptr<AgentRuntimeManager> manager = app.agent_runtime()) {
        manager->events().learn(std::move(edit));
        return;
    }
    if (app.app_state().owned_here()) return apply_window_edit(app, edit);
    ConversationApp* target = &app;
    app.post_to_ui([target, edit = std::move(edit)] { apply_window_edit(*target, edit); });
}

bool run_on_state_thread(ConversationApp& app, std::function<void()> work) {
    if (const std::shared_ptr<AgentRuntimeManager> manager = app.agent_runtime())
        return run_on_state_thread(static_cast<SwitcherHost&>(*manager), std::move(work));
    // Without a manager, the object's own hand-over to the window thread.
    return run_on_state_thread(
        app, nullptr, [&app](std::function<void()> task) { app.post_to_ui(std::move(task)); }, std::move(work));
}

} // namespace pavo_runtime::core
