#include "cli/tui/loop/run.h"
#include "core/test_switch.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "cli/base/i18n.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/work/data_workers.h"
#include "cli/tui/terminal/effect.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/loop/table.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/terminal/session.h"
#include "cli/tui/frame/views.h"
#include "cli/tui/frame/widgets.h"
#include "cli/tui/pages/worker_lanes.h"
#include "cli/tui/terminal/writer.h"
#include "cli/tui/frame/editor.h"
#include "config_dir/config.h"
#include "services/visible_apps/visible_apps.h"
#include "device_settings/settings.h"
#include "cli/tui/frame/home_page.h"
#include "cli/tui/pages/settings_actions.h"

namespace brindle::cli::tui::loop {

using navigation::ActionContext;

using terminal::Buffer, terminal::diff_frames, terminal::drain_wake_fd, terminal::install_terminal_guards,
    terminal::kControl, terminal::kEscapeGapMs, terminal::KeyCode, terminal::KeyDecoder, terminal::KeyEvent,
    terminal::remove_terminal_guards, terminal::terminal_error, terminal::TerminalSession, terminal::termination_signal,
    terminal::wake_fd;

using Clock = std::chrono::steady_clock;
using base::i18n::tr;

namespace {

constexpr auto kTick = std::chrono::milliseconds(200);

// While the UI holds the terminal, log lines go to a file in the config folder.
class LogToFile {
public:
    LogToFile() {
        previous_ = spdlog::default_logger();
        try {
            auto path = (config_dir::get_app_config_dir() / "logs" / "tui.log").string();
            // The sink opens the file for appending, which waits for ever on a
            // pipe: anything but a regular file (or nothing yet) goes unused.
            std::error_code ec;
            if (auto kind = std::filesystem::status(path, ec).type();
                kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found)
                throw spdlog::spdlog_ex(path + " is not a regular file");
            auto logger =
                std::make_shared<spdlog::logger>("brindle", std::make_shared<spdlog::sinks::basic_file_sink_mt>(path));
            logger->set_level(previous_ ? previous_->level() : spdlog::level::err);
            logger->set_pattern("[%Y-%m-%dT%H:%M:%S%z %l %n] %v");
            spdlog::set_default_logger(logger);
        } catch (const spdlog::spdlog_ex&) {
            // No log file: stay silent rather than draw over the screen.
            auto logger = std::make_shared<spdlog::logger>("brindle");
            spdlog::set_default_logger(logger);
        }
    }
    ~LogToFile() {
        if (previous_) spdlog::set_default_logger(previous_);
    }

private:
    std::shared_ptr<spdlog::logger> previous_;
};

std::vector<core::AppType> visible_apps() {
    auto visible = device_settings::get_visible_apps();
    std::vector<core::AppType> out;
    const bool shown[] = {visible.claude,   visible.codex,  visible.gemini,
                          visible.opencode, visible.hermes, visible.openclaw};
    for (core::AppType a : core::kAllApps)
        if (shown[static_cast<int>(a)]) out.push_back(a);
    return out;
}

// Actions that replace the database or the configuration files on the UI
// thread. A WebDAV download or migration does it on a worker, which takes
// the barrier around the transfer itself.
bool replaces_stored_data(navigation::ActionKind kind) {
    using K = navigation::ActionKind;
    return kind == K::ImportConfig || kind == K::RestoreBackup || kind == K::ResetConfig;
}

// Tests capture the loading screen: while the file that
// BRINDLE_TUI_TEST_HOLD_LOAD names exists, the first load waits.
work::workers::AppDataLoader hold_first_load(work::workers::AppDataLoader load) {
    const char* hold = core::test_switch("BRINDLE_TUI_TEST_HOLD_LOAD");
    if (!hold || !*hold) return load;
    return [load = std::move(load), path = std::string(hold), held = std::make_shared<bool>(false)](
               const work::workers::AppDataRequest& r, work::workers::KeptState& kept) {
        for (int i = 0; !*held && i < 6000 && std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *held = true;
        return load(r, kept);
    };
}

// Provider changes reload the current app on the app-data worker; every
// other change is reloaded inside the action.
enum class ReloadKind { InAction, OnWorker };
ReloadKind reload_kind_of(const navigation::Action& a) {
    using K = navigation::ActionKind;
    switch (a.kind) {
        case K::SwitchProvider:
        case K::SwitchProviderResolved:
        case K::RemoveProviderFromLiveConfig:
        case K::SetDefaultModel:
        case K::ImportLiveConfig:
        case K::DeleteProvider:
        case K::SetFailoverMembership:
        case K::MoveInFailoverQueue: return ReloadKind::OnWorker;
        case K::SaveEditor:
            return a.number == static_cast<std::int64_t>(frame::editor::SubmitKind::ProviderAdd) ||
                           a.number == static_cast<std::int64_t>(frame::editor::SubmitKind::ProviderEdit)
                       ? ReloadKind::OnWorker
                       : ReloadKind::InAction;
        default: return ReloadKind::InAction;
    }
}
bool is_loading_quit_key(const KeyEvent& k) {
    return k.code == KeyCode::Esc || k.is_char('q') || k.is_char('Q') || k.is_char('c', kControl);
}

// One run of the UI on an entered terminal: the App, the shown snapshot, the
// workers and the frames. `step` is one turn of the loop.
class EventLoop {
public:
    EventLoop(TerminalSession& session, core::AppType start, std::vector<core::AppType> apps,
              const services::visible_apps::VisibleAppsApplyResult& detected, std::function<void()> startup_import)
        : session_(session), app_(start, table_.table(), &jobs_),
          lanes_(app_, jobs_, hold_first_load(work::workers::load_app_data)),
          startup_import_(std::move(startup_import)) {
        app_.visible_apps = std::move(apps);
        const auto stored = device_settings::get_settings();
        page_part<data::ProviderFormState>(app_).common_config_confirmed =
            stored.common_config_confirmed.value_or(false);
        page_part<data::ProviderFormState>(app_).usage_confirmed = stored.usage_confirmed.value_or(false);
        // An unreadable settings file was reported on stderr, which the screen
        // now covers: say it here too.
        if (auto notice = device_settings::settings_reset_notice())
            app_.push_toast(*notice, navigation::ToastLevel::Warning);
        // What the detection of installed apps found is said at once; its
        // question waits behind the loading notice for the first snapshot.
        for (const auto& change : detected.changes)
            app_.push_toast(services::visible_apps::visible_apps_message(change), navigation::ToastLevel::Info);
        if (detected.needs_prompt)
            app_.open_confirm(navigation::ConfirmAction::VisibleAppsDetected,
                              tr("Visible App Auto Detection", "可见应用自动检测"),
                              tr("Brindle can show installed apps and hide apps that are not installed.",
                                 "Brindle 可以根据已安装的本地 CLI 显示应用，并隐藏未安装的应用。"));
        if (app_.overlay().kind != navigation::Overlay::Kind::None) saved_overlay_ = app_.overlay();
        app_.open_loading();
        current_.app = start;
        const char* abort_env = core::test_switch("BRINDLE_TUI_TEST_ABORT");
        test_abort_ = abort_env && std::string_view(abort_env) == "1";
        const char* mark_env = core::test_switch("BRINDLE_TUI_TEST_INPUT_MARK");
        input_mark_ = mark_env && std::string_view(mark_env) == "1";
    }

    // The jobs end before the lanes they use go: a WebDAV transfer has the
    // app-data worker let go of the database.
    ~EventLoop() { jobs_.stop(); }
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The first snapshot: from the worker behind the loading notice, or
    // loaded at once without it.
    void start(core::AppType start) {
        if (lanes_.app_data()) {
            if (!send_load(work::workers::AppDataKind::Initial, start)) {
                result = std::unexpected(
                    error::message_error("初始应用数据加载请求失败: 通道已关闭")
                        .in_english("Initial app data load request failed: sending on a closed channel"));
                app_.request_quit();
            }
        } else if (auto first = data::UiData::load(start); !first) {
            result = std::unexpected(first.error());
            app_.request_quit();
        } else {
            show(std::move(*first));
            finish_loading();
        }
    }

    // One turn: the workers' answers, a frame, then the keys that arrived
    // before the end of the tick. False when the loop ends.
    bool step() {
        if (app_.quit_requested()) return false;
        if (int sig = termination_signal()) {
            signal_seen = sig;
            return false;
        }
        drain_workers();
        if (app_.quit_requested()) return false;
        if (!draw_frame()) return false;
        if (input_mark_ && !mark_input()) return false;
        // The import of session-log usage writes a row for each transcript it
        // reads: it waits until the first data are shown, so the loading
        // screen's reads and writes never queue behind thousands of its commits.
        if (auto import = loading_ ? std::function<void()>() : std::exchange(startup_import_, {})) {
            jobs_.spawn([import = std::move(import)]() -> work::JobResult {
                import();
                return [](navigation::App& ui) {
                    pages::mark_stale(ui);
                    ui.reload_requested = true;
                };
            });
        }
        // Tests prove the terminal comes back from std::terminate with this.
        if (test_abort_) std::terminate();
        bool flush = false;
        if (!wait_for_input(flush)) return false;
        while (auto key = keys_.next(flush)) {
            handle_key(*key);
            if (app_.quit_requested()) break;
        }
        if (Clock::now() - last_tick_ >= kTick) on_tick();
        return !app_.quit_requested();
    }

    error::Status result;
    int signal_seen = 0;

private:
    // A snapshot of the current app becomes the shown one; it keeps the
    // quota answers already in (they are the provider's, not the snapshot's),
    // and a snapshot loaded without usage keeps the usage shown until the
    // usage/pricing worker brings the app's own.
    void show(data::UiData d) {
        if (d.app == current_.app) {
            d.quota_cache = std::move(current_.quota_cache);
            if (!d.usage.loaded) {
                d.usage = std::move(current_.usage);
                d.pricing = std::move(current_.pricing);
            } else if (!d.usage.custom) d.usage.custom = std::move(current_.usage.custom);
        }
        current_ = std::move(d);
        work::entities::take_snapshot(app_, current_);
        if (current_.live_error)
            app_.push_toast(tr("Live config could not be read: ", "无法读取当前应用的配置文件: ") +
                                *current_.live_error,
                            navigation::ToastLevel::Warning);
        data::reset_traffic(page_part<data::HomeState>(app_), current_.proxy);
        app_.clamp_selections(current_);
        refresh_.cache_snapshot(current_.app, current_);
    }

    // The first snapshot is on screen: the loading notice goes and the
    // checks that wait for data start.
    void finish_loading() {
        loading_ = false;
        if (app_.overlay().kind == navigation::Overlay::Kind::Loading)
            app_.open_overlay(saved_overlay_.value_or(navigation::Overlay{}));
        saved_overlay_.reset();
        if (quit_after_loading_) app_.request_quit();
        (void)lanes_.request_local_env_check(app_);
        work::accounts::request_status(app_);
        lanes_.queue_quota(app_, current_);
    }

    bool send_load(work::workers::AppDataKind kind, core::AppType for_app) {
        auto* worker = lanes_.app_data();
        if (!worker) return false;
        if (worker->send(refresh_.next_request(kind, for_app))) return true;
        refresh_.forget_request(for_app);
        return false;
    }

    // The current app's data loaded here, on the UI thread: what the
    // actions and the workers' answers that changed stored data ask for, so
    // that the next frame shows the change. The kept snapshots of the other
    // apps are stale now. A failure keeps the data shown and is told.
    void reload_now() {
        auto d = data::UiData::load(app_.app_type);
        if (!d) {
            app_.push_toast(cli::base::i18n::error_for_ui(d.error()), navigation::ToastLevel::Error);
            return;
        }
        show(std::move(*d));
        pages::usage_reloaded(app_);
        after_reload();
    }

    // The current app's data were loaded again on the UI thread.
    void after_reload() {
        work::entities::take_snapshot(app_, current_);
        app_.clamp_selections(current_);
        refresh_.invalidate_app(app_.app_type);
        refresh_.reset_for_refresh(work::workers::DataRefreshKind::CurrentAppReloaded, current_);
        lanes_.queue_quota(app_, current_);
    }

    // A provider change reloads the current app on the app-data worker (the
    // provider list and the tools' live files can take a while); without the
    // worker, or when the request cannot be sent, here.
    void request_reload() {
        refresh_.invalidate_app(app_.app_type);
        if (!send_load(work::workers::AppDataKind::Reload, app_.app_type)) reload_now();
    }

    void apply_answer(work::workers::AppDataResponse answer) {
        const auto& r = answer.request;
        if (loading_ && r.kind != work::workers::AppDataKind::Initial) return;
        if (!refresh_.take_matching_request(r)) return;
        if (!answer.result) {
            if (loading_) {
                result = std::unexpected(error::message_error(answer.result.error()));
                app_.request_quit();
            } else if (r.app == app_.app_type)
                app_.push_toast("App data refresh failed: " + answer.result.error(), navigation::ToastLevel::Warning);
            return;
        }
        refresh_.dirty.erase(r.app);
        if (r.app != app_.app_type) {
            refresh_.cache_snapshot(r.app, *answer.result);
            return;
        }
        show(std::move(*answer.result));
        // A whole load read the usage too; a switch's brought none.
        if (r.kind != work::workers::AppDataKind::SwitchApp) pages::usage_reloaded(app_);
        if (loading_) finish_loading();
        else lanes_.queue_quota(app_, current_);
    }

    void drain_workers() {
        if (!loading_) lanes_.ensure_sessions_loaded(app_);
        lanes_.drain(app_, current_, refresh_);
        if (auto* worker = lanes_.app_data())
            for (auto& answer : worker->drain()) apply_answer(std::move(answer));
        jobs_.drain(app_);
        pages::take_usage_answers(app_, current_, &refresh_);
        apply_proxy_refresh();
        work::accounts::drive_login(app_);
        // The first snapshot comes first; what asked for a reload meanwhile waits for it.
        if (loading_) return;
        if (app_.external_change) {
            app_.external_change = false;
            after_external_change();
            app_.reload_requested = true;
        }
        if (app_.reload_requested) {
            app_.reload_requested = false;
            reload_now();
        }
    }

    bool draw_frame() {
        auto size = session_.size();
        if (!size) {
            result = std::unexpected(size.error());
            return false;
        }
        app_.width = size->first;
        app_.height = size->second;
        if (next_.width() != app_.width || next_.height() != app_.height) next_.resize(app_.width, app_.height);
        if (!loading_) {
            // The proxy coming on fades the screen in once.
            const bool running = current_.proxy.running;
            if (page_part<data::HomeState>(app_).proxy_was_running &&
                !*page_part<data::HomeState>(app_).proxy_was_running && running)
                page_part<data::HomeState>(app_).proxy_on_tick = app_.tick;
            page_part<data::HomeState>(app_).proxy_was_running = running;
            if (page_part<data::HomeState>(app_).proxy_on_tick >= 0 &&
                page_part<data::HomeState>(app_).proxy_on_tick != faded_tick_) {
                faded_tick_ = page_part<data::HomeState>(app_).proxy_on_tick;
                fade_.start(Clock::now());
            }
        }
        frame::draw(next_, app_, current_);
        app_.hints_left_out = next_.left_out();
        fade_.apply(next_, frame::make_theme(app_.app_type).surface, Clock::now());
        out_.clear();
        diff_frames(shown_, next_, out_);
        if (!out_.empty()) {
            if (auto ok = session_.write(out_); !ok) {
                result = ok;
                return false;
            }
        }
        std::swap(shown_, next_);
        return true;
    }

    // Tests drive the UI through a terminal and must know when a key they
    // sent has been acted on: once every byte that arrived is read and its
    // keys handled, and the frame that shows them is written, the pane's
    // title names how many bytes were read. The terminal reads the title
    // after the frame, so a test that sees it sees that frame. Keys that
    // arrive behind the loading notice are dropped: nothing is named until
    // the first data are shown, so a test never reads a dropped key as done.
    bool mark_input() {
        if (loading_ || bytes_read_ == bytes_marked_ || keys_.has_pending()) return true;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 0) > 0 && (in.revents & POLLIN)) return true; // more to read first
        bytes_marked_ = bytes_read_;
        if (auto ok = session_.write("\x1b]2;brindle-input:" + std::to_string(bytes_read_) + "\x07"); !ok) {
            result = ok;
            return false;
        }
        return true;
    }

    // Waits for input, a signal or the end of the tick; a pending lone
    // Escape waits only for the gap that tells it from a sequence. `flush`
    // says that gap has passed since the last bytes without more of them: a
    // worker's wake-up or a tick inside the gap flushes nothing, so an arrow
    // key whose bytes arrive apart is never read as Escape.
    bool wait_for_input(bool& flush) {
        auto elapsed = Clock::now() - last_tick_;
        auto wait = elapsed >= kTick ? std::chrono::milliseconds(0)
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(kTick - elapsed);
        if (fade_.running()) wait = std::min(wait, std::chrono::milliseconds(30));
        const bool escape_pending = keys_.has_pending();
        constexpr std::chrono::milliseconds gap(kEscapeGapMs);
        if (escape_pending) {
            const auto since = Clock::now() - last_bytes_;
            wait = std::min(wait, since >= gap ? std::chrono::milliseconds(0)
                                               : std::chrono::ceil<std::chrono::milliseconds>(gap - since));
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        int n = poll(fds, wake_fd() >= 0 ? 2 : 1, static_cast<int>(wait.count()));
        if (n < 0 && errno != EINTR) {
            result = std::unexpected(terminal_error(std::strerror(errno)));
            return false;
        }
        if (n > 0 && (fds[1].revents & POLLIN)) drain_wake_fd();
        bool got_bytes = false;
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
            if (r <= 0) {
                result = std::unexpected(
                    terminal_error(r == 0 ? tr("end of input", "输入已结束") : std::string(std::strerror(errno))));
                return false;
            }
            keys_.push({buf, static_cast<std::size_t>(r)});
            bytes_read_ += static_cast<std::uint64_t>(r);
            got_bytes = true;
            last_bytes_ = Clock::now();
        }
        flush = escape_pending && !got_bytes && Clock::now() - last_bytes_ >= gap;
        return true;
    }

    void handle_key(const KeyEvent& key) {
        if (loading_) {
            if (is_loading_quit_key(key)) quit_after_loading_ = true;
            return;
        }
        auto action = app_.handle_key(current_, key);
        if (action.kind == navigation::ActionKind::SwitchApp) switch_app(action.app);
        else if (action.kind != navigation::ActionKind::None) run_action(std::move(action));
    }

    void run_action(navigation::Action action) {
        const bool replaces_data = replaces_stored_data(action.kind);
        const ReloadKind kind = reload_kind_of(action);
        ActionContext ctx{app_, current_, &session_};
        ctx.lanes = &lanes_;
        const std::shared_ptr<const int> mark_before = current_.load_mark;
        error::Status st;
        // The workers let go of the database before it is replaced.
        if (replaces_data) st = work::workers::release_barrier(lanes_.cached_state_holders());
        if (st) st = navigation::runtime_actions::run_action(ctx, std::move(action));
        if (!st) {
            if (st.error().key() == "tui_terminal_error") {
                result = st;
                app_.request_quit();
            } else app_.push_toast(cli::base::i18n::error_for_ui(st.error()), navigation::ToastLevel::Error);
        } else if (replaces_data) {
            after_external_change();
            ctx.reload = true;
        }
        // An action that loaded the data itself is not loaded again.
        const bool loaded_in_action = st && current_.load_mark != mark_before && current_.load_mark != nullptr;
        if (loaded_in_action) after_reload();
        else if (ctx.reload) {
            if (kind == ReloadKind::OnWorker) request_reload();
            else reload_now();
        }
        if (ctx.redraw_all) shown_ = Buffer{};
    }

    // The database or the configuration was replaced: everything kept is
    // stale, the workers' open state too.
    void after_external_change() {
        refresh_.reset_for_refresh(work::workers::DataRefreshKind::AfterExternalChange, current_);
        // The pages read the replaced data again (a load the barrier dropped too).
        pages::mark_stale(app_);
        if (auto again = work::workers::release_barrier(lanes_.cached_state_holders()); !again)
            app_.push_toast(cli::base::i18n::error_for_ui(again.error()), navigation::ToastLevel::Error);
    }

    void switch_app(core::AppType to) {
        refresh_.cache_snapshot(current_.app, current_);
        app_.switch_app(to);
        // The new app's usage comes from the usage/pricing worker.
        pages::request_app_usage(app_);
        if (const auto* cached = refresh_.cached(to)) {
            show(*cached);
            lanes_.queue_quota(app_, current_);
            // The kept snapshot is shown at once; what changed meanwhile
            // (another program, the command line) comes with a load behind it.
            if (lanes_.app_data()) (void)send_load(work::workers::AppDataKind::SwitchApp, to);
            return;
        }
        // The app stands on a placeholder until its data are loaded: by the
        // worker, or, without it, when the user reloads.
        current_ = data::placeholder_for(current_, to);
        data::reset_traffic(page_part<data::HomeState>(app_), current_.proxy);
        app_.clamp_selections(current_);
        if (!lanes_.app_data()) {
            refresh_.dirty.insert(to);
            app_.push_toast("App data worker is not running; reload data to refresh this app.",
                            navigation::ToastLevel::Warning);
        } else if (!send_load(work::workers::AppDataKind::SwitchApp, to))
            app_.push_toast(std::string("App data refresh request failed: ") + work::kClosedChannel,
                            navigation::ToastLevel::Warning);
        lanes_.queue_quota(app_, current_);
    }

    // The periodic proxy snapshot, when it is for the app still shown.
    void apply_proxy_refresh() {
        auto ready = std::exchange(proxy_refresh_->ready, std::nullopt);
        if (!ready || ready->first != current_.app) return;
        if (!ready->second) {
            spdlog::debug("refresh proxy snapshot failed: {}", cli::base::i18n::error_for_ui(ready->second.error()));
            return;
        }
        current_.proxy = std::move(*ready->second);
        data::add_traffic_sample(page_part<data::HomeState>(app_), current_.proxy);
    }

    void on_tick() {
        app_.on_tick();
        // The header's proxy state and Home's activity follow the proxy: its
        // snapshot is read again every second on every page (a proxy started
        // in another terminal shows at once), off the UI thread (a busy
        // database must not hold the keys up).
        if (!loading_ && app_.tick % 5 == 0 && !proxy_refresh_->busy) {
            proxy_refresh_->busy = true;
            jobs_.spawn([slot = proxy_refresh_, app = app_.app_type]() -> work::JobResult {
                auto snap = data::load_proxy_snapshot(app);
                return [slot, app, snap = std::move(snap)](navigation::App&) mutable {
                    slot->busy = false;
                    slot->ready.emplace(app, std::move(snap));
                };
            });
        }
        if (!loading_) lanes_.queue_quota(app_, current_);
        last_tick_ = Clock::now();
    }

    TerminalSession& session_;
    // The table every key, frame and action reads, built before the App
    // takes its first key and read until the loop ends.
    HeldTable table_;
    // The work off the UI thread: made before the App and the lanes that
    // hand work to it, ended first of all (above).
    work::Jobs jobs_;
    navigation::App app_;
    data::UiData current_;
    work::workers::DataRefreshState refresh_;
    // The periodic proxy refresh: one read at a time, its answer waiting for the loop.
    struct ProxyRefresh {
        bool busy = false;
        std::optional<std::pair<core::AppType, error::Result<data::ProxySnapshot>>> ready;
    };
    std::shared_ptr<ProxyRefresh> proxy_refresh_ = std::make_shared<ProxyRefresh>();
    pages::WorkerLanes lanes_;
    bool loading_ = true;
    // The start-up's import, run on a job once the first data are shown.
    std::function<void()> startup_import_;
    bool quit_after_loading_ = false;
    std::optional<navigation::Overlay> saved_overlay_; // open before the loading notice; back after it
    bool test_abort_ = false;
    bool input_mark_ = false;
    std::uint64_t bytes_read_ = 0, bytes_marked_ = ~std::uint64_t{0}; // the first loaded frame is marked too
    Buffer shown_, next_;
    terminal::effect::Fade fade_;
    long faded_tick_ = -1;
    std::string out_;
    KeyDecoder keys_;
    Clock::time_point last_tick_ = Clock::now();
    Clock::time_point last_bytes_ = Clock::now(); // when input last arrived
};

} // namespace

error::Status run_interactive(std::optional<core::AppType> app, std::function<void()> startup_import) {
    const char* legacy = std::getenv("BRINDLE_LEGACY_TUI");
    if (legacy && std::string_view(legacy) == "1")
        return std::unexpected(
            error::message_error(tr("The legacy TUI has been removed. Please use the default interactive TUI instead.",
                                    "旧版 legacy TUI 已移除，请直接使用当前默认的交互 TUI。")));
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        // No screen to take: the deferred start-up work runs here.
        if (startup_import) startup_import();
        return std::unexpected(error::message_error(base::i18n::texts::interactive_requires_tty()));
    }
    return run_event_loop(app, std::move(startup_import));
}

error::Status run_event_loop(std::optional<core::AppType> requested, std::function<void()> startup_import) {
    LogToFile log_to_file;
    // The apps shown follow what is installed now (or the question is asked
    // when that differs from a fresh device's choice).
    auto detected = services::visible_apps::apply_visible_apps(services::visible_apps::detect_installed_apps());
    if (!detected) return std::unexpected(detected.error());
    std::vector<core::AppType> apps = visible_apps();
    core::AppType start = requested.value_or(core::AppType::Claude);
    // A hidden app gives way to the next one shown after it, in the apps' order.
    if (!apps.empty() && std::find(apps.begin(), apps.end(), start) == apps.end())
        if (auto next = device_settings::next_visible_app(device_settings::get_visible_apps(), start,
                                                          device_settings::Direction::Forward))
            start = *next;

    install_terminal_guards();
    int signal_seen = 0;
    error::Status result;
    {
        TerminalSession session;
        if (auto ok = session.enter(); !ok) {
            remove_terminal_guards();
            return ok;
        }
        {
            EventLoop loop(session, start, std::move(apps), *detected, std::move(startup_import));
            loop.start(start);
            while (loop.step()) {}
            result = loop.result;
            signal_seen = loop.signal_seen;
            // The screen is given back first; then the jobs and the workers
            // (the loop's end, at the end of this block) finish what they
            // are doing: no exit under a running write, and no frozen screen
            // meanwhile.
            (void)session.leave();
        }
    }
    remove_terminal_guards();
    if (signal_seen) {
        signal(signal_seen, SIG_DFL);
        raise(signal_seen);
    }
    return result;
}

} // namespace brindle::cli::tui::loop
