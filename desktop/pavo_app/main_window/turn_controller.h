// The composer's turns: what the send button does with the text (a new turn
// in the shown conversation, or guidance for the turn that runs there), the
// per-conversation hosts and managers the turns run on, and the window's
// worker threads (turns, profile, update and document work).
//
// Built by the window with what it needs; it keeps no pointer to the window
// beyond the ConversationApp and AgentWindow it hands the hosts it makes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_app/window/window_services.h"
#include "pavo_base/value.h"
#include "pavo_runtime/media/media_gateway.h"
#include "tk/timers.h"

namespace pavo_documents {
class DocumentService;
}
namespace pavo_runtime::core {
class AgentRuntimeManager;
class AgentWindow;
class ConversationApp;
class ConversationHost;
struct ComposerTurn;
struct TurnEnded;
}

namespace pavo_app::sidebar {
class Sidebar;
}

namespace pavo_app::chat_page {
class ChatPage;
}
namespace pavo_app::composer {
class Composer;
}

namespace pavo_app::main_window {

class TurnController {
public:
    struct Needs {
        // The window the conversation hosts stand in for.
        pavo_runtime::core::ConversationApp& window;
        pavo_runtime::core::AgentWindow& agent_window;
        window::WindowServices services;
        chat_page::ChatPage& chat;
        // Draws the shown conversation again on the chat page in force.
        std::function<void()> render_messages;
        composer::Composer& composer;
        sidebar::Sidebar& sidebar;
        // Marks a conversation as running or not (sidebar and state).
        std::function<void(const std::string& id, bool running)> set_running;
        // The shown account's document service (may be null).
        std::function<std::shared_ptr<pavo_documents::DocumentService>()> documents;
        // The clock the chat media requests of the conversations' own managers
        // wait and read the time on (the window's).
        pavo_runtime::media::generation::MediaClock media_clock;
    };

    explicit TurnController(Needs needs);
    ~TurnController();
    TurnController(const TurnController&) = delete;
    TurnController& operator=(const TurnController&) = delete;

    // Hands the composer's text to the agent: a new turn, or guidance for the
    // turn that runs in the shown conversation.
    void submit();
    // The chosen agent's start ended: a message that waited for it is sent
    // now (ok), or stays in the composer (the start failed).
    void agent_start_ended(bool ok);
    // A turn this controller started ended (its worker's outcome, after the
    // turn's last event): the outcome is applied, the running state cleared.
    // An end of no turn kept here (one taken already) changes nothing.
    void turn_ended(const pavo_runtime::core::TurnEnded& end);

    // The window shows conversation `id` now. The model bridges of the other
    // conversations that no turn uses are ended once the window has shown
    // another conversation for kIdleBridgeMs: the next turn of one starts its
    // bridge again (about a second); one shown again before then stays warm.
    void conversation_shown(const std::string& id);

    // Runs `body` on a worker thread that is joined on the UI thread once it
    // has finished (its last step posts that), or by wait().
    void start_worker(std::function<void()> body);
    // Joins every worker and waits until the conversation managers are idle.
    void wait();
    // Workers not yet joined.
    std::size_t worker_count();

private:
    // The host and manager of a conversation's new turn, made anew for it;
    // the previous ones are shut down.
    std::pair<std::shared_ptr<pavo_runtime::core::ConversationHost>,
              std::shared_ptr<pavo_runtime::core::AgentRuntimeManager>>
    conversation_runtime(const std::string& id);
    // Shows the prepared turn, marks its conversation running and hands the
    // turn to a worker, whose outcome is completed on the UI thread.
    void start_turn(const pavo_runtime::core::ComposerTurn& turn,
                    const std::shared_ptr<pavo_runtime::core::ConversationHost>& host);
    // Shuts `manager` (the conversation's last, `host`'s) down off the window;
    // `next`, the conversation's new host, waits for that before its turn.
    void retire_conversation_runtime(const std::shared_ptr<pavo_runtime::core::AgentRuntimeManager>& manager,
                                     const std::shared_ptr<pavo_runtime::core::ConversationHost>& host,
                                     pavo_runtime::core::ConversationHost& next);
    void prune_retired_hosts();
    // Ends the model bridges that no turn uses any more: those of the
    // conversations outside the most recent kBridgesKept that started a turn
    // (the one of `id` just now), and of deleted ones, unless a turn runs there.
    void end_unused_bridges(const std::string& id);
    // Ends, off the window, the bridge of each conversation that `kept` does
    // not keep and where no turn runs.
    void end_bridges_unless(const std::function<bool(const std::string& conversation)>& kept);
    void reap_worker(unsigned long token);

    // A turn that runs: what its end completes, kept on the window until then.
    struct RunningTurn;

    Needs needs_;
    // The turns started and not yet ended, by run.
    std::map<std::string, std::unique_ptr<RunningTurn>> running_;
    // Hosts of conversation managers, and the replaced ones: kept until the
    // window goes, as their workers may still run.
    std::map<std::string, std::shared_ptr<pavo_runtime::core::ConversationHost>> hosts_;
    std::vector<std::shared_ptr<pavo_runtime::core::ConversationHost>> retired_hosts_;
    // The conversations whose turns started, the latest first.
    std::vector<std::string> recent_turns_;
    std::string shown_;          // the conversation on show
    tk::TimerId idle_timer_ = 0; // ends the unshown conversations' bridges
    std::mutex workers_mutex_;
    std::map<unsigned long, pavo_jobs::Thread> workers_;
    unsigned long worker_serial_ = 0;
    std::string waiting_send_;
    // False once the controller is gone (read on the UI thread only).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::main_window
