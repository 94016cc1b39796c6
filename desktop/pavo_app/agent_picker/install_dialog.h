// The install dialog of an optional agent and the controller that keeps at
// most one per agent. The dialog runs the agent's installer on a worker
// thread, shows its progress, cancels it on request (the action button, the
// "×" and the window's close request all cancel while it runs) and shows the
// outcome; after a success it calls the caller's completion callback. It never
// switches the active agent.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "ctk/ctk.h"

namespace pavo_runtime::installs::agents {
class InstallJob;
struct AgentSpec;
} // namespace pavo_runtime::installs::agents

#include "pavo_app/agent_picker/picker_window.h"

namespace pavo_app::agent_picker {

class AgentInstallDialog : public std::enable_shared_from_this<AgentInstallDialog> {
public:
    static std::shared_ptr<AgentInstallDialog> create(PickerWindow app, const std::string& agent_id,
                                                      const std::string& operation, std::function<void()> on_complete,
                                                      std::function<void()> on_closed);
    ~AgentInstallDialog();

    bool exists() const;
    void bring_to_front();
    const std::shared_ptr<ctk::CTkToplevel>& window() const { return window_; }
    const std::string& operation() const { return operation_; }
    bool finished() const { return finished_; }
    std::string status_text() const;
    std::string detail_text() const;
    const std::shared_ptr<ctk::CTkLabel>& detail_label() const { return detail_; }
    const std::shared_ptr<ctk::CTkFrame>& card() const { return card_; }
    std::string action_text() const;
    double progress_value() const;
    pavo_runtime::installs::agents::InstallJob& job() { return *job_; }

    // Cancels a running install like "取消" and waits up to `seconds` for its
    // worker to end (its child processes stopped, its staging folder
    // removed); true when it ended or never ran.
    bool cancel_and_wait(double seconds);

    // The action button and the "×" (also the window's close request).
    void cancel_or_close();
    void request_close();

    // Rounds the window's outline (X Shape); once per size.
    void apply_round_window_region(int radius = 26);

private:
    AgentInstallDialog(PickerWindow app, const pavo_runtime::installs::agents::AgentSpec& spec, std::string operation,
                       std::function<void()> on_complete, std::function<void()> on_closed);
    void build();
    // The steps of build().
    std::function<void()> guarded(void (AgentInstallDialog::*fn)());
    void make_window(const std::string& title);
    void build_header(const std::string& title);
    void build_progress_card();
    void build_footer();
    void bind_header_drag();
    void schedule_first_steps();
    void center_on_parent();
    void fit_detail_wrap();
    void fit_height();
    void fit_texts();
    void release_topmost();
    void start();
    void apply_progress(double fraction, const std::string& status, const std::string& detail);
    void apply_finish(bool success, const std::string& status, const std::string& detail);
    void close();

    PickerWindow app_;
    const pavo_runtime::installs::agents::AgentSpec& spec_;
    const std::string operation_;
    const std::string operation_text_;
    std::function<void()> on_complete_, on_closed_;
    std::shared_ptr<pavo_runtime::installs::agents::InstallJob> job_;
    struct WorkerDone {
        std::mutex mutex;
        std::condition_variable cv;
        bool value = false;
    };
    std::shared_ptr<WorkerDone> worker_done_ = std::make_shared<WorkerDone>();
    bool worker_started_ = false;
    bool finished_ = false;
    bool success_ = false;
    bool grown_ = false;          // taller than its first size
    bool region_pending_ = false; // the outline's refit is queued
    int drag_x_ = 0, drag_y_ = 0;
    std::optional<std::tuple<int, int, int>> round_region_size_;
    std::shared_ptr<ctk::CTkToplevel> window_;
    std::shared_ptr<ctk::CTkFrame> shell_, header_, card_;
    std::shared_ptr<ctk::CTkLabel> title_, status_, detail_, note_;
    std::shared_ptr<ctk::CTkProgressBar> bar_;
    std::shared_ptr<ctk::CTkButton> close_button_, action_;
};

class AgentDownloadController {
public:
    // Opens (or raises) the dialog of `agent_id`; unknown ids open nothing.
    void open_install_dialog(PickerWindow app, const std::string& agent_id, std::function<void()> on_complete = {},
                             const std::string& operation = "install");
    std::shared_ptr<AgentInstallDialog> dialog(const std::string& agent_id) const;
    // Quitting: every running install is cancelled; waits up to `seconds` in
    // all; true when every worker ended.
    bool cancel_all(double seconds);

private:
    std::map<std::string, std::shared_ptr<AgentInstallDialog>> dialogs_;
};

// The program's one controller (UI thread only).
AgentDownloadController& download_controller();

} // namespace pavo_app::agent_picker
