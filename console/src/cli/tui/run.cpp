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
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "cli/commands/provider_quota.h"
#include "cli/i18n.h"
#include "cli/local_env_check.h"
#include "cli/tui/app.h"
#include "cli/tui/buffer.h"
#include "cli/tui/data_workers.h"
#include "cli/tui/effect.h"
#include "cli/tui/entity_data.h"
#include "cli/tui/managed_accounts.h"
#include "cli/tui/pages_data.h"
#include "cli/tui/widgets.h"
#include "cli/tui/modules.h"
#include "cli/tui/session.h"
#include "cli/tui/views.h"
#include "cli/tui/writer.h"
#include "config/config.h"
#include "settings/settings.h"

namespace brindle::cli::tui {

using Clock = std::chrono::steady_clock;
using i18n::tr;

namespace {

constexpr auto kTick = std::chrono::milliseconds(200);

// A worker thread of its own that answers requests one at a time with
// `work`; stopping waits for the request in progress.
template <class Request, class Response>
class Lane {
public:
    Lane(const char* name, std::function<Response(const Request&)> work) : work_(std::move(work)) {
        thread_ = std::thread([this] { loop(); });
        pthread_setname_np(thread_.native_handle(), name);
    }
    ~Lane() {
        {
            std::lock_guard lk(mu_);
            closed_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void request(Request r) {
        {
            std::lock_guard lk(mu_);
            requests_.push_back(std::move(r));
        }
        cv_.notify_all();
    }
    std::deque<Response> drain() {
        std::lock_guard lk(mu_);
        return std::exchange(answers_, {});
    }

private:
    void loop() {
        for (;;) {
            Request r;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return closed_ || !requests_.empty(); });
                if (closed_) return;
                r = std::move(requests_.front());
                requests_.pop_front();
            }
            Response answer = work_(r);
            {
                std::lock_guard lk(mu_);
                answers_.push_back(std::move(answer));
            }
            wake_loop();
        }
    }

    std::function<Response(const Request&)> work_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Request> requests_;
    std::deque<Response> answers_;
    bool closed_ = false;
    std::thread thread_;
};

struct QuotaRequest {
    core::AppType app = core::AppType::Claude;
    std::string signature;
    std::optional<commands::provider_quota::ProviderQuotaTarget> target;
    bool announce = false; // asked for by the user: its end is told in a toast
};
struct QuotaResponse {
    QuotaRequest request;
    std::expected<services::subscription::ProviderUsageQuota, std::string> result;
};

QuotaResponse run_quota_query(const QuotaRequest& r) {
    try {
        return {r, commands::provider_quota::query_provider_quota(*r.target)};
    } catch (const std::exception& e) {
        return {r, std::unexpected(std::string(e.what()))};
    }
}

struct LocalEnvRequest {};
using LocalEnvResponse = std::vector<local_env_check::LocalToolStatus>;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string quota_signature(core::AppType app, const commands::provider_quota::ProviderQuotaTarget& target) {
    std::string part;
    if (const auto* s = std::get_if<commands::provider_quota::SubscriptionTool>(&target.kind))
        part = "subscription:" + s->tool;
    else if (const auto* c = std::get_if<commands::provider_quota::CodexOAuth>(&target.kind))
        part = "codex_oauth:" + c->account_id.value_or("default");
    else part = "usage_script";
    return std::string(core::app_id(app)) + ":" + target.provider_id + ":" + part;
}

// The automatic quota query of the current provider: sent when the provider
// or its query changed, when no entry exists yet, or 1500 ticks after the last.
void queue_provider_usage_queries(app::App& app, data::UiData& data, Lane<QuotaRequest, QuotaResponse>& lane) {
    const data::ProviderRow* current = nullptr;
    for (const auto& p : data.providers)
        if (p.is_current) {
            current = &p;
            break;
        }
    std::optional<commands::provider_quota::ProviderQuotaTarget> target;
    if (current) target = commands::provider_quota::resolve_quota_target(data.app, current->id, current->provider);
    if (!target) {
        app.quota_signature.clear();
        app.quota_armed_tick.reset();
        return;
    }
    const std::string signature = quota_signature(data.app, *target);
    constexpr long kRequeryTicks = 1500;
    if (app.quota_armed_tick && app.quota_signature == signature && data.quota_cache.get(current->id) &&
        app.tick - *app.quota_armed_tick < kRequeryTicks)
        return;
    app.quota_signature = signature;
    app.quota_armed_tick = app.tick;
    data.quota_cache.upsert_request(current->id, signature, now_ms());
    lane.request({data.app, signature, target});
}

// Whether the answer was still wanted (its provider's entry waits for this query).
bool apply_quota_answer(data::UiData& data, const QuotaResponse& answer) {
    if (data.app != answer.request.app || !answer.request.target) return false;
    auto it = data.quota_cache.entries.find(answer.request.target->provider_id);
    if (it == data.quota_cache.entries.end() || it->second.signature != answer.request.signature) return false;
    auto& e = it->second;
    e.querying = false;
    e.updated_ms = now_ms();
    if (answer.result) {
        e.result = *answer.result;
        e.error.reset();
    } else e.error = answer.result.error();
    return true;
}

void announce_quota_answer(app::App& app, const QuotaResponse& answer) {
    if (!answer.request.announce) return;
    const std::string& name = answer.request.target->provider_name;
    if (answer.result) app.push_toast(tr("Quota refreshed: ", "额度已刷新: ") + name, app::ToastLevel::Success);
    else
        app.push_toast(tr("Quota refresh failed: ", "额度刷新失败: ") + answer.result.error(),
                       app::ToastLevel::Warning);
}

// The quota worker of the running UI, for the refresh the user asks for.
Lane<QuotaRequest, QuotaResponse>* g_quota_lane = nullptr;

error::Status refresh_quota(ActionContext& ctx, app::Action& action) {
    if (action.args.empty()) return {};
    const data::ProviderRow* row = nullptr;
    for (const auto& p : ctx.data.providers)
        if (p.id == action.args[0]) row = &p;
    if (!row) return {};
    auto target = commands::provider_quota::resolve_quota_target(ctx.data.app, row->id, row->provider);
    if (!target) {
        ctx.app.push_toast(tr("This provider has no official quota query.", "当前供应商没有官方额度查询。"),
                           app::ToastLevel::Info);
        return {};
    }
    if (!g_quota_lane) {
        ctx.app.push_toast(tr("Quota worker unavailable: quota worker is not running",
                              "额度查询后台任务不可用: quota worker is not running"),
                           app::ToastLevel::Warning);
        return {};
    }
    const std::string signature = quota_signature(ctx.data.app, *target);
    ctx.data.quota_cache.upsert_request(row->id, signature, now_ms());
    g_quota_lane->request({ctx.data.app, signature, target, true});
    ctx.app.push_toast(tr("Refreshing quota: ", "正在刷新额度: ") + target->provider_name, app::ToastLevel::Info);
    return {};
}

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

std::vector<core::AppType> visible_apps() {
    auto visible = settings::get_visible_apps();
    std::vector<core::AppType> out;
    const bool shown[] = {visible.claude,   visible.codex,  visible.gemini,
                          visible.opencode, visible.hermes, visible.openclaw};
    for (core::AppType a : core::kAllApps)
        if (shown[static_cast<int>(a)]) out.push_back(a);
    return out;
}

// Actions that replace the database or the configuration files.
bool replaces_stored_data(app::ActionKind kind) {
    using K = app::ActionKind;
    return kind == K::ImportConfig || kind == K::RestoreBackup || kind == K::WebDavDownload ||
           kind == K::WebDavMigrateV1 || kind == K::ResetConfig;
}

// Tests capture the loading screen: while the file that
// BRINDLE_TUI_TEST_HOLD_LOAD names exists, the first load waits.
workers::AppDataLoader hold_first_load(workers::AppDataLoader load) {
    const char* hold = std::getenv("BRINDLE_TUI_TEST_HOLD_LOAD");
    if (!hold || !*hold) return load;
    return [load = std::move(load), path = std::string(hold),
            held = std::make_shared<bool>(false)](const workers::AppDataRequest& r, workers::KeptState& kept) {
        for (int i = 0; !*held && i < 6000 && std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *held = true;
        return load(r, kept);
    };
}

bool is_loading_quit_key(const KeyEvent& k) {
    return k.code == KeyCode::Esc || k.is_char('q') || k.is_char('Q') || k.is_char('c', kControl);
}

// Starts one worker; a thread that cannot be started leaves the worker out
// for the whole run with a warning toast (each replaces the one before).
template <class Worker, class Make>
std::unique_ptr<Worker> start_worker(app::App& app, std::string_view thread_name, const std::string& toast_prefix,
                                     const char* spawn_error, Make make) {
    try {
        if (spawn_refused_for_test(thread_name))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return make();
    } catch (const std::system_error&) {
        app.push_toast(toast_prefix + spawn_error, app::ToastLevel::Warning);
        return nullptr;
    }
}

} // namespace

error::Status run_interactive(std::optional<core::AppType> app) {
    const char* legacy = std::getenv("BRINDLE_LEGACY_TUI");
    if (legacy && std::string_view(legacy) == "1")
        return std::unexpected(
            error::message_error(tr("The legacy TUI has been removed. Please use the default interactive TUI instead.",
                                    "旧版 legacy TUI 已移除，请直接使用当前默认的交互 TUI。")));
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return std::unexpected(error::message_error(i18n::texts::interactive_requires_tty()));
    return run_event_loop(app);
}

error::Status run_event_loop(std::optional<core::AppType> requested) {
    LogToFile log_to_file;
    std::vector<core::AppType> apps = visible_apps();
    core::AppType start = requested.value_or(core::AppType::Claude);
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
        data::UiData current;
        current.app = start;
        bool loading = true;
        bool quit_after_loading = false;
        Buffer shown, next;
        effect::Fade fade;
        long faded_tick = -1;
        std::string out;
        KeyDecoder keys;
        auto last_tick = Clock::now();
        const char* abort_env = std::getenv("BRINDLE_TUI_TEST_ABORT");
        const bool test_abort = abort_env && std::string_view(abort_env) == "1";
        workers::set_answer_notifier(wake_loop);
        workers::DataRefreshState refresh;
        using QuotaLane = Lane<QuotaRequest, QuotaResponse>;
        using LocalEnvLane = Lane<LocalEnvRequest, LocalEnvResponse>;
        // The workers, in the order they start; one whose thread cannot be
        // started stays absent and its features say so when used.
        auto local_env_lane = start_worker<LocalEnvLane>(
            app, "brindle-local-env", tr("Local environment check unavailable: ", "本地环境检查不可用: "),
            "failed to spawn local env worker thread", [] {
                return std::make_unique<LocalEnvLane>(
                    "brindle-local-env", [](const LocalEnvRequest&) { return local_env_check::check_local_tools(); });
            });
        auto quota_lane =
            start_worker<QuotaLane>(app, "brindle-quota", tr("Quota worker unavailable: ", "额度查询后台任务不可用: "),
                                    "failed to spawn quota worker thread",
                                    [] { return std::make_unique<QuotaLane>("brindle-quota", run_quota_query); });
        auto worker = start_worker<workers::AppDataWorker>(
            app, "brindle-app-data", "App data worker unavailable: ", "failed to spawn app data worker thread",
            [] { return std::make_unique<workers::AppDataWorker>(hold_first_load(workers::load_app_data)); });
        if (worker) workers::register_cached_state_holder({"app data", [w = worker.get()] { return w->release(); }});
        workers::register_cached_state_holder(
            {"usage/pricing", [] { return std::optional<std::future<void>>(pages::release_page_loads()); }});
        g_quota_lane = quota_lane.get();
        register_action(app::ActionKind::RefreshQuota, refresh_quota);
        struct HolderGone {
            ~HolderGone() {
                workers::unregister_cached_state_holder("app data");
                workers::unregister_cached_state_holder("usage/pricing");
                workers::set_answer_notifier({});
                g_quota_lane = nullptr;
            }
        } holder_gone;
        auto request_local_env_check = [&] {
            if (!local_env_lane) return;
            app.local_env_checking = true;
            local_env_lane->request({});
        };
        auto queue_quota = [&] {
            if (quota_lane) queue_provider_usage_queries(app, current, *quota_lane);
        };
        auto send_load = [&](workers::AppDataKind kind, core::AppType for_app) {
            if (!worker) return false;
            if (worker->send(refresh.next_request(kind, for_app))) return true;
            refresh.forget_request(for_app);
            return false;
        };

        // A snapshot of the current app becomes the shown one; it keeps the
        // quota answers already in (they are the provider's, not the snapshot's).
        auto show = [&](data::UiData d) {
            if (d.app == current.app) d.quota_cache = std::move(current.quota_cache);
            current = std::move(d);
            entities::take_snapshot(app, current);
            if (current.live_error)
                app.push_toast(tr("Live config could not be read: ", "无法读取当前应用的配置文件: ") +
                                   *current.live_error,
                               app::ToastLevel::Warning);
            app.reset_traffic(current.proxy);
            app.clamp_selections(current);
            refresh.cache_snapshot(current.app, current);
        };
        // Without the app-data worker the loads run here, on the UI thread.
        auto load_here = [&](core::AppType for_app) {
            auto d = data::UiData::load(for_app);
            if (!d) {
                app.push_toast("App data refresh failed: " + error::error_text(d.error()), app::ToastLevel::Warning);
                return;
            }
            show(std::move(*d));
            queue_quota();
        };
        auto request_reload = [&] {
            refresh.invalidate_app(app.app_type);
            if (!worker) return load_here(app.app_type);
            if (!send_load(workers::AppDataKind::Reload, app.app_type))
                app.push_toast("App data refresh failed: sending on a closed channel", app::ToastLevel::Warning);
        };
        auto apply_answer = [&](workers::AppDataResponse answer) {
            const auto& r = answer.request;
            if (loading && r.kind != workers::AppDataKind::Initial) return;
            if (!refresh.take_matching_request(r)) return;
            if (!answer.result) {
                if (loading) {
                    result = std::unexpected(error::message_error(answer.result.error()));
                    app.quit = true;
                } else if (r.app == app.app_type)
                    app.push_toast("App data refresh failed: " + answer.result.error(), app::ToastLevel::Warning);
                return;
            }
            refresh.dirty.erase(r.app);
            if (r.app != app.app_type) {
                refresh.cache_snapshot(r.app, *answer.result);
                return;
            }
            show(std::move(*answer.result));
            if (loading) {
                loading = false;
                if (app.overlay.kind == app::Overlay::Kind::Loading) app.overlay = {};
                if (quit_after_loading) app.quit = true;
                request_local_env_check();
                accounts::request_status(app);
            }
            queue_quota();
        };

        // The first snapshot: from the worker behind the loading notice, or
        // loaded at once without it.
        if (worker) {
            if (!send_load(workers::AppDataKind::Initial, start)) {
                result = std::unexpected(
                    error::message_error("Initial app data load request failed: sending on a closed channel"));
                app.quit = true;
            }
        } else if (auto first = data::UiData::load(start); !first) {
            result = std::unexpected(first.error());
            app.quit = true;
        } else {
            loading = false;
            if (app.overlay.kind == app::Overlay::Kind::Loading) app.overlay = {};
            show(std::move(*first));
            queue_quota();
            request_local_env_check();
            accounts::request_status(app);
        }

        while (!app.quit) {
            if (int sig = termination_signal()) {
                signal_seen = sig;
                break;
            }
            if (local_env_lane)
                for (auto& results : local_env_lane->drain()) {
                    app.local_env_results = std::move(results);
                    app.local_env_checking = false;
                }
            if (quota_lane)
                for (auto& answer : quota_lane->drain()) {
                    bool wanted = apply_quota_answer(current, answer);
                    if (auto it = refresh.snapshots.find(answer.request.app); it != refresh.snapshots.end())
                        wanted = apply_quota_answer(it->second, answer) || wanted;
                    if (wanted) announce_quota_answer(app, answer);
                }
            if (worker)
                for (auto& answer : worker->drain()) apply_answer(std::move(answer));
            drain_jobs(app);
            if (app.reload_requested) {
                app.reload_requested = false;
                request_reload();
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
            if (!loading) {
                // The proxy coming on fades the screen in once.
                const bool running = current.proxy.running;
                if (app.proxy_was_running && !*app.proxy_was_running && running) app.proxy_on_tick = app.tick;
                app.proxy_was_running = running;
                if (app.proxy_on_tick >= 0 && app.proxy_on_tick != faded_tick) {
                    faded_tick = app.proxy_on_tick;
                    fade.start(Clock::now());
                }
            }
            ui::draw(next, app, current);
            fade.apply(next, ui::make_theme(app.app_type).surface, Clock::now());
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
            if (fade.running()) wait = std::min(wait, std::chrono::milliseconds(30));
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
                    const bool replaces_data = replaces_stored_data(action.kind);
                    ActionContext ctx{app, current, &session};
                    error::Status st;
                    // The workers let go of the database before it is replaced.
                    if (replaces_data) st = workers::release_barrier(workers::cached_state_holders());
                    if (st) st = runtime_actions::run_action(ctx, std::move(action));
                    if (!st) {
                        if (st.error().key() == "tui_terminal_error") {
                            result = st;
                            app.quit = true;
                        } else app.push_toast(error::error_text(st.error()), app::ToastLevel::Error);
                    } else if (replaces_data) {
                        // Everything kept is stale, the workers' open state too.
                        refresh.reset_for_refresh(workers::DataRefreshKind::AfterExternalChange, current);
                        if (auto again = workers::release_barrier(workers::cached_state_holders()); !again)
                            app.push_toast(error::error_text(again.error()), app::ToastLevel::Error);
                        ctx.reload = true;
                    }
                    if (ctx.reload) request_reload();
                    if (ctx.redraw_all) shown = Buffer{};
                    action = {};
                }
                if (action.kind == app::ActionKind::SwitchApp) {
                    refresh.cache_snapshot(current.app, current);
                    app.switch_app(action.app);
                    if (const auto* cached = refresh.cached(action.app)) {
                        show(*cached);
                        queue_quota();
                    } else if (!worker) load_here(action.app);
                    else {
                        current = data::UiData{};
                        current.app = action.app;
                        app.reset_traffic(current.proxy);
                        if (!send_load(workers::AppDataKind::SwitchApp, action.app))
                            app.push_toast("App data refresh failed: sending on a closed channel",
                                           app::ToastLevel::Warning);
                    }
                }
                if (app.quit) break;
            }
            if (Clock::now() - last_tick >= kTick) {
                app.on_tick();
                // Home shows the proxy live: its snapshot is read again every second.
                if (!loading && app.route.kind == app::RouteKind::Main && app.tick % 5 == 0) {
                    if (auto snap = data::load_proxy_snapshot(app.app_type)) {
                        current.proxy = *snap;
                        app.add_traffic_sample(current.proxy);
                    } else spdlog::debug("refresh proxy snapshot failed: {}", error::error_text(snap.error()));
                }
                if (!loading) queue_quota();
                last_tick = Clock::now();
            }
        }
        // The screen is given back first; then the jobs and the workers (their
        // destructors, at the end of this block) finish what they are doing:
        // no exit under a running write, and no frozen screen meanwhile.
        (void)session.leave();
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
