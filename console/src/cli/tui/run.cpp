#include "cli/tui/run.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "cli/i18n.h"
#include "cli/tui/app.h"
#include "cli/tui/buffer.h"
#include "cli/tui/registry.h"
#include "cli/tui/session.h"
#include "cli/tui/views.h"
#include "cli/tui/writer.h"
#include "settings/config.h"
#include "settings/settings.h"

namespace brindle::cli::tui {

using Clock = std::chrono::steady_clock;
using i18n::tr;

namespace {

constexpr auto kTick = std::chrono::milliseconds(200);

// The app-data worker: loads snapshots off the UI thread, one request at a
// time. Stopping waits for the load in progress: it only reads.
class AppDataWorker {
public:
    struct Answer {
        AppType app;
        error::Result<data::UiData> data;
    };

    AppDataWorker() : thread_([this] { loop(); }) { pthread_setname_np(thread_.native_handle(), "brindle-app-data"); }
    ~AppDataWorker() {
        {
            std::lock_guard lk(mu_);
            closed_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void request(AppType app) {
        {
            std::lock_guard lk(mu_);
            requests_.push_back(app);
        }
        cv_.notify_all();
    }
    std::deque<Answer> drain() {
        std::lock_guard lk(mu_);
        return std::exchange(answers_, {});
    }

private:
    void loop() {
        for (;;) {
            AppType app;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return closed_ || !requests_.empty(); });
                if (closed_) return;
                app = requests_.front();
                requests_.pop_front();
            }
            auto d = data::UiData::load(app);
            {
                std::lock_guard lk(mu_);
                answers_.push_back({app, std::move(d)});
            }
            wake_loop();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<AppType> requests_;
    std::deque<Answer> answers_;
    bool closed_ = false;
    std::thread thread_;
};

// While the UI holds the terminal, log lines go to a file in the config folder.
class LogToFile {
public:
    LogToFile() {
        previous_ = spdlog::default_logger();
        try {
            auto path = (config::get_app_config_dir() / "logs" / "tui.log").string();
            auto logger =
                std::make_shared<spdlog::logger>("brindle", std::make_shared<spdlog::sinks::basic_file_sink_mt>(path));
            logger->set_level(previous_ ? previous_->level() : spdlog::level::err);
            logger->set_pattern("[%Y-%m-%dT%H:%M:%S%z %l %n] %v");
            spdlog::set_default_logger(logger);
        } catch (const std::exception&) {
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

std::vector<AppType> visible_apps() {
    auto visible = settings::get_visible_apps();
    std::vector<AppType> out;
    const bool shown[] = {visible.claude,   visible.codex,  visible.gemini,
                          visible.opencode, visible.hermes, visible.openclaw};
    for (AppType a : kAllApps)
        if (shown[static_cast<int>(a)]) out.push_back(a);
    return out;
}

bool is_loading_quit_key(const KeyEvent& k) {
    return k.code == KeyCode::Esc || k.is_char('q') || k.is_char('Q') || k.is_char('c', kControl);
}

} // namespace

error::Status run_interactive(std::optional<AppType> app) {
    const char* legacy = std::getenv("BRINDLE_LEGACY_TUI");
    if (legacy && std::string_view(legacy) == "1")
        return std::unexpected(
            error::message_error(tr("The legacy TUI has been removed. Please use the default interactive TUI instead.",
                                    "旧版 legacy TUI 已移除，请直接使用当前默认的交互 TUI。")));
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return std::unexpected(error::message_error(i18n::texts::interactive_requires_tty()));
    return run_event_loop(app);
}

error::Status run_event_loop(std::optional<AppType> requested) {
    LogToFile log_to_file;
    std::vector<AppType> apps = visible_apps();
    AppType start = requested.value_or(AppType::Claude);
    if (!apps.empty() && std::find(apps.begin(), apps.end(), start) == apps.end()) start = apps.front();

    install_terminal_guards();
    int signal_seen = 0;
    error::Status result;
    {
        TerminalSession session;
        if (auto ok = session.enter(); !ok) {
            remove_terminal_guards();
            return ok;
        }
        app::App app(start);
        app.visible_apps = apps;
        app.open_loading();
        std::map<AppType, data::UiData> cache;
        data::UiData current;
        current.app = start;
        bool loading = true;
        bool quit_after_loading = false;
        Buffer shown, next;
        std::string out;
        KeyDecoder keys;
        auto last_tick = Clock::now();
        const char* abort_env = std::getenv("BRINDLE_TUI_TEST_ABORT");
        const bool test_abort = abort_env && std::string_view(abort_env) == "1";
        AppDataWorker worker;
        worker.request(start);

        auto install = [&](AppType a, data::UiData d) {
            cache[a] = d;
            if (a != app.app_type) return;
            current = std::move(d);
            if (loading) {
                loading = false;
                if (app.overlay.kind == app::Overlay::Kind::Loading) app.overlay = {};
                if (quit_after_loading) app.quit = true;
            }
            app.clamp_selections(current);
        };

        while (!app.quit) {
            if (int sig = termination_signal()) {
                signal_seen = sig;
                break;
            }
            for (auto& answer : worker.drain()) {
                if (answer.data) install(answer.app, std::move(*answer.data));
                else if (loading) {
                    result = std::unexpected(answer.data.error());
                    app.quit = true;
                } else app.push_toast(error::error_text(answer.data.error()), app::ToastLevel::Error);
            }
            drain_jobs(app);
            if (app.reload_requested) {
                app.reload_requested = false;
                worker.request(app.app_type);
            }
            if (app.quit) break;
            auto size = session.size();
            if (!size) {
                result = std::unexpected(size.error());
                break;
            }
            app.width = size->first;
            app.height = size->second;
            if (next.width() != app.width || next.height() != app.height) next.resize(app.width, app.height);
            ui::draw(next, app, current);
            out.clear();
            diff_frames(shown, next, out);
            if (!out.empty()) {
                if (auto ok = session.write(out); !ok) {
                    result = ok;
                    break;
                }
            }
            std::swap(shown, next);
            // Tests prove the terminal comes back from std::terminate with this.
            if (test_abort) std::terminate();

            // Wait for input, a signal or the end of the tick; a pending lone
            // Escape waits only for the gap that tells it from a sequence.
            auto elapsed = Clock::now() - last_tick;
            auto wait = elapsed >= kTick ? std::chrono::milliseconds(0)
                                         : std::chrono::duration_cast<std::chrono::milliseconds>(kTick - elapsed);
            const bool escape_pending = keys.has_pending();
            if (escape_pending) wait = std::min(wait, std::chrono::milliseconds(kEscapeGapMs));
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
            int n = poll(fds, wake_fd() >= 0 ? 2 : 1, static_cast<int>(wait.count()));
            if (n < 0 && errno != EINTR) {
                result = std::unexpected(terminal_error(std::strerror(errno)));
                break;
            }
            if (n > 0 && (fds[1].revents & POLLIN)) drain_wake_fd();
            bool got_bytes = false;
            if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
                if (r <= 0) {
                    result = std::unexpected(terminal_error(r == 0 ? "end of input" : std::strerror(errno)));
                    break;
                }
                keys.push({buf, static_cast<std::size_t>(r)});
                got_bytes = true;
            }
            const bool flush = escape_pending && !got_bytes;
            while (auto key = keys.next(flush)) {
                if (loading) {
                    if (is_loading_quit_key(*key)) quit_after_loading = true;
                    continue;
                }
                auto action = app.handle_key(current, *key);
                if (action.kind != app::ActionKind::SwitchApp && action.kind != app::ActionKind::None) {
                    ActionContext ctx{app, current, &session};
                    if (auto st = runtime_actions::run_action(ctx, std::move(action)); !st) {
                        if (st.error().key() == "tui_terminal_error") {
                            result = st;
                            app.quit = true;
                        } else app.push_toast(error::error_text(st.error()), app::ToastLevel::Error);
                    }
                    if (ctx.reload) worker.request(app.app_type);
                    if (ctx.redraw_all) shown = Buffer{};
                    action = {};
                }
                if (action.kind == app::ActionKind::SwitchApp) {
                    app.switch_app(action.app);
                    if (auto it = cache.find(action.app); it != cache.end()) current = it->second;
                    else {
                        current = data::UiData{};
                        current.app = action.app;
                    }
                    worker.request(action.app);
                }
                if (app.quit) break;
            }
            if (Clock::now() - last_tick >= kTick) {
                app.on_tick();
                // Home shows the proxy live: its snapshot is read again every second.
                if (!loading && app.route.kind == app::RouteKind::Main && app.tick % 5 == 0) {
                    if (auto snap = data::load_proxy_snapshot(app.app_type)) current.proxy = *snap;
                    else spdlog::debug("refresh proxy snapshot failed: {}", error::error_text(snap.error()));
                }
                last_tick = Clock::now();
            }
        }
        // The worker is joined before the terminal is given back (its
        // destructor runs first): no exit under a running load. Jobs still
        // running are waited for too.
        wait_jobs();
    }
    remove_terminal_guards();
    if (signal_seen) {
        signal(signal_seen, SIG_DFL);
        raise(signal_seen);
    }
    return result;
}

} // namespace brindle::cli::tui
