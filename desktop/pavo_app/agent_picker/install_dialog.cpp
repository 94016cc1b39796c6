#include "pavo_app/agent_picker/install_dialog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "ctk/theme.h"
#include "pavo_jobs/executor.h"
#include "pavo_app/agent_picker/picker_look.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/opencode_install.h"
#include "platform_window/window.h"
#include "platform_window/desktop.h"
#include "tk/commands.h"
#include "tk/tk.h"
#include "tk/ui.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::agent_picker {

namespace dm = pavo_runtime::installs::agents;

namespace {
// The window's first size, in the layer's units.
constexpr int WIDTH = 520;
constexpr int HEIGHT = 330;
// The detail's wrap length where the card gives it the room.
constexpr int DETAIL_WRAP = 430;
// A grown window keeps this far from the work area's top and bottom edges.
constexpr int SCREEN_MARGIN = 16;

} // namespace

AgentInstallDialog::AgentInstallDialog(PickerWindow app, const dm::AgentSpec& spec, std::string operation,
                                       std::function<void()> on_complete, std::function<void()> on_closed)
    : app_(app), spec_(spec), operation_(operation == "update" ? "update" : "install"),
      operation_text_(operation_ == "update" ? "更新" : "安装"), on_complete_(std::move(on_complete)),
      on_closed_(std::move(on_closed)) {}

// A worker still running at this point belongs to nobody: it holds only
// copies and the dialog's weak handle, and ends on its own (its reports are
// dropped).
AgentInstallDialog::~AgentInstallDialog() = default;

std::shared_ptr<AgentInstallDialog> AgentInstallDialog::create(PickerWindow app, const std::string& agent_id,
                                                               const std::string& operation,
                                                               std::function<void()> on_complete,
                                                               std::function<void()> on_closed) {
    const dm::AgentSpec* spec = dm::find_agent_spec(agent_id);
    if (!spec) throw dm::InstallError("未知的 Agent：" + agent_id);
    std::shared_ptr<AgentInstallDialog> d(
        new AgentInstallDialog(app, *spec, operation, std::move(on_complete), std::move(on_closed)));
    std::weak_ptr<AgentInstallDialog> weak = d;
    // Reports come on the installer's thread; the widgets change on the UI thread.
    d->job_ = std::make_shared<dm::InstallJob>(
        agent_id, [weak](double fraction, const std::string& status, const std::string& detail) {
            tk::post([weak, fraction, status, detail] {
                if (auto self = weak.lock()) self->apply_progress(fraction, status, detail);
            });
        });
    d->build();
    return d;
}

void AgentInstallDialog::build() {
    const std::string title = operation_text_ + " " + spec_.display_name;
    make_window(title);
    build_header(title);
    build_progress_card();
    build_footer();
    bind_header_drag();
    schedule_first_steps();
}

// Runs `fn` on this dialog while it lives.
std::function<void()> AgentInstallDialog::guarded(void (AgentInstallDialog::*fn)()) {
    return [weak = weak_from_this(), fn] {
        if (auto self = weak.lock()) ((*self).*fn)();
    };
}

// The fixed-size dialog window over the main window; closing it asks first.
void AgentInstallDialog::make_window(const std::string& title) {
    window_ = ctk::CTkToplevel::create(app_.owner().root(), {{"fg_color", std::string(palette::PANEL)}});
    window_->title(title);
    platform_window::return_keyboard_on_close(window_->path());
    window_->geometry(std::to_string(WIDTH) + "x" + std::to_string(HEIGHT));
    window_->resizable(false, false);
    platform_window::make_dialog(window_->path(), app_.owner().root()->path(), false);
    window_->protocol("WM_DELETE_WINDOW", guarded(&AgentInstallDialog::request_close));
}

// The rounded shell and its header: the title and the "×" close button.
void AgentInstallDialog::build_header(const std::string& title) {
    shell_ = ctk::CTkFrame::create(window_, {{"fg_color", std::string(palette::PANEL)},
                                             {"corner_radius", 18},
                                             {"border_width", 1},
                                             {"border_color", std::string(palette::BORDER)}});
    shell_->pack({{"fill", "both"}, {"expand", true}});
    shell_->grid_columnconfigure(0, {{"weight", 1}});
    shell_->grid_rowconfigure(3, {{"weight", 1}});
    header_ = ctk::CTkFrame::create(shell_, {{"fg_color", "transparent"}, {"height", 50}});
    header_->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 22}, {"pady", ctk::Pad{12, 0}}});
    header_->grid_columnconfigure(0, {{"weight", 1}});
    header_->grid_propagate(false);
    title_ = ctk::CTkLabel::create(header_, {{"text", title},
                                             {"font", palette::font(20, "bold")},
                                             {"text_color", std::string(palette::TEXT)},
                                             {"anchor", "w"}});
    title_->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", ctk::Pad{6, 8}}});
    close_button_ =
        ctk::CTkButton::create(header_, {{"text", "×"},
                                         {"width", 32},
                                         {"height", 30},
                                         {"corner_radius", 9},
                                         {"fg_color", "transparent"},
                                         {"hover_color", std::string(palette::CARD3)},
                                         {"text_color", std::string(palette::MUTED)},
                                         {"font", palette::font(17)},
                                         {"command", ctk::Command(guarded(&AgentInstallDialog::request_close))}});
    close_button_->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}});
}

// The agent's description and the card of the status, the progress bar and
// the detail line.
void AgentInstallDialog::build_progress_card() {
    auto description = ctk::CTkLabel::create(shell_, {{"text", spec_.description},
                                                      {"font", palette::font(10)},
                                                      {"text_color", std::string(palette::MUTED)},
                                                      {"anchor", "w"}});
    description->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"padx", 28}, {"pady", ctk::Pad{0, 18}}});
    card_ = ctk::CTkFrame::create(shell_, {{"fg_color", std::string(palette::CARD)},
                                           {"corner_radius", 14},
                                           {"border_width", 1},
                                           {"border_color", std::string(palette::BORDER_SOFT)}});
    card_->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}, {"padx", 28}});
    card_->grid_columnconfigure(0, {{"weight", 1}});
    status_ = ctk::CTkLabel::create(card_, {{"text", "正在准备下载…"},
                                            {"font", palette::font(11, "bold")},
                                            {"text_color", std::string(palette::TEXT2)},
                                            {"anchor", "w"}});
    status_->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 18}, {"pady", ctk::Pad{16, 8}}});
    bar_ = ctk::CTkProgressBar::create(card_, {{"height", 8},
                                               {"corner_radius", 4},
                                               {"progress_color", std::string(palette::ACCENT)},
                                               {"fg_color", std::string(palette::CARD3)}});
    bar_->set(0);
    bar_->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"padx", 18}});
    detail_ = ctk::CTkLabel::create(card_, {{"text", "正在连接官方源"},
                                            {"font", palette::font(9)},
                                            {"text_color", std::string(palette::MUTED)},
                                            {"anchor", "w"},
                                            {"justify", "left"},
                                            {"wraplength", DETAIL_WRAP}});
    detail_->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}, {"padx", 18}, {"pady", ctk::Pad{8, 16}}});
}

// The note under the card and the "取消" button (which closes once done).
void AgentInstallDialog::build_footer() {
    note_ = ctk::CTkLabel::create(shell_, {{"text", "完成后即可在 Agent 列表中使用。"},
                                           {"font", palette::font(9)},
                                           {"text_color", std::string(palette::DIM)},
                                           {"anchor", "w"},
                                           {"justify", "left"},
                                           {"wraplength", 450}});
    note_->grid({{"row", 3}, {"column", 0}, {"sticky", "new"}, {"padx", 28}, {"pady", ctk::Pad{16, 8}}});
    action_ =
        ctk::CTkButton::create(shell_, {{"text", "取消"},
                                        {"width", 96},
                                        {"height", 34},
                                        {"corner_radius", 10},
                                        {"fg_color", std::string(palette::CARD3)},
                                        {"hover_color", std::string(palette::CARD4)},
                                        {"text_color", std::string(palette::TEXT2)},
                                        {"command", ctk::Command(guarded(&AgentInstallDialog::cancel_or_close))}});
    action_->grid({{"row", 4}, {"column", 0}, {"sticky", "e"}, {"padx", 28}, {"pady", ctk::Pad{8, 22}}});
}

void AgentInstallDialog::bind_header_drag() {
    std::weak_ptr<AgentInstallDialog> weak = weak_from_this();
    // Only the header and the title drag the window.
    for (const auto& w :
         {std::static_pointer_cast<ctk::Widget>(header_), std::static_pointer_cast<ctk::Widget>(title_)}) {
        w->bind("<Button-1>", [weak](const tk::Event& e) {
            auto self = weak.lock();
            if (!self || !self->exists()) return;
            try {
                self->drag_x_ = e.x_root - self->window_->winfo_x();
                self->drag_y_ = e.y_root - self->window_->winfo_y();
            } catch (...) {
                pavo_base::drop_error(std::current_exception(),
                                      "a drag that cannot read the window's place starts from the pointer's");
                self->drag_x_ = e.x;
                self->drag_y_ = e.y;
            }
        });
        w->bind("<B1-Motion>", [weak](const tk::Event& e) {
            auto self = weak.lock();
            if (!self || !self->exists()) return;
            try {
                self->window_->geometry("+" + std::to_string(e.x_root - self->drag_x_) + "+" +
                                        std::to_string(e.y_root - self->drag_y_));
            } catch (const tk::Error&) {
                // The widget went meanwhile (closed or redrawn): nothing is left to change.
            }
        });
    }
}

// Placed over the main window, started, then given its rounded outline.
void AgentInstallDialog::schedule_first_steps() {
    std::weak_ptr<AgentInstallDialog> weak = weak_from_this();
    window_->after(50, guarded(&AgentInstallDialog::center_on_parent));
    window_->after(120, guarded(&AgentInstallDialog::start));
    window_->after(180, [weak] {
        if (auto self = weak.lock()) self->apply_round_window_region();
    });
    // A window grown for a long failure takes its rounded outline along once
    // the new size is in place.
    tk::bind(
        window_->path(), "<Configure>",
        [weak](const tk::Event&) {
            auto self = weak.lock();
            if (!self || !self->grown_ || self->region_pending_) return;
            self->region_pending_ = true;
            self->window_->after_idle([weak] {
                if (auto again = weak.lock()) {
                    again->region_pending_ = false;
                    again->apply_round_window_region();
                }
            });
        },
        true);
}

// The card can give the detail less room than its wrap length (the window's
// width less the card's and the label's padding): a wrapped line would then be
// cut at the card's right edge. The wrap comes down to the room there is.
void AgentInstallDialog::fit_detail_wrap() {
    const int box = detail_->winfo_width();
    const int left = tk::call({"winfo", "x", detail_->text_path()}).to_int();
    const int room = box - 2 * std::max(0, left);
    if (box <= 1 || room <= 0) return; // not laid out yet
    const int wrap = std::min(DETAIL_WRAP, static_cast<int>(std::floor(room / ctk::widget_scaling())));
    if (ctk::opt_int("wraplength", detail_->cget("wraplength")) != wrap) detail_->configure({{"wraplength", wrap}});
}

// A detail over many lines (an installer's failure) makes the card taller
// than the window's first height, which would push the note and the action
// button ("关闭") below the window's edge: the window grows, about its middle
// and inside the work area. Past the work area's height the card gives up
// its last lines, never the button.
void AgentInstallDialog::fit_height() {
    window_->update_idletasks();
    const int need = window_->winfo_reqheight();
    const int have = window_->winfo_height();
    if (have <= 1 || need <= have) return;
    platform_window::Rect work = platform_window::work_area();
    if (work.width <= 0 || work.height <= 0) work = {0, 0, window_->winfo_screenwidth(), window_->winfo_screenheight()};
    const int limit = std::max(have, work.height - 2 * SCREEN_MARGIN);
    if (need > limit) {
        shell_->grid_rowconfigure(2, {{"weight", 1}});
        shell_->grid_rowconfigure(3, {{"weight", 0}});
    }
    const int height = std::min(need, limit);
    if (height <= have) return;
    const int top = work.top + SCREEN_MARGIN;
    const int y = std::clamp(window_->winfo_y() - (height - have) / 2, top, top + limit - height);
    const int x = window_->winfo_x();
    grown_ = true;
    window_->geometry(std::to_string(WIDTH) + "x" +
                      std::to_string(static_cast<int>(std::lround(height / ctk::window_scaling()))) + "+" +
                      std::to_string(x) + "+" + std::to_string(y));
}

void AgentInstallDialog::fit_texts() {
    try {
        fit_detail_wrap();
        fit_height();
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

bool AgentInstallDialog::exists() const {
    if (!window_ || !window_->exists()) return false;
    auto v = tk::try_call({"winfo", "exists", window_->path()});
    return v && v->to_int() == 1;
}

void AgentInstallDialog::bring_to_front() {
    if (!exists()) return;
    tk::try_call({"raise", window_->path()});
    tk::try_call({"focus", "-force", window_->path()});
}

void AgentInstallDialog::apply_round_window_region(int radius) {
    try {
        if (!exists()) return;
        window_->update_idletasks();
        const std::tuple<int, int, int> size{std::max(1, window_->winfo_width()), std::max(1, window_->winfo_height()),
                                             radius};
        if (round_region_size_ == size) return;
        // `radius` is the corner ellipse's width and height, as the window
        // region calls take it: the corner's own radius is half of it.
        if (!platform_window::apply_round_shape(window_->path(), radius / 2)) return; // tried again next time
        round_region_size_ = size;
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

void AgentInstallDialog::center_on_parent() {
    try {
        if (!exists()) return;
        window_->update_idletasks();
        const auto& root = app_.owner().root();
        const int ox = root->winfo_rootx(), oy = root->winfo_rooty();
        const int x = std::max(0, ox + (root->winfo_width() - window_->winfo_width()) / 2);
        const int y = std::max(0, oy + (root->winfo_height() - window_->winfo_height()) / 2);
        window_->geometry("+" + std::to_string(x) + "+" + std::to_string(y));
        fit_detail_wrap();
        apply_round_window_region(26);
        // Above everything for a moment, so it is seen over whatever the
        // user went to meanwhile; then back among the windows as a dialog
        // transient for its owner.
        tk::call({"raise", window_->path()});
        tk::call({"wm", "attributes", window_->path(), "-topmost", "1"});
        std::weak_ptr<AgentInstallDialog> weak = weak_from_this();
        window_->after(120, [weak] {
            if (auto self = weak.lock()) self->release_topmost();
        });
        tk::call({"focus", "-force", window_->path()});
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

void AgentInstallDialog::release_topmost() {
    if (!exists()) return;
    tk::try_call({"wm", "attributes", window_->path(), "-topmost", "0"});
}

void AgentInstallDialog::start() {
    const dm::Installer installer = dm::installer_for(spec_.agent_id);
    std::weak_ptr<AgentInstallDialog> weak = weak_from_this();
    auto finish = [weak](bool success, std::string status, std::string detail) {
        tk::post([weak, success, status = std::move(status), detail = std::move(detail)] {
            if (auto self = weak.lock()) self->apply_finish(success, status, detail);
        });
    };
    auto done = worker_done_;
    worker_started_ = true;
    auto install = [job = job_, installer, finish, operation = operation_, text = operation_text_,
                    name = spec_.display_name, done] {
        struct MarkDone {
            std::shared_ptr<WorkerDone> done;
            ~MarkDone() {
                {
                    std::lock_guard lock(done->mutex);
                    done->value = true;
                }
                done->cv.notify_all();
            }
        } mark{done};
        try {
            if (!installer) throw dm::InstallError(name + " 尚未安装，当前版本无法在程序内安装。");
            installer(*job);
        } catch (const dm::InstallCancelled& e) {
            finish(false, "已取消", e.what());
            return;
        } catch (const std::exception& e) {
            pavo_base::report_error(e,
                                    [&](const std::exception& error) { finish(false, text + "失败", error.what()); });
            return;
        }
        finish(true, name + " " + text + "完成",
               operation == "update" ? "后续任务将使用新版本。" : "现在已出现在“已安装”区域。");
    };
    // The program's end cancels an install still under way, as closing the dialog does.
    pavo_jobs::start_background("agent install", std::move(install), [job = job_] { job->cancel(); });
}

bool AgentInstallDialog::cancel_and_wait(double seconds) {
    if (!worker_started_) return true;
    job_->cancel();
    std::unique_lock lock(worker_done_->mutex);
    return worker_done_->cv.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [this] { return worker_done_->value; });
}

void AgentInstallDialog::apply_progress(double fraction, const std::string& status, const std::string& detail) {
    if (finished_ || !exists() || std::isnan(fraction)) return;
    try {
        bar_->set(std::max(0.0, std::min(fraction, 1.0)));
        status_->configure({{"text", status}});
        detail_->configure({{"text", detail}});
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
        return;
    }
    fit_texts();
}

void AgentInstallDialog::apply_finish(bool success, const std::string& status, const std::string& detail) {
    finished_ = true;
    success_ = success;
    if (!exists()) return;
    try {
        if (success) {
            bar_->set(1.0);
            status_->configure({{"text", status}, {"text_color", std::string(palette::TEXT)}});
            detail_->configure({{"text", detail}, {"text_color", std::string(palette::MUTED)}});
            action_->configure({{"text", "完成"},
                                {"fg_color", std::string(palette::ACCENT)},
                                {"hover_color", std::string(palette::ACCENT_HOVER)},
                                {"state", "normal"}});
        } else {
            status_->configure({{"text", status}, {"text_color", std::string(FAILED)}});
            detail_->configure({{"text", detail}, {"text_color", std::string(palette::MUTED)}});
            action_->configure({{"text", "关闭"}, {"state", "normal"}});
        }
    } catch (const tk::Error&) {
        // The widget went meanwhile: the end is dropped with the dialog.
        return;
    }
    fit_texts();
    if (success && on_complete_) {
        try {
            on_complete_();
        } catch (...) {
            // The install itself is done and shown as done.
            pavo_base::drop_error(std::current_exception(), "the dialog stays finished whatever its caller does next");
        }
    }
}

void AgentInstallDialog::cancel_or_close() {
    if (finished_) {
        close();
        return;
    }
    try {
        action_->configure({{"text", "正在取消…"}, {"state", "disabled"}});
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    job_->cancel();
}

void AgentInstallDialog::request_close() {
    if (finished_) close();
    else cancel_or_close();
}

void AgentInstallDialog::close() {
    auto keep = shared_from_this(); // on_closed drops the controller's reference
    std::exception_ptr error;
    if (on_closed_) {
        try {
            on_closed_();
        } catch (...) {
            error = std::current_exception();
        }
    }
    try {
        if (exists()) window_->destroy();
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    if (error) std::rethrow_exception(error);
}

std::string AgentInstallDialog::status_text() const {
    return status_ ? ctk::opt_text("text", status_->cget("text")) : "";
}
std::string AgentInstallDialog::detail_text() const {
    return detail_ ? ctk::opt_text("text", detail_->cget("text")) : "";
}
std::string AgentInstallDialog::action_text() const {
    return action_ ? ctk::opt_text("text", action_->cget("text")) : "";
}
double AgentInstallDialog::progress_value() const {
    return bar_ ? bar_->get() : 0.0;
}

// ---- the controller ----

void AgentDownloadController::open_install_dialog(PickerWindow app, const std::string& agent_id,
                                                  std::function<void()> on_complete, const std::string& operation) {
    const dm::AgentSpec* spec = dm::find_agent_spec(agent_id);
    if (!spec) return;
    if (auto it = dialogs_.find(agent_id); it != dialogs_.end()) {
        try {
            if (it->second && it->second->exists()) {
                it->second->bring_to_front();
                return;
            }
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
    auto closed = [this, agent_id] { dialogs_.erase(agent_id); };
    dialogs_[agent_id] = AgentInstallDialog::create(app, agent_id, operation, std::move(on_complete), closed);
}

bool AgentDownloadController::cancel_all(double seconds) {
    bool all_ended = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (auto& [id, dialog] : dialogs_) {
        if (!dialog) continue;
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        all_ended = dialog->cancel_and_wait(std::max(0.0, left)) && all_ended;
    }
    return all_ended;
}

std::shared_ptr<AgentInstallDialog> AgentDownloadController::dialog(const std::string& agent_id) const {
    auto it = dialogs_.find(agent_id);
    return it == dialogs_.end() ? nullptr : it->second;
}

AgentDownloadController& download_controller() {
    static AgentDownloadController controller;
    return controller;
}

} // namespace pavo_app::agent_picker
