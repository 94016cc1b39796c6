/*
 * Builds the sets of runtime values and keeps track of those still in use. make_state derives
 * paths and address from a folder and a probed port, then records the new set as a weak reference
 * in a registry behind its own mutex. live_states turns those references back into owning
 * pointers, behind the process-wide set, which is never in the registry.
 */
#include "pavo_runtime/core/conversation_state.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace pavo_runtime::core {

namespace {

RuntimeValues values_for_root(const std::filesystem::path& root, int port) {
    RuntimeValues v;
    v.CODEX_HOME = root / "codex-home";
    v.CODEX_CONFIG = v.CODEX_HOME / "config.toml";
    v.CODEX_AUTH = v.CODEX_HOME / "auth.json";
    v.CODEX_CATALOG = v.CODEX_HOME / "brindle-model-catalog.json";
    v.BRINDLE_CONFIG_DIR = root / "brindle";
    v.BRINDLE_LOCAL_BASE = loopback_base(port);
    v.BRINDLE_PORT = port;
    return v;
}

// The sets made by make_state, held weakly: a conversation that is gone
// leaves its entry to the next pruning.
struct MadeStates {
    std::mutex mutex;
    std::vector<std::weak_ptr<ConversationRuntimeState>> made;
};
MadeStates& made_states() {
    static MadeStates states;
    return states;
}

} // namespace

std::string loopback_base(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

ConversationRuntimeState::ConversationRuntimeState(RuntimeValues values, std::filesystem::path root)
    : values_(std::move(values)), root_(std::move(root)) {}

RuntimeValues ConversationRuntimeState::values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

RuntimeStatePtr process_wide_state() {
    static const RuntimeStatePtr process_wide = [] {
        RuntimeValues v;
        v.BRINDLE_LOCAL_BASE = loopback_base(DEFAULT_BRINDLE_PORT);
        v.BRINDLE_PORT = DEFAULT_BRINDLE_PORT;
        return std::make_shared<ConversationRuntimeState>(std::move(v));
    }();
    return process_wide;
}

RuntimeStatePtr make_state(const std::filesystem::path& root) {
    // Built before the registry lock is taken: a throw while finding a port leaves the registry as
    // it was.
    auto state = std::make_shared<ConversationRuntimeState>(values_for_root(root, free_loopback_port()), root);
    MadeStates& states = made_states();
    std::lock_guard lock(states.mutex);
    // Expired entries are dropped only here, so readers of the list must expect some.
    std::erase_if(states.made, [](const auto& weak) { return weak.expired(); });
    states.made.push_back(state);
    return state;
}

std::vector<RuntimeStatePtr> live_states() {
    std::vector<RuntimeStatePtr> live{process_wide_state()};
    MadeStates& states = made_states();
    std::lock_guard lock(states.mutex);
    // lock() gives null for a set whose last owner is gone. The pointers returned keep their sets
    // alive while the caller holds them.
    for (const auto& weak : states.made)
        if (RuntimeStatePtr state = weak.lock()) live.push_back(std::move(state));
    return live;
}

bool is_window_state(const ConversationRuntimeState& state) {
    // Compares identity, not values: a set with equal values is still not the window's.
    return &state == process_wide_state().get();
}

} // namespace pavo_runtime::core
