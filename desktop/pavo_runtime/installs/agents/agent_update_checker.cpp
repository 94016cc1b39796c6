/*
 * Compares installed optional agents with their newest releases and keeps the results in a cache
 * that callers can read from other threads. check_async claims the checking flag and starts a
 * worker, which builds a complete new map with check_agent_update and then swaps it in. lock_
 * guards the cache, its time and the flag, while worker_lock_ guards the thread and its stop
 * source. The two locks are taken one after the other and never nested, and the worker's own steps
 * take only lock_, so a join under worker_lock_ does not block them.
 */
#include "pavo_runtime/installs/agents/agent_update_checker.h"

#include <chrono>

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/hermes/hermes_release.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/opencode_install.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::installs::agents {

namespace {
// Steady clock, so a change of the system time cannot make the cache look older or younger.
double monotonic_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

AgentUpdateInfo check_agent_update(const std::string& agent_id, const std::stop_token& stop) {
    const auto manifest = read_installed_manifest(agent_id);
    if (!manifest) return {agent_id};
    const std::string installed(pavo_base::strip(member_text(*manifest, "version")));
    if (agent_id != "opencode" && agent_id != "hermes") return {agent_id, installed};
    try {
        if (agent_id == "hermes") {
            // Any difference counts: a mirror that went back is an update too.
            const auto [latest, latest_commit] = hermes::resolve_hermes_mirror_release(stop);
            std::string mirror(pavo_base::strip(member_text(*manifest, "mirror_version")));
            // A manifest that records no mirror version is compared by its installed version
            // instead.
            if (mirror.empty()) mirror = installed;
            const std::string commit(pavo_base::strip(member_text(*manifest, "mirror_commit")));
            // Version and commit both count: with equal versions but another commit on the mirror,
            // available is still true.
            return {agent_id, installed, latest, mirror != latest || commit != latest_commit, false, ""};
        }
        const std::string latest = resolve_opencode_release(stop).version;
        return {agent_id, installed, latest, is_newer_version(installed, latest), false, ""};
    } catch (const std::exception& e) {
        return {agent_id, installed, "", false, false, e.what()};
    }
}

// Returns a copy, so the caller's record survives the next swap of the map. An agent without a
// record gets one with only its id, and no error.
AgentUpdateInfo AgentUpdateChecker::get(const std::string& agent_id) const {
    std::lock_guard lock(lock_);
    auto it = cache_.find(agent_id);
    return it != cache_.end() ? it->second : AgentUpdateInfo{agent_id};
}

bool AgentUpdateChecker::is_checking() const {
    std::lock_guard lock(lock_);
    return checking_;
}

// Joins without asking for a stop. The join is needed because the worker's lambda holds `this`.
AgentUpdateChecker::~AgentUpdateChecker() {
    std::lock_guard hold(worker_lock_);
    if (worker_.joinable()) worker_.join();
}

void AgentUpdateChecker::stop() {
    std::lock_guard hold(worker_lock_);
    // Asked for before the join, which would otherwise wait until the check ended by itself.
    stop_.request_stop();
    if (worker_.joinable()) worker_.join();
}

bool AgentUpdateChecker::check_async(std::function<void()> callback, bool force) {
    {
        std::lock_guard lock(lock_);
        // An empty cache is never fresh. With 900 s and a check stored at 1000, a call at 1899 is
        // refused and one at 1900 starts a new check.
        const bool fresh = !cache_.empty() && (monotonic_now() - checked_at_) < ttl_seconds_;
        if (checking_ || (fresh && !force)) return false;
        // Set under the same lock as the test, so two callers cannot both start a worker. Every
        // way out from here on has to clear it, or later checks would be refused, forced ones too.
        checking_ = true;
    }
    try {
        std::lock_guard hold(worker_lock_);
        // The check before has stored its records; only its callback may still run.
        if (worker_.joinable()) worker_.join();
        // A stop request cannot be withdrawn, so each check gets a source of its own.
        stop_ = std::stop_source();
        worker_ = pavo_jobs::start_thread(
            [this, callback = std::move(callback), stop = stop_.get_token()] { worker(callback, stop); });
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "no check is running; the next one tries again");
        std::lock_guard lock(lock_);
        checking_ = false;
        return false;
    }
    return true;
}

void AgentUpdateChecker::worker(const std::function<void()>& callback, const std::stop_token& stop) {
    std::map<std::string, AgentUpdateInfo> fresh;
    try {
        for (const std::string& id : installed_optional_agents()) fresh[id] = check_agent_update(id, stop);
    } catch (...) {
        // Unexpected: the cache stays as it was, the checker idle again.
        pavo_base::drop_error(std::current_exception(), "the records of the last check stand");
        std::lock_guard lock(lock_);
        checking_ = false;
        return;
    }
    // A stopped request comes back as a record with an error, not as an exception, so the loop
    // ends normally and the stop has to be looked for here.
    if (stop.stop_requested()) {
        // Given up half-way: its records say nothing about the mirrors.
        std::lock_guard lock(lock_);
        checking_ = false;
        return;
    }
    {
        std::lock_guard lock(lock_);
        // Replaced whole, so an agent that is no longer installed loses its record.
        cache_ = std::move(fresh);
        checked_at_ = monotonic_now();
        checking_ = false;
    }
    // Runs with lock_ released and the new records stored, so it may call get() or is_checking().
    if (callback) callback();
}

void AgentUpdateChecker::invalidate(const std::string& agent_id) {
    std::lock_guard lock(lock_);
    if (!agent_id.empty()) cache_.erase(agent_id);
    else cache_.clear();
    checked_at_ = 0.0;
}

AgentUpdateChecker& update_checker() {
    // Lives as long as the process; the window stops a running check as it
    // closes (AgentUpdateChecker::stop), so none is left at exit.
    static auto* checker = new AgentUpdateChecker();
    return *checker;
}

} // namespace pavo_runtime::installs::agents
