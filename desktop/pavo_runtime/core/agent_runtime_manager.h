// The owner of the active agent runtime of the window or of one conversation.
//
// Threads. The UI thread runs bootstrap, request_switch, change_model,
// abort_current and steering; none of them waits for an adapter (starts,
// stops, model changes, aborts and steering calls run on worker threads). At
// most one switch thread runs per manager and always takes the newest target.
// Adapters hand typed events on their own threads; the event road queues them
// for the window thread, which alone changes the running message. Nothing here
// touches a widget: notices and control updates are posted to the window, and
// work posted after the window is gone is dropped.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/choices.h"
#include "pavo_runtime/core/agent_event.h"
#include "pavo_runtime/core/agent_host.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_runtime/core/window_edit.h"
#include "pavo_runtime/core/window_question.h"

namespace pavo_runtime::core {

class ConversationApp;

// Agent id -> display name, in menu order (the stored choice's own table).
using pavo_state::AGENT_DISPLAY;
using pavo_state::agent_display_name;
using pavo_state::normalize_agent;

class AgentEventRoad;
class AgentSwitcher;
class AgentTurns;

// The manager's view of the agents: the active agent and mode, whether a
// switch is under way, and each agent's runtime in menu order.
struct AgentRuntimeSummary {
    std::string active_agent;
    std::string active_mode;
    bool switching = false;
    std::vector<AgentRuntimeInfo> providers;
};

// The manager owns three parts, each a class of its own: the switcher (start
// after sign-in, agent switch, model change), the turns (a turn on the
// current adapter, abort, steering) and the event road (a turn's events
// handed to the window thread and applied there). It keeps what they share:
// the adapters, the current agent, the worker threads and the hand-over to
// the window. The switcher and the turns reach it through the hosts it
// implements (agent_host.h), and so does a composer turn's worker.
class AgentRuntimeManager final : public SwitcherHost,
                                  public TurnsHost,
                                  public TurnHost,
                                  public std::enable_shared_from_this<AgentRuntimeManager> {
public:
    using Providers = AgentProviders;

    // `providers` are the manager's adapters as given; with none (an empty
    // map) it builds the three of AGENT_DISPLAY on `app` with the services'
    // `make_providers`. `window` and `app` outlive the manager.
    static std::shared_ptr<AgentRuntimeManager> create(ConversationApp& app, AgentWindow& window, Providers providers,
                                                       ManagerServices services = {});
    ~AgentRuntimeManager();
    AgentRuntimeManager(const AgentRuntimeManager&) = delete;
    AgentRuntimeManager& operator=(const AgentRuntimeManager&) = delete;

    ConversationApp& app() const override { return app_; }
    AgentWindow& window() const override { return window_; }
    const Providers& providers() const { return providers_; }
    const ManagerServices& services() const override { return services_; }
    std::shared_ptr<media::generation::MediaGenerationRuntime> media_runtime() const { return services_.media_runtime; }
    std::shared_ptr<AgentProvider> provider(std::string_view agent_id) const override;

    std::string current_agent() const override;
    void set_current_agent(std::string id) override;
    std::shared_ptr<AgentProvider> current_provider() const override;
    bool switching() const override;
    bool shutting_down() const override { return shutting_down_.load(); }
    bool is_conversation_running(const std::string& conversation_id) const;

    // Child managers of the window's manager, by conversation id.
    void set_conversation_manager(const std::string& conversation_id, std::shared_ptr<AgentRuntimeManager> manager);
    std::shared_ptr<AgentRuntimeManager> conversation_manager(const std::string& conversation_id) const;
    std::shared_ptr<AgentTurns> conversation_turns(const std::string& conversation_id) const override;

    // The parts (see AgentSwitcher, AgentTurns, AgentEventRoad).
    AgentSwitcher& switcher() const { return *switcher_; }
    // The questions its workers have open for the window thread (window_question.h).
    WindowQuestions& questions() override { return questions_; }
    AgentTurns& turns() const { return *turns_; }
    AgentEventRoad& events() const override { return *events_; }

    // Shortcuts the window and the composer call.
    void bootstrap();
    bool request_switch(std::string_view target);
    bool change_model(std::string_view value);
    // A turn whose inputs are what the running message says of it
    // (turn_request_of_message); the caller owns the message (window thread).
    AgentResult send_message(const std::string& conversation_id, const std::string& prompt,
                             const pavo_state::MessageRef& message);
    // Any thread: hands one event of the running message to the window thread.
    void emit(const RunningMessage& message, AgentEvent event);
    bool abort_current();
    void steer_running_turn(const std::string& conversation_id, const std::string& prompt);
    // The older chat path: (ok, content, run_log) of a turn in the shown conversation.
    std::tuple<bool, std::string, std::string> run_current_agent(const std::string& prompt,
                                                                 const pavo_state::MessageRef& message = {});
    // A prepared turn run in the shown conversation (AgentTurns::run_current_agent).
    std::tuple<bool, std::string, std::string> run_current_agent(TurnRequest request) override;

    // Stops child managers, every adapter and music generation; for good.
    void shutdown();
    AgentRuntimeSummary runtime_info();

    // Waits until the manager's worker threads (bootstrap, switch, model,
    // abort and steering workers) have ended.
    void wait_idle();

    // Runs fn on a worker thread the manager tracks (wait_idle waits for it).
    // Nothing of the calling thread goes with it: fn carries what it reads
    // (the turn's context, the conversation's runtime state).
    void start_worker(std::function<void()> fn) override;
    // Hands fn to the window thread; a window that is gone drops it.
    void safe_after(std::function<void()> fn) override;
    // A notice in the window's message box (standard output without one).
    void toast(const std::string& message) override;
    // Locks or unlocks the agent and model menus and the send button.
    void set_switch_controls(bool switching) override;
    // The same lock for the chosen agent's start, which is no switch: the
    // window hears when it ends (ok: the agent runs).
    void set_start_controls(bool starting, bool ok = true) override;
    // Brings the agent and model selectors in line with `agent_id`.
    void refresh_agent_controls(const std::string& agent_id) override;
    std::shared_ptr<TurnsHost> shared_host() override { return shared_from_this(); }

private:
    AgentRuntimeManager(ConversationApp& app, AgentWindow& window, Providers providers, ManagerServices services);

    ConversationApp& app_;
    AgentWindow& window_;
    const Providers providers_;
    const ManagerServices services_;

    mutable std::mutex agent_mutex_;
    std::string current_agent_;
    std::atomic<bool> shutting_down_{false};
    WindowQuestions questions_;

    mutable std::mutex children_mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<AgentRuntimeManager>>> conversation_managers_;

    std::mutex workers_mutex_;
    std::condition_variable workers_cv_;
    int workers_ = 0;

    std::unique_ptr<AgentSwitcher> switcher_;
    std::unique_ptr<AgentTurns> turns_;
    std::shared_ptr<AgentEventRoad> events_;
};

// Any thread: hands `edit` to the window, on the road of `app`'s manager
// (behind the events handed to it so far). Without a manager nothing draws
// `app` (a host that runs no window): the edit is written on the thread that
// owns the state (at once when that is the calling one).
void tell_window(ConversationApp& app, WindowEdit edit);

// Any thread: runs `work` on the thread that owns `app`'s state (at once when
// that is the calling thread) and waits until it has run: true. False when it
// will not run: the window is gone and dropped it, or `app`'s manager is
// shutting down (the window may be waiting for the calling worker then).
// ask_window (window_question.h) asks through it for an app.
bool run_on_state_thread(ConversationApp& app, std::function<void()> work);

// Normalises the window's agent, model and mode state, resets its turn flags,
// saves it and builds its manager.
std::shared_ptr<AgentRuntimeManager> create_agent_runtime_manager(ConversationApp& app, AgentWindow& window,
                                                                  AgentRuntimeManager::Providers providers,
                                                                  ManagerServices services = {});

} // namespace pavo_runtime::core
