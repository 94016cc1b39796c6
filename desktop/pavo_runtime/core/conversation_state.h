// Per-conversation runtime state; inherited by route-preparation threads.
//
// The Codex runtime keeps twelve working values per conversation (agent home and
// its files, the Brindle configuration folder, the loopback route and some route
// and key bookkeeping). The window's own conversation uses one process-wide set;
// every conversation served in the background through a conversation host has a
// set of its own. Which set is in force is decided per thread:
//
//   current()        the set bound on this thread, or nullptr
//   state()          that set, else the process-wide set
//   ConversationScope  binds a set (or nothing) for the duration of a call
//   context_target() wraps a worker's target so the worker runs with the binding
//                    that was in force when it was wrapped
//   start_worker()   a dedicated thread (pavo_jobs) whose target is wrapped that way
//
// The sets are shared by the threads serving one conversation, so their values
// live behind a small mutex: read a consistent copy with values(), change them
// with update().
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "pavo_base/loopback.h"
#include "pavo_jobs/executor.h"

namespace pavo_runtime {

// The conversation's running Brindle proxy child; the Brindle bridge defines it.
class BrindleProcess;

// The twelve runtime values of one conversation. The names are those the Codex
// runtime uses for its process-wide values (the leading underscore of the
// bookkeeping names is dropped: such names are reserved in C++).
struct RuntimeValues {
    std::filesystem::path CODEX_HOME;
    std::filesystem::path CODEX_CONFIG;
    std::filesystem::path CODEX_AUTH;
    std::filesystem::path CODEX_CATALOG;
    std::filesystem::path BRINDLE_CONFIG_DIR;
    std::string BRINDLE_LOCAL_BASE;
    int BRINDLE_PORT = 0;
    std::string ACTIVE_ROUTE_SIGNATURE;
    std::string ACTIVE_CODEX_API_KEY;
    std::shared_ptr<BrindleProcess> BRINDLE_PROCESS;
    std::string LAST_API_KEY_ERROR;
    std::string LAST_API_KEY_SOURCE;

    friend bool operator==(const RuntimeValues&, const RuntimeValues&) = default;
};

// Loopback port and base address of the window conversation's Brindle route.
inline constexpr int DEFAULT_BRINDLE_PORT = 15721;
// A free IPv4 loopback port chosen by the system, not reserved (pavo_base).
using pavo_base::free_loopback_port;
// "http://127.0.0.1:" followed by the port in decimal.
std::string loopback_base(int port);

class ConversationRuntimeState {
public:
    // `root` is the conversation folder the paths were derived from (empty for
    // the process-wide set).
    explicit ConversationRuntimeState(RuntimeValues values, std::filesystem::path root = {});
    ConversationRuntimeState(const ConversationRuntimeState&) = delete;
    ConversationRuntimeState& operator=(const ConversationRuntimeState&) = delete;

    // A consistent copy of all twelve values.
    RuntimeValues values() const;

    // Runs fn(RuntimeValues&) under the set's mutex and returns its result.
    template <class F>
    decltype(auto) update(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(values_);
    }

    const std::filesystem::path& root() const { return root_; }

private:
    mutable std::mutex mutex_;
    RuntimeValues values_;
    const std::filesystem::path root_;
};

using RuntimeStatePtr = std::shared_ptr<ConversationRuntimeState>;

// The set bound on the calling thread, or nullptr.
RuntimeStatePtr current();

// The set bound on the calling thread, else the process-wide set. Never null.
RuntimeStatePtr state();

// The process-wide set: the runtime state of the window's own conversation. It
// starts with the loopback route on DEFAULT_BRINDLE_PORT and empty paths; the
// Codex runtime fills in the paths once, at its start.
RuntimeStatePtr process_wide_state();

// A fresh set for the conversation folder `root`: paths below root, a free
// loopback port chosen by the system (not reserved), empty bookkeeping. Creates
// nothing on disk. Throws std::system_error when no loopback socket can be bound.
RuntimeStatePtr make_state(const std::filesystem::path& root);

// Binds `value` (possibly nullptr, which hides an outer binding) on the calling
// thread for the scope's lifetime and restores the previous binding afterwards,
// on return and on exception alike. Scopes nest.
class ConversationScope {
public:
    explicit ConversationScope(RuntimeStatePtr value);
    ~ConversationScope();
    ConversationScope(const ConversationScope&) = delete;
    ConversationScope& operator=(const ConversationScope&) = delete;

private:
    RuntimeStatePtr previous_;
};

// A snapshot of the calling thread's execution context (every context variable
// of the desktop program: today the runtime-state binding).
class ContextSnapshot {
public:
    static std::shared_ptr<ContextSnapshot> capture();

    // Installs the snapshot on the calling thread for the run's lifetime; values
    // set during the run are kept in the snapshot, not on the thread. One run at a
    // time: a second concurrent run throws std::runtime_error.
    class Run {
    public:
        explicit Run(ContextSnapshot& snapshot);
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

    private:
        ContextSnapshot& snapshot_;
        RuntimeStatePtr previous_;
    };

private:
    RuntimeStatePtr current_;
    std::atomic<bool> running_{false};
};

// Wraps `fn` so that every call runs it inside the execution context that was in
// force when context_target was called.
template <class F>
auto context_target(F fn) {
    return [snapshot = ContextSnapshot::capture(), fn = std::move(fn)](auto&&... args) mutable -> decltype(auto) {
        ContextSnapshot::Run run(*snapshot);
        return fn(std::forward<decltype(args)>(args)...);
    };
}

// Starts a dedicated thread whose target runs with the calling thread's
// current binding. The handle joins it.
template <class F>
pavo_jobs::Thread start_worker(F&& fn) {
    return pavo_jobs::start_thread(context_target(std::decay_t<F>(std::forward<F>(fn))));
}
// Runs `fn` on the shared pool with the calling thread's current binding.
template <class F>
void run_in_context(F&& fn) {
    pavo_jobs::run(context_target(std::decay_t<F>(std::forward<F>(fn))));
}

} // namespace pavo_runtime
