// The direct client's lane: its jobs, its pool of idle connections, its TLS
// context and the TLS sessions all lanes share (direct_lane.h).
#include "proxy/direct_client/direct_lane.h"

#include <utility>

namespace brindle::proxy::direct_client {

using wire::transfer_failure_text;
using wire::TransferCallbacks;
using wire::TransferEnd;
using wire::TransferFailure;
using wire::TransferRequest;

TlsSessions::~TlsSessions() {
    for (auto& [k, s] : sessions) SSL_SESSION_free(s);
}

SSL_SESSION* TlsSessions::find(const std::string& origin) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(origin);
    if (it == sessions.end() || SSL_SESSION_up_ref(it->second) != 1) return nullptr;
    return it->second;
}

void TlsSessions::keep(const std::string& origin, SSL_SESSION* s) {
    std::lock_guard lock(mutex);
    auto& slot = sessions[origin];
    if (slot) SSL_SESSION_free(slot);
    slot = s;
}

std::shared_ptr<TlsSessions> make_tls_sessions() {
    return std::make_shared<TlsSessions>();
}

namespace direct {

void Lane::start(std::shared_ptr<const DirectUrl> url, TransferRequest&& request, TransferCallbacks&& callbacks) {
    if (stopped_) {
        // Never inside the caller's start: its own state may not be set yet.
        if (callbacks.on_done)
            end_later(ioc_, std::move(callbacks.on_done),
                      TransferEnd{TransferFailure::Stopped, "the proxy is stopping"});
        return;
    }
    auto job =
        std::make_shared<Job>(shared_from_this(), ioc_, std::move(url), std::move(request), std::move(callbacks));
    enlist(*job);
    job->run();
}

void Lane::enlist(Job& job) {
    job.slot = active_.size();
    active_.push_back(&job);
}

void Lane::forget(Job& job) {
    if (job.slot == Job::kUnlisted) return;
    Job* last = active_.back();
    active_[job.slot] = last;
    last->slot = job.slot;
    active_.pop_back();
    job.slot = Job::kUnlisted;
}

bool Lane::watch_total(Job& job, std::chrono::milliseconds budget) {
    std::size_t list = kTotalLists;
    for (std::size_t i = 0; i < kTotalLists; ++i) {
        if (totals_[i].budget == budget && totals_[i].first) {
            list = i;
            break;
        }
        if (!totals_[i].first && list == kTotalLists) list = i;
    }
    if (list == kTotalLists) return false;
    TotalList& l = totals_[list];
    l.budget = budget;
    job.total_list = list;
    job.total_prev = l.last;
    job.total_next = nullptr;
    (l.last ? l.last->total_next : l.first) = &job;
    l.last = &job;
    if (job.total_due < totals_at_) arm_totals(job.total_due);
    return true;
}

void Lane::unwatch_total(Job& job) {
    if (job.total_list == Job::kUnlisted) return;
    TotalList& l = totals_[job.total_list];
    (job.total_prev ? job.total_prev->total_next : l.first) = job.total_next;
    (job.total_next ? job.total_next->total_prev : l.last) = job.total_prev;
    job.total_list = Job::kUnlisted;
    job.total_prev = job.total_next = nullptr;
    // The timer is left as it is: when it fires it waits on for the next one due.
}

void Lane::arm_totals(Clock::time_point at) {
    totals_at_ = at;
    totals_timer_.expires_at(at);
    totals_timer_.async_wait([weak = weak_from_this()](error_code ec) {
        auto self = weak.lock();
        if (ec || !self) return;
        self->totals_at_ = Clock::time_point::max();
        self->totals_due();
    });
}

// Ends the jobs whose total budget ran out, then waits for the next one due.
void Lane::totals_due() {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (TotalList& l : totals_) {
        while (l.first && l.first->total_due <= now) {
            Job& job = *l.first;
            // Listed jobs are alive (a job leaves its list at the latest in its destructor).
            auto keep = job.shared_from_this();
            unwatch_total(job);
            job.total_expired();
        }
        if (l.first) next = std::min(next, l.first->total_due);
    }
    if (next != Clock::time_point::max() && next < totals_at_) arm_totals(next);
}

void Lane::stop_all() {
    stopped_ = true;
    std::vector<std::shared_ptr<Job>> running;
    running.reserve(active_.size());
    // Listed jobs are alive (a job leaves the list at the latest in its destructor).
    for (Job* j : active_) running.push_back(j->shared_from_this());
    for (auto& j : running) j->fail(TransferFailure::Stopped, transfer_failure_text(CURLE_ABORTED_BY_CALLBACK));
    close_idle();
}

void Lane::close_idle() {
    for (auto& [origin, conns] : idle_)
        for (auto& c : conns) {
            IdleBudget::give_back(*c->idle_count);
            c->resting = false;
            c->close();
        }
    idle_.clear();
}

std::shared_ptr<Conn> Lane::take_idle(const std::string& origin) {
    auto it = idle_.find(origin);
    if (it == idle_.end() || it->second.empty()) return nullptr;
    auto c = std::move(it->second.back());
    it->second.pop_back();
    IdleBudget::give_back(*c->idle_count);
    ++c->epoch;
    c->resting = false;
    error_code ignored;
    c->sock.cancel(ignored); // ends the idle watch
    return c;
}

void Lane::rest(std::shared_ptr<Conn> c) {
    if (!c->idle_count) c->idle_count = &budget_->count(c->origin);
    if (stopped_ || !budget_->take(*c->idle_count)) return c->close();
    ++c->epoch;
    c->resting = true;
    c->rested_at = Clock::now();
    if (!c->settling) settle_idle(c);
    idle_[c->origin].push_back(std::move(c));
}

void Lane::settle_idle(const std::shared_ptr<Conn>& c) {
    c->settling = true;
    c->settle.expires_at(c->rested_at + kIdleSettle);
    c->settle.async_wait([weak = weak_from_this(), wc = std::weak_ptr<Conn>(c)](error_code ec) {
        auto conn = wc.lock();
        if (!conn) return;
        conn->settling = false;
        auto self = weak.lock();
        // In use again (or closed): its next rest sets the timer.
        if (ec || !self || !conn->resting || !conn->sock.is_open()) return;
        if (Clock::now() >= conn->rested_at + kIdleSettle) return self->watch_idle(conn);
        self->settle_idle(conn);
    });
}

void Lane::watch_idle(const std::shared_ptr<Conn>& c) {
    c->sock.async_receive(
        asio::buffer(&c->peeked, 1), Socket::message_peek,
        [weak = weak_from_this(), wc = std::weak_ptr<Conn>(c), epoch = c->epoch](error_code ec, std::size_t) {
            auto conn = wc.lock();
            auto self = weak.lock();
            // Anything but the watch's own end (taken from the pool, or the
            // lane closing): the upstream closed, failed or spoke unasked.
            if (ec == asio::error::operation_aborted || !conn || !self || conn->epoch != epoch) return;
            self->drop_idle(conn);
        });
}

void Lane::drop_idle(const std::shared_ptr<Conn>& c) {
    auto it = idle_.find(c->origin);
    if (it == idle_.end()) return;
    auto& list = it->second;
    auto pos = std::find(list.begin(), list.end(), c);
    if (pos == list.end()) return;
    list.erase(pos);
    IdleBudget::give_back(*c->idle_count);
    c->resting = false;
    c->close();
}

ssl::context& Lane::tls_context() {
    if (!tls_ctx_) {
        tls_ctx_ = std::make_unique<ssl::context>(ssl::context::tls_client);
        SSL_CTX* ctx = tls_ctx_->native_handle();
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // The system's roots, or those SSL_CERT_FILE / SSL_CERT_DIR name (a company or test CA).
        error_code ignored;
        tls_ctx_->set_default_verify_paths(ignored);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    }
    return *tls_ctx_;
}

} // namespace direct

std::shared_ptr<DirectLane> DirectLane::make(boost::asio::io_context& ioc, std::shared_ptr<IdleBudget> budget,
                                             std::shared_ptr<TlsSessions> sessions, CurlFallback fallback) {
    return std::make_shared<direct::Lane>(ioc, std::move(budget), std::move(sessions), std::move(fallback));
}

} // namespace brindle::proxy::direct_client
