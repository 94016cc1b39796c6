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
    return std::make_shared<ConversationRuntimeState>(values_for_root(root, free_loopback_port()), root);
}

bool is_window_state(const ConversationRuntimeState& state) {
    return &state == process_wide_state().get();
}

} // namespace pavo_runtime::core
