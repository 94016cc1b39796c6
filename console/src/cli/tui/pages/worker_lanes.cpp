#include "cli/tui/pages/worker_lanes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/commands/provider_quota.h"
#include "cli/base/i18n.h"
#include "cli/base/local_env_check.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/pages/pages_data.h"
#include "cli/tui/terminal/session.h"
#include "cli/tui/terminal/worker_thread.h"
#include "text/clock.h"
#include "threads/threads.h"
#include "cli/tui/frame/home_page.h"

namespace brindle::cli::tui::pages {

using navigation::ActionContext;
using navigation::ModuleTable;

using terminal::enter_worker_thread;
using terminal::wake_loop;

using base::i18n::tr;

namespace {

// A worker thread of its own that answers requests one at a time with
// `work`; stopping waits for the request in progress.
template <class Request, class Response>
class Lane {
public:
    // `superseded(older, newer)`: a request queued right behind another that
    // makes it pointless drops the older one unanswered.
    using Superseded = std::function<bool(const Request&, const Request&)>;
    Lane(const char* name, std::function<Response(const Request&)> work, Superseded superseded = {})
        : work_(std::move(work)), superseded_(std::move(superseded)) {
        thread_ = threads::start(name, [this, name] {
            enter_worker_thread(name);
            loop();
        });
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
                while (superseded_ && !requests_.empty() && superseded_(r, requests_.front())) {
                    r = std::move(requests_.front());
                    requests_.pop_front();
                }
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
    Superseded superseded_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Request> requests_;
    std::deque<Response> answers_;
    bool closed_ = false;
    threads::Thread thread_;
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
using LocalEnvResponse = std::vector<base::local_env_check::LocalToolStatus>;
using QuotaLane = Lane<QuotaRequest, QuotaResponse>;
using LocalEnvLane = Lane<LocalEnvRequest, LocalEnvResponse>;
using SessionsLane = Lane<pages::sessions::Request, pages::sessions::Response>;

using text::now_ms;

std::string quota_signature(core::AppType app, const commands::provider_quota::ProviderQuotaTarget& target) {
    std::string part;
    if (const auto* s = std::get_if<commands::provider_quota::SubscriptionTool>(&target.kind))
        part = "subscription:" + s->tool;
    else if (const auto* c = std::get_if<commands::provider_quota::CodexOAuth>(&target.kind))
        part = "codex_oauth:" + c->account_id.value_or("default");
    else part = "usage_script";
    return std::string(core::app_id(app)) + ":" + target.provider_id + ":" + part;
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

// A failure is always told; a success only when the user asked for the refresh.
void announce_quota_answer(navigation::App& app, const QuotaResponse& answer) {
    if (!answer.result) {
        app.push_toast(tr("Quota refresh failed: ", "额度刷新失败: ") + answer.result.error(),
                       navigation::ToastLevel::Warning);
        return;
    }
    if (!answer.request.announce) return;
    const std::string& name = answer.request.target->provider_name;
    app.push_toast(tr("Quota refreshed: ", "额度已刷新: ") + name, navigation::ToastLevel::Success);
}

// Starts one worker; a thread that cannot be started leaves the worker out
// for the whole run with a warning toast (each replaces the one before).
template <class Lane, class Make>
std::unique_ptr<Lane> start_worker(navigation::App& app, std::string_view thread_name, const std::string& toast_prefix,
                                   const char* spawn_error, Make make) {
    try {
        if (work::spawn_refused_for_test(thread_name))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return make();
    } catch (const std::system_error&) {
        app.push_toast(toast_prefix + spawn_error, navigation::ToastLevel::Warning);
        return nullptr;
    }
}

void quota_worker_missing(navigation::App& app) {
    app.push_toast(tr("Quota worker unavailable: quota worker is not running",
                      "额度查询后台任务不可用: quota worker is not running"),
                   navigation::ToastLevel::Warning);
}

} // namespace

struct WorkerLanes::Impl {
    std::unique_ptr<LocalEnvLane> local_env;
    std::unique_ptr<SessionsLane> sessions;
    std::unique_ptr<QuotaLane> quota;
};

WorkerLanes::WorkerLanes(navigation::App& app, work::Jobs& jobs, work::workers::AppDataLoader load)
    : jobs_(jobs), impl_(std::make_unique<Impl>()) {
    // The workers, in the order they start; one that cannot start says so
    // (each warning replaces the one before).
    auto start_named = [&app, &jobs](std::initializer_list<work::Worker> which) {
        for (work::Worker w : which)
            if (auto why = jobs.start_named(w)) app.push_toast(*why, navigation::ToastLevel::Warning);
    };
    start_named({work::Worker::Speedtest, work::Worker::StreamCheck, work::Worker::Skills});
    impl_->local_env = start_worker<LocalEnvLane>(
        app, "brindle-local-env", tr("Local environment check unavailable: ", "本地环境检查不可用: "),
        "failed to spawn local env worker thread", [] {
            return std::make_unique<LocalEnvLane>(
                "brindle-local-env", [](const LocalEnvRequest&) { return base::local_env_check::check_local_tools(); });
        });
    impl_->sessions =
        start_worker<SessionsLane>(app, "brindle-sessions", tr("Sessions worker unavailable: ", "会话后台任务不可用："),
                                   "failed to spawn sessions worker thread", [] {
                                       return std::make_unique<SessionsLane>(
                                           "brindle-sessions", pages::sessions::carry_out, pages::sessions::superseded);
                                   });
    start_named({work::Worker::Proxy});
    impl_->quota =
        start_worker<QuotaLane>(app, "brindle-quota", tr("Quota worker unavailable: ", "额度查询后台任务不可用: "),
                                "failed to spawn quota worker thread",
                                [] { return std::make_unique<QuotaLane>("brindle-quota", run_quota_query); });
    app_data_ = start_worker<work::workers::AppDataWorker>(
        app, "brindle-app-data", "App data worker unavailable: ", "failed to spawn app data worker thread",
        [&load] { return std::make_unique<work::workers::AppDataWorker>(std::move(load), wake_loop); });
    start_named({work::Worker::UsagePricing, work::Worker::WebDav, work::Worker::Update, work::Worker::ModelFetch,
                 work::Worker::ManagedAuth});
}

WorkerLanes::~WorkerLanes() = default;

std::vector<work::workers::CachedStateHolder> WorkerLanes::cached_state_holders() const {
    std::vector<work::workers::CachedStateHolder> holders;
    if (app_data_) holders.push_back({"app data", [w = app_data_.get()] { return w->release(); }});
    holders.push_back({"usage/pricing", [jobs = &jobs_] { return jobs->release_usage_pricing(); }});
    return holders;
}

bool WorkerLanes::request_local_env_check(navigation::App& app) {
    if (!impl_->local_env) return false;
    page_part<data::HomeState>(app).local_env_checking = true;
    impl_->local_env->request({});
    return true;
}

pages::sessions::Sender WorkerLanes::sessions_sender() {
    if (!impl_->sessions) return {};
    return [lane = impl_->sessions.get()](pages::sessions::Request r) {
        lane->request(std::move(r));
        return true;
    };
}

void WorkerLanes::ensure_sessions_loaded(navigation::App& app) {
    pages::sessions::ensure_loaded(app, sessions_sender());
}

void WorkerLanes::queue_quota(navigation::App& app, data::UiData& data) {
    if (!impl_->quota) return;
    const data::ProviderRow* current = nullptr;
    for (const auto& p : data.providers)
        if (p.is_current) {
            current = &p;
            break;
        }
    std::optional<commands::provider_quota::ProviderQuotaTarget> target;
    if (current) target = commands::provider_quota::resolve_quota_target(data.app, current->id, current->provider);
    if (!target) {
        page_part<data::HomeState>(app).quota_signature.clear();
        page_part<data::HomeState>(app).quota_armed_tick.reset();
        return;
    }
    const std::string signature = quota_signature(data.app, *target);
    constexpr long kRequeryTicks = 1500;
    if (page_part<data::HomeState>(app).quota_armed_tick &&
        page_part<data::HomeState>(app).quota_signature == signature && data.quota_cache.get(current->id) &&
        app.tick - *page_part<data::HomeState>(app).quota_armed_tick < kRequeryTicks)
        return;
    page_part<data::HomeState>(app).quota_signature = signature;
    page_part<data::HomeState>(app).quota_armed_tick = app.tick;
    data.quota_cache.upsert_request(current->id, signature, now_ms());
    impl_->quota->request({data.app, signature, target});
}

void WorkerLanes::refresh_quota(navigation::App& app, data::UiData& current, const std::string& provider_id) {
    const data::ProviderRow* row = nullptr;
    for (const auto& p : current.providers)
        if (p.id == provider_id) row = &p;
    if (!row) return;
    auto target = commands::provider_quota::resolve_quota_target(current.app, row->id, row->provider);
    if (!target) {
        app.push_toast(tr("This provider has no official quota query.", "当前供应商没有官方额度查询。"),
                       navigation::ToastLevel::Info);
        return;
    }
    if (!impl_->quota) return quota_worker_missing(app);
    const std::string signature = quota_signature(current.app, *target);
    current.quota_cache.upsert_request(row->id, signature, now_ms());
    impl_->quota->request({current.app, signature, target, true});
    app.push_toast(tr("Refreshing quota: ", "正在刷新额度: ") + target->provider_name, navigation::ToastLevel::Info);
}

void WorkerLanes::drain(navigation::App& app, data::UiData& current, work::workers::DataRefreshState& refresh) {
    if (impl_->local_env)
        for (auto& results : impl_->local_env->drain()) {
            page_part<data::HomeState>(app).local_env_results = std::move(results);
            page_part<data::HomeState>(app).local_env_checking = false;
        }
    if (impl_->sessions)
        for (auto& answer : impl_->sessions->drain()) pages::sessions::apply(app, std::move(answer));
    if (impl_->quota)
        for (auto& answer : impl_->quota->drain()) {
            bool wanted = apply_quota_answer(current, answer);
            if (auto it = refresh.snapshots.find(answer.request.app); it != refresh.snapshots.end())
                wanted = apply_quota_answer(it->second, answer) || wanted;
            if (wanted) announce_quota_answer(app, answer);
        }
}

namespace lanes {

void add_to(ModuleTable& t) {
    t.action(navigation::ActionKind::RefreshQuota, [](ActionContext& ctx, navigation::Action& action) -> error::Status {
        if (action.args.empty()) return {};
        // Outside the run loop there is no quota worker.
        if (!ctx.lanes) quota_worker_missing(ctx.app);
        else ctx.lanes->refresh_quota(ctx.app, ctx.data, action.args[0]);
        return {};
    });
}

} // namespace lanes

} // namespace brindle::cli::tui::pages
