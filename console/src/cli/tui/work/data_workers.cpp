#include "cli/base/i18n.h"
#include "cli/tui/work/data_workers.h"

#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "cli/tui/terminal/worker_thread.h"
#include "threads/threads.h"

namespace brindle::cli::tui::work::workers {

using terminal::enter_worker_thread;

std::vector<AppDataRequest> merge_app_data(const std::vector<AppDataRequest>& batch) {
    std::map<std::pair<AppDataKind, core::AppType>, AppDataRequest> merged;
    for (const auto& r : batch) merged.insert_or_assign({r.kind, r.app}, r);
    std::vector<AppDataRequest> out;
    for (auto& [key, r] : merged) {
        (void)key;
        out.push_back(r);
    }
    return out;
}

std::expected<data::UiData, std::string> load_app_data(const AppDataRequest& r, KeptState& kept) {
    if (r.kind != AppDataKind::SwitchApp) {
        auto d = data::UiData::load(r.app);
        if (!d) return std::unexpected(cli::base::i18n::error_for_ui(d.error()));
        return std::move(*d);
    }
    if (!kept.state || kept.epoch != r.epoch) {
        kept = {};
        auto state = ::brindle::cli::startup::open_state_snapshot();
        if (!state) return std::unexpected(cli::base::i18n::error_for_ui(state.error()));
        kept = {*state, r.epoch};
    } else if (auto st = kept.state->reload_from_db(); !st)
        return std::unexpected(cli::base::i18n::error_for_ui(st.error()));
    auto d = data::UiData::load_app_part(*kept.state, r.app, true);
    if (!d) return std::unexpected(cli::base::i18n::error_for_ui(d.error()));
    return std::move(*d);
}

AppDataWorker::AppDataWorker(AppDataLoader loader, std::function<void()> on_answer)
    : loader_(std::move(loader)), on_answer_(std::move(on_answer)) {
    thread_ = threads::start("brindle-app-data", [this] {
        enter_worker_thread("brindle-app-data");
        loop();
    });
}

AppDataWorker::~AppDataWorker() {
    {
        std::lock_guard lk(mu_);
        closed_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

bool AppDataWorker::send(AppDataRequest request) {
    {
        std::lock_guard lk(mu_);
        if (closed_) return false;
        channel_.emplace_back(request);
    }
    cv_.notify_all();
    return true;
}

std::optional<std::future<void>> AppDataWorker::release() {
    std::promise<void> ack;
    auto f = ack.get_future();
    {
        std::lock_guard lk(mu_);
        if (closed_) return std::nullopt;
        channel_.emplace_back(std::move(ack));
    }
    cv_.notify_all();
    return f;
}

std::deque<AppDataResponse> AppDataWorker::drain() {
    std::lock_guard lk(mu_);
    return std::exchange(answers_, {});
}

std::size_t AppDataWorker::loads() const {
    std::lock_guard lk(mu_);
    return loads_;
}

void AppDataWorker::answer(const AppDataRequest& r, KeptState& kept) {
    std::expected<data::UiData, std::string> result = std::unexpected(std::string("not loaded"));
    try {
        result = loader_(r, kept);
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    {
        std::lock_guard lk(mu_);
        answers_.push_back({r, std::move(result)});
        ++loads_;
    }
    if (on_answer_) on_answer_();
}

void AppDataWorker::loop() {
    KeptState kept;
    std::deque<Item> deferred;
    for (;;) {
        Item next;
        if (!deferred.empty()) {
            next = std::move(deferred.front());
            deferred.pop_front();
        } else {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return closed_ || !channel_.empty(); });
            if (closed_) return; // queued requests are dropped: nobody waits for them
            next = std::move(channel_.front());
            channel_.pop_front();
        }
        if (auto* ack = std::get_if<std::promise<void>>(&next)) {
            kept = {};
            ack->set_value();
            continue;
        }
        std::vector<AppDataRequest> batch{std::get<AppDataRequest>(next)};
        for (;;) {
            {
                std::lock_guard lk(mu_);
                if (closed_) return;
                while (!channel_.empty()) {
                    Item item = std::move(channel_.front());
                    channel_.pop_front();
                    if (std::holds_alternative<std::promise<void>>(item) || !deferred.empty())
                        deferred.push_back(std::move(item));
                    else batch.push_back(std::get<AppDataRequest>(item));
                }
            }
            batch = merge_app_data(batch);
            if (batch.empty()) break;
            const AppDataRequest r = batch.front();
            batch.erase(batch.begin());
            answer(r, kept);
        }
    }
}

AppDataRequest DataRefreshState::next_request(AppDataKind kind, core::AppType app) {
    AppDataRequest r{kind, app, ++request_counter, generation, epoch};
    pending[app] = {kind, r.id, r.generation, r.epoch};
    dirty.insert(app);
    return r;
}

void DataRefreshState::forget_request(core::AppType app) {
    pending.erase(app);
    dirty.erase(app);
}

void DataRefreshState::cache_snapshot(core::AppType app, const data::UiData& d) {
    if (pending.contains(app) || dirty.contains(app)) return;
    snapshots.insert_or_assign(app, d);
}

const data::UiData* DataRefreshState::cached(core::AppType app) const {
    auto it = snapshots.find(app);
    return it == snapshots.end() ? nullptr : &it->second;
}

void DataRefreshState::invalidate_app(core::AppType app) {
    snapshots.erase(app);
    pending.erase(app);
    dirty.erase(app);
}

bool DataRefreshState::take_matching_request(const AppDataRequest& a) {
    auto it = pending.find(a.app);
    if (it == pending.end()) return false;
    const auto& p = it->second;
    if (p.kind != a.kind || p.id != a.id || p.generation != a.generation || p.epoch != a.epoch) return false;
    pending.erase(it);
    return true;
}

void DataRefreshState::reset_for_refresh(DataRefreshKind kind, const data::UiData& current) {
    if (kind == DataRefreshKind::None || kind == DataRefreshKind::ReloadCurrentApp) return;
    if (kind == DataRefreshKind::AfterExternalChange) ++epoch;
    ++generation;
    snapshots.clear();
    pending.clear();
    dirty.clear();
    cache_snapshot(current.app, current);
}

error::Status release_barrier(const std::vector<CachedStateHolder>& holders, std::chrono::milliseconds timeout) {
    std::vector<std::pair<std::string, std::future<void>>> waits;
    for (const auto& h : holders)
        if (h.release)
            if (auto f = h.release()) waits.emplace_back(h.name, std::move(*f));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto& [name, f] : waits) {
        if (f.wait_until(deadline) != std::future_status::ready)
            return std::unexpected(
                error::message_error("等待 " + name + " 工作线程释放缓存的应用状态超时")
                    .in_english("timed out waiting for " + name + " worker to release cached app state"));
        try {
            f.get();
        } catch (const std::future_error&) {
            // The worker dropped the acknowledgement: it holds nothing any more.
        }
    }
    return {};
}

} // namespace brindle::cli::tui::work::workers
