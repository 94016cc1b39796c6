// What the manager's parts and a composer turn call on the manager that owns
// them or runs them, each as an interface of its own: the part reads the
// interface, and the manager (agent_runtime_manager.h), which owns its parts
// and reads their headers, implements it. A part never reads the manager's
// header, so the manager and its parts read one way.
//
//   AgentHost      what the switcher and the turns share: the window and its
//                  state's host, the event road, the adapters and the current
//                  agent, the services, the worker threads, the hand-over to
//                  the window and its notices;
//   SwitcherHost   the switcher's own: the current agent set, the controls
//                  locked and brought in line, the questions its workers ask
//                  the window, the manager's shutdown;
//   TurnsHost      the turns' own: whether a switch runs, the turns of a
//                  conversation's own manager, the manager held while an
//                  adapter's events may still come;
//   TurnHost       a composer turn's worker: its host, the event road, the
//                  current agent, and the turn run on the current adapter.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/turn_request.h"

namespace pavo_runtime::media::generation {
class MediaGenerationRuntime;
}

namespace pavo_runtime::core {

class AgentEventRoad;
class AgentTurns;
class AgentWindow;
class ConversationApp;
class WindowQuestions;

// The adapters of a manager, by agent id.
using AgentProviders = std::vector<std::pair<std::string, std::shared_ptr<AgentProvider>>>;

// The manager's hooks into media and music generation and skill mounting,
// which live in other components; an empty hook means "not there".
struct ManagerServices {
    // The three adapters (codex, opencode, hermes) built on a window or
    // host, for a manager given none.
    std::function<AgentProviders(ConversationApp& app)> make_providers;
    // Asks the media task store to cancel the unfinished tasks of a turn (run
    // id); true when at least one task was asked.
    std::function<bool(const std::string& run_id)> cancel_media_tasks;
    // Abort of an active in-process music / media generation; true when one ran.
    std::function<bool()> abort_music;
    std::function<bool()> abort_media;
    // The chat's own image and video requests; abort_media stops them.
    std::shared_ptr<media::generation::MediaGenerationRuntime> media_runtime;
    // The selected music model; and selecting one.
    std::function<std::string()> selected_music_model;
    std::function<void(const std::string& model)> set_music_model;
    // Mounts the selected skills (as the turn's copy names them) and a turn's
    // own (`skills`, may be empty) into a prompt (non-Codex agents): new
    // prompt and the mounted skill names.
    std::function<std::pair<std::string, std::vector<std::string>>(const TurnContext& turn, const std::string& prompt,
                                                                   const std::vector<std::string>& skills)>
        enhance_prompt;
};

class AgentHost {
public:
    // The window's state's host (the window or a conversation's host) and the
    // window; both outlive the manager.
    virtual ConversationApp& app() const = 0;
    virtual AgentWindow& window() const = 0;
    // The road of the turns' events and of what workers learned for the state.
    virtual AgentEventRoad& events() const = 0;
    virtual const ManagerServices& services() const = 0;
    // The adapter of an agent id (null: none), and the current agent's.
    virtual std::shared_ptr<AgentProvider> provider(std::string_view agent_id) const = 0;
    virtual std::string current_agent() const = 0;
    virtual std::shared_ptr<AgentProvider> current_provider() const = 0;
    // Runs fn on a worker thread the manager tracks (its wait_idle waits for
    // it); fn carries what it reads.
    virtual void start_worker(std::function<void()> fn) = 0;
    // Hands fn to the window thread; a window that is gone drops it.
    virtual void safe_after(std::function<void()> fn) = 0;
    // A notice in the window's message box (standard output without one).
    virtual void toast(const std::string& message) = 0;

protected:
    ~AgentHost() = default;
};

class SwitcherHost : public virtual AgentHost {
public:
    virtual bool shutting_down() const = 0;
    virtual void set_current_agent(std::string id) = 0;
    // Locks or unlocks the agent and model menus and the send button; the
    // same for the chosen agent's start (ok: the agent runs).
    virtual void set_switch_controls(bool switching) = 0;
    virtual void set_start_controls(bool starting, bool ok) = 0;
    // Brings the agent and model selectors in line with `agent_id`.
    virtual void refresh_agent_controls(const std::string& agent_id) = 0;
    // The questions the workers have open for the window thread; the
    // manager's shutdown ends them (window_question.h).
    virtual WindowQuestions& questions() = 0;

protected:
    ~SwitcherHost() = default;
};

class TurnsHost : public virtual AgentHost {
public:
    // A switch of the active agent runs.
    virtual bool switching() const = 0;
    // The turns of the manager of one conversation (null: it has none),
    // holding that manager while the caller holds them.
    virtual std::shared_ptr<AgentTurns> conversation_turns(const std::string& conversation_id) const = 0;
    // The manager itself, held by what may run after the call that made it
    // (an adapter's event callback, a guidance's answer).
    virtual std::shared_ptr<TurnsHost> shared_host() = 0;

protected:
    ~TurnsHost() = default;
};

class TurnHost {
public:
    virtual ConversationApp& app() const = 0;
    virtual AgentEventRoad& events() const = 0;
    virtual std::string current_agent() const = 0;
    // (ok, content, run_log) of the prepared turn run in the shown
    // conversation, on the current adapter; blocks for the turn.
    virtual std::tuple<bool, std::string, std::string> run_current_agent(TurnRequest request) = 0;

protected:
    ~TurnHost() = default;
};

} // namespace pavo_runtime::core
