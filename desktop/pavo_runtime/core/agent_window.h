// What the main window offers the agent runtime layer.
//
// The manager, the approval requests and the notices reach the window only
// through this interface; the window implements it on top of the UI dispatcher
// (tk::post) and its widgets, and tests implement it with a queue they pump.
// Everything except post() and the switching flags is called on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_runtime::core {

struct TurnEnded;

class AgentWindow {
public:
    virtual ~AgentWindow() = default;

    // Queues fn for the UI thread, from any thread. False when the window is
    // gone: fn is then dropped, never run on the calling thread.
    virtual bool post(std::function<void()> fn) = 0;
    // Runs fn on the UI thread once `delay` has passed (a timer of the UI
    // thread, which calls this); dropped when the window goes first.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

    // A notice in a message box; false when the window has none (the notice then
    // goes to standard output).
    virtual bool toast(const std::string& text) = 0;

    // "An agent switch is running": read by the composer and the send path
    // from any thread.
    std::atomic<bool> agent_switching{false};
    // "The chosen agent is starting" (its start at sign-in or launch, which is
    // no switch): a message sent meanwhile waits for the start to end.
    std::atomic<bool> agent_starting{false};

    // Locks (true) or unlocks the agent and model menus and the composer's send
    // and pause buttons (the widgets whose caption is_locked_caption accepts).
    virtual void set_switch_controls(bool switching) = 0;
    // The chosen agent's start has ended (ok: it runs); called on the UI
    // thread after the controls were unlocked.
    virtual void agent_start_ended(bool ok) { (void)ok; }
    // A composer turn ended (its worker's outcome, behind the turn's last
    // event on its manager's road): the window completes the turn it started
    // under that run, once. Called on the UI thread.
    virtual void turn_ended(const TurnEnded& end) { (void)end; }
    // Brings the selectors in line: the model menu lists the catalog with
    // `model_id` selected, the agent menu shows `display_name`, and the agent and
    // reasoning selectors are redrawn.
    virtual void refresh_agent_controls(const std::string& display_name, const std::string& model_id) = 0;

    // Opens (or raises) the install dialog of an optional agent; `on_installed`
    // runs once on the UI thread after a successful installation.
    virtual void open_install_dialog(const std::string& agent_id, std::function<void()> on_installed) = 0;
    // Redraws the composer's agent selector (after an installation).
    virtual void refresh_agent_selector() {}

    // The composer's permission banner; see PermissionBanner (native_approval.h)
    // for the contract. Returns false when the banner cannot show the request.
    enum class Presented { shown, duplicate, unavailable };
    virtual Presented show_permission_banner(const pavo_base::Dict& display_request, std::function<void()> on_yes,
                                             std::function<void()> on_no) = 0;
};

// A turn asked for while the chosen agent is still starting.
inline constexpr std::string_view AGENT_STARTING = "Agent 正在启动，请稍候。";

// Captions of the send and pause buttons that an agent start or switch locks:
// "⏸", "暂停", "■", "↑", compared with the trimmed caption.
bool is_locked_caption(std::string_view caption);

} // namespace pavo_runtime::core
