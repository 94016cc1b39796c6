// Whether an update of an installed optional agent waits on the mirrors: one
// record per installed agent in a cache that stays fresh for 900 s and is
// refreshed whole by at most one background worker. A check only reads the
// manifests and the mirrors; it changes nothing and never raises (a failed
// mirror step becomes the record's error).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "pavo_jobs/executor.h"

namespace pavo_runtime::installs::agents {

struct AgentUpdateInfo {
    std::string agent_id;
    std::string installed_version;
    std::string latest_version;
    bool available = false;
    bool checking = false;
    std::string error;
    bool operator==(const AgentUpdateInfo&) const = default;
};

// One agent checked now (blocking; the worker's step). A stop on `stop` ends
// its request at once; the record then carries the stop's error.
AgentUpdateInfo check_agent_update(const std::string& agent_id, const std::stop_token& stop = {});

// Owns its worker: a checker is destroyed only after its running check (and
// the check's callback) has ended; stop() ends a running check's request at
// once instead.
class AgentUpdateChecker {
public:
    explicit AgentUpdateChecker(int ttl_seconds = 900) : ttl_seconds_(ttl_seconds) {}
    ~AgentUpdateChecker();
    AgentUpdateChecker(const AgentUpdateChecker&) = delete;
    AgentUpdateChecker& operator=(const AgentUpdateChecker&) = delete;

    AgentUpdateInfo get(const std::string& agent_id) const;
    bool is_checking() const;
    // Starts a background check unless one runs, or the cache is fresh and
    // `force` is false; true when it started one. `callback` runs on the worker.
    bool check_async(std::function<void()> callback = {}, bool force = false);
    // Forgets one record (all when `agent_id` is empty) and makes the cache stale.
    void invalidate(const std::string& agent_id = "");
    // Ends a running check (its request is given up, the cache stays as it
    // was, its callback does not run) and waits for its worker. A later
    // check_async starts afresh. The window calls it as it closes: no check
    // is left talking to a mirror while the program ends.
    void stop();

private:
    void worker(const std::function<void()>& callback, const std::stop_token& stop);

    const int ttl_seconds_;
    mutable std::mutex lock_;
    std::map<std::string, AgentUpdateInfo> cache_;
    double checked_at_ = 0.0;
    bool checking_ = false;
    std::mutex worker_lock_; // worker_ and stop_ (never held while lock_ is)
    std::stop_source stop_;  // of the running check
    pavo_jobs::Thread worker_;
};

// The program's one checker.
AgentUpdateChecker& update_checker();

} // namespace pavo_runtime::installs::agents
