// Conversation-bound app facade used by independent Agent instances.
//
// `ConversationApp` is the face of the main window that the agent runtime
// manager, the agent adapters and the conversation context see. The main window
// implements it for its own conversation; a `ConversationHost` implements it for
// one conversation served in the background, standing in for the window:
//
//   * it holds no state of its own: app_state() is the window's (one owner per
//     fact), session() returns its conversation from there, and
//     served_conversation_id() names its conversation where the window names
//     the one it shows;
//   * it owns the conversation's folder, runtime state and turn members;
//   * everything else goes to the window, except per-conversation members,
//     which are never taken from the window;
//   * what it tells its view reaches the window's view only while the window
//     shows this conversation.
//
// Components tell a host from the window by conversation_root(), which only a
// host has. A member that components need on "the app" is added to
// ConversationApp and forwarded (or kept per conversation) in ConversationHost.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pavo_runtime/core/codex_plain_result.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_state/refs.h"

namespace pavo_process {
class OwnedProcess;
}

namespace pavo_runtime::codex::app_server {
class CodexAppServerClient;
}
namespace pavo_runtime::codex_route {
class RoutePreparation;
}

namespace pavo_runtime::core {

// Defined by the agent runtime manager, the Codex app-server client and the
// process layer.
class AgentRuntimeManager;
class AgentWindow;
using pavo_process::OwnedProcess;

// The per-conversation state of the running turn. The window has one set for
// its own conversation; each host has its own, never taken from the window.
// Workers and the UI thread read them at once: each member is read and set
// under the object's own lock.
//
// The turn's two flags are written here only, through the transitions below
// (a reader looks for a writer in this class alone):
//   * "a request runs": begin_turn() and end_turn() of a composer turn (window
//     thread), set_request_running() for a request that is no composer turn
//     (a media generation), reset() when the conversation's runtime starts;
//   * "stop asked": request_stop() from any thread (the stop button, a Codex
//     stop on a worker), taken back only by begin_turn(), reset() and
//     forget_stop(). It is an atomic read without the lock, so a running
//     turn's poll sees a stop at once; writes take the lock, so a stop asked
//     while an older one is forgotten stands.
class TurnMembers {
public:
    // The conversation and agent of the turn that runs ("" when none): the
    // stop and the user's guidance go to them.
    struct Running {
        std::string conversation_id;
        std::string provider_id;
    };
    bool request_running() const { return request_running_.load(); }
    bool stop_requested() const { return stop_requested_.load(); }

    // A composer turn of `running.conversation_id` starts: no stop from
    // before it stands, the request runs, and `running` names it.
    void begin_turn(Running running);
    // The composer turn of `conversation_id` ended: no request runs, and the
    // running marker is forgotten when it is that conversation's.
    void end_turn(const std::string& conversation_id);
    // A request that is no composer turn runs or ended.
    void set_request_running(bool running);
    // The conversation's runtime starts: no request, no stop, no process.
    void reset();

    // Asks the running turn to stop (any thread; the turn sees it at once).
    void request_stop();
    // What forget_stop() compares with: the stops asked so far.
    std::uint64_t stop_mark() const;
    // Forgets a stop asked before `mark` was taken, unless another was asked
    // since (that one stands).
    void forget_stop(std::uint64_t mark);

    std::shared_ptr<codex::app_server::CodexAppServerClient> current_app_server() const;
    void set_current_app_server(std::shared_ptr<codex::app_server::CodexAppServerClient> client);
    std::shared_ptr<OwnedProcess> current_process() const;
    void set_current_process(std::shared_ptr<OwnedProcess> process);

    Running running() const;

    // The parse of the last evaluated one-shot Codex attempt (none when there
    // was none, or a turn of another agent started since): the completed
    // message takes its token figure as its token usage.
    std::optional<CodexPlainResult> last_codex_parsed() const;
    void set_last_codex_parsed(std::optional<CodexPlainResult> parsed);

    // The Codex route preparation of this conversation (null until the Codex
    // adapter first serves it).
    std::shared_ptr<codex_route::RoutePreparation> route_preparation() const;
    void set_route_preparation(std::shared_ptr<codex_route::RoutePreparation> preparation);

private:
    mutable std::mutex mutex_;
    std::atomic<bool> request_running_{false};
    std::atomic<bool> stop_requested_{false};
    std::uint64_t stops_asked_ = 0; // under mutex_
    std::shared_ptr<codex::app_server::CodexAppServerClient> app_server_;
    std::shared_ptr<OwnedProcess> process_;
    Running running_;
    std::optional<CodexPlainResult> last_codex_parsed_;
    std::shared_ptr<codex_route::RoutePreparation> route_preparation_;
};

class ConversationApp {
public:
    virtual ~ConversationApp() = default;

    // The application state (a handle on the shared document; only the window
    // thread reads or changes it: a worker reads the copy of its turn,
    // turn_context.h).
    virtual pavo_state::StateRef app_state() = 0;
    // The conversation this object serves. Throws (pavo_base::NotFoundError
    // or another error) when there is none.
    virtual pavo_state::ConversationRef session() = 0;
    // Persists the window's application state.
    virtual void save_state() = 0;
    // The conversation this object serves: a host's own; the window's is the
    // one it shows (the state's "active_session_id" as text, "" when unset).
    // Window thread only, as app_state().
    virtual std::string served_conversation_id();

    // Only a host has a folder of its own.
    virtual std::optional<std::filesystem::path> conversation_root() const { return std::nullopt; }
    // The runtime state of this object's conversation (never null): a host's
    // own; the window's conversation names the program-wide set. Every
    // operation that the runtime manager and the agent adapters run for the
    // conversation reads the set from here, or from what its caller handed it.
    // No default: an object that forgot to name its set would otherwise get
    // the window's port and Codex home.
    virtual RuntimeStatePtr conversation_runtime_state() const = 0;

    // Flags, handles and markers of the running turn of this object's
    // conversation (the route preparation, the running agent, the last Codex
    // result): each object has its own, never shared.
    virtual TurnMembers& turn() = 0;

    virtual std::shared_ptr<AgentRuntimeManager> agent_runtime() = 0;
    virtual void set_agent_runtime(std::shared_ptr<AgentRuntimeManager> manager) = 0;

    // Runs fn on the user-interface thread.
    virtual void post_to_ui(std::function<void()> fn) = 0;
    // The window's agent face (approval banner, notices); null without a window.
    virtual AgentWindow* agent_window() { return nullptr; }

    // The view of this object's conversation: the chat page and the composer
    // subscribe to the window's; what a host tells its own reaches them only
    // while the window shows that conversation.
    virtual ConversationObserver& view() = 0;
};

// The chat model the app's state selects, normalised (window thread: it reads the state).
std::string active_model(ConversationApp& app);

// The runtime state of `app`'s conversation. Throws AgentRuntimeError when
// it has none (an object standing in for the window that names none).
ConversationRuntimeState& runtime_state_of(const ConversationApp& app);

// "runtimes/conversations/<first 24 hex digits of SHA-256(id)>" below `runtimes`.
std::filesystem::path conversation_folder(const std::filesystem::path& runtimes, std::string_view conversation_id);

class ConversationHost final : public ConversationApp {
public:
    // Serves `conversation_id` of the window's state, with a fresh runtime
    // state. Throws pavo_base::NotFoundError("sessions") when the window's
    // state has no "sessions", std::system_error when no loopback port can be
    // had.
    ConversationHost(ConversationApp& window, std::string conversation_id);

    const std::string& conversation_id() const { return conversation_id_; }
    ConversationApp& owner() const { return owner_; }

    // The window's state itself: the host keeps no copy.
    pavo_state::StateRef app_state() override { return owner_.app_state(); }
    // This conversation from the window's "sessions" list; NotFoundError(id)
    // when absent (never another conversation in its place).
    pavo_state::ConversationRef session() override;
    void save_state() override { owner_.save_state(); }
    std::string served_conversation_id() override { return conversation_id_; }

    std::optional<std::filesystem::path> conversation_root() const override { return root_; }
    RuntimeStatePtr conversation_runtime_state() const override { return runtime_state_; }
    TurnMembers& turn() override { return turn_; }

    // The host's own manager once one is set, else the window's.
    std::shared_ptr<AgentRuntimeManager> agent_runtime() override;
    void set_agent_runtime(std::shared_ptr<AgentRuntimeManager> manager) override;

    void post_to_ui(std::function<void()> fn) override { owner_.post_to_ui(std::move(fn)); }
    AgentWindow* agent_window() override { return owner_.agent_window(); }

    ConversationObserver& view() override { return view_; }

    // True while the window shows this conversation (read from the window's
    // state at call time).
    bool visible() const;

    // The conversation's previous host is being shut down off the window: it
    // serves the same folders, so this host's turn waits for that first.
    void follow(std::shared_future<void> predecessor_stopped);
    // Any thread but the window's: returns once the previous host is shut
    // down (at once when there was none).
    void wait_for_predecessor() const;

private:
    // Passes each call to the window's view while the window shows this
    // conversation, and drops it otherwise.
    class VisibleView final : public ConversationObserver {
    public:
        explicit VisibleView(ConversationHost& host) : host_(host) {}
        void message_added(const pavo_state::MessageRef& message) override;
        void message_changed(const pavo_state::MessageRef& message, MessageChange change) override;
        void turn_state_changed(const TurnState& state) override;

    private:
        ConversationHost& host_;
    };

    ConversationApp& owner_;
    const std::string conversation_id_;
    const std::filesystem::path root_;
    const RuntimeStatePtr runtime_state_;
    TurnMembers turn_;
    mutable std::mutex runtime_mutex_;
    std::shared_ptr<AgentRuntimeManager> agent_runtime_;
    bool agent_runtime_set_ = false;
    std::shared_future<void> predecessor_stopped_;
    VisibleView view_{*this};
};

} // namespace pavo_runtime::core
