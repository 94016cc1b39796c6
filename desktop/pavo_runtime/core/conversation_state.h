// Per-conversation runtime state, handed from where a turn or a start is set up.
//
// The Codex runtime keeps twelve working values per conversation (agent home and
// its files, the Brindle configuration folder, the loopback route and some route
// and key bookkeeping). The window's own conversation uses one program-wide set
// (process_wide_state); every conversation served in the background through a
// conversation host has a set of its own. No thread carries a set: a caller
// hands the set of the conversation it works for to what reads it (the Codex
// route, the bridge, the media server's settings), as a parameter or as the
// runtime state of the ConversationApp it serves.
//
// The sets are shared by the threads serving one conversation, so their values
// live behind a small mutex: read a consistent copy with values(), change them
// with update().
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/loopback.h"

namespace pavo_runtime::codex_route {
class BrindleProcess;
}

namespace pavo_runtime::core {

// The conversation's running Brindle proxy child; the Brindle bridge defines it.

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
    std::shared_ptr<codex_route::BrindleProcess> BRINDLE_PROCESS;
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

// The process-wide set: the runtime state of the window's own conversation. It
// starts with the loopback route on DEFAULT_BRINDLE_PORT and empty paths; the
// Codex runtime fills in the paths once, at its start.
RuntimeStatePtr process_wide_state();

// A fresh set for the conversation folder `root`: paths below root, a free
// loopback port chosen by the system (not reserved), empty bookkeeping. Creates
// nothing on disk. Throws std::system_error when no loopback socket can be bound.
RuntimeStatePtr make_state(const std::filesystem::path& root);

// Every set alive now: the process-wide one first, then each made by
// make_state that someone still holds, in the order they were made. For work
// that concerns every conversation's route at once (a new tool its
// configuration must name).
std::vector<RuntimeStatePtr> live_states();

// True for the window conversation's own set (process_wide_state).
bool is_window_state(const ConversationRuntimeState& state);

} // namespace pavo_runtime::core
