/*
 * Serves one conversation in place of the window while reading and changing only the window's
 * state. A host looks its conversation up in that state by id at each call, keeps its own folder,
 * runtime state and turn flags, and passes view events on only while its id is the active one. The
 * turn flags and handles sit behind one mutex, and a counter of stops lets a caller drop an old
 * stop without losing a newer one. A second mutex guards the agent manager and the future of the
 * previous host, and it is released before any call to the window or any wait.
 */
#include "pavo_runtime/core/conversation_host.h"

#include <openssl/sha.h>

#include "pavo_base/errors.h"
#include "pavo_base/small_digest.h"
#include "pavo_data/data_paths.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_runtime_error.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::StateRef;

namespace {

// Returns its argument so the check can run inside the constructor's initialiser list, before a
// folder path or runtime state is made.
ConversationApp& with_sessions(ConversationApp& window) {
    if (!StateRef(window.app_state()).has(&AccountState::sessions))
        throw pavo_base::NotFoundError(std::string(pavo_state::key_of(&AccountState::sessions)));
    return window;
}

} // namespace

std::string ConversationApp::served_conversation_id() {
    return StateRef(app_state()).text(&AccountState::active_session_id);
}

std::string active_model(ConversationApp& app) {
    return pavo_model_catalog::normalize_model(StateRef(app.app_state()).text(&AccountState::active_model));
}

// The local pointer ends with this call, so the reference is good only as long as the app itself
// keeps the state alive. A host does so for its whole life.
ConversationRuntimeState& runtime_state_of(const ConversationApp& app) {
    const RuntimeStatePtr state = app.conversation_runtime_state();
    if (!state) throw AgentRuntimeError("the conversation has no runtime state");
    return *state;
}

void TurnMembers::begin_turn(Running running) {
    std::lock_guard lock(mutex_);
    // Cleared before the running flag is raised: a lock-free reader that sees this request running
    // and then reads the stop flag does not meet a stop from before the turn. The counter is left
    // alone, so marks taken earlier still compare correctly.
    stop_requested_ = false;
    request_running_ = true;
    running_ = std::move(running);
}
void TurnMembers::end_turn(const std::string& conversation_id) {
    std::lock_guard lock(mutex_);
    request_running_ = false;
    if (running_.conversation_id == conversation_id) running_ = {};
}
void TurnMembers::set_request_running(bool running) {
    std::lock_guard lock(mutex_);
    request_running_ = running;
}
void TurnMembers::reset() {
    std::lock_guard lock(mutex_);
    stop_requested_ = false;
    request_running_ = false;
    process_ = nullptr;
}
void TurnMembers::request_stop() {
    std::lock_guard lock(mutex_);
    // Counts even when a stop is already pending, since the flag alone could not show that a
    // second one came.
    ++stops_asked_;
    stop_requested_ = true;
}
std::uint64_t TurnMembers::stop_mark() const {
    std::lock_guard lock(mutex_);
    return stops_asked_;
}
void TurnMembers::forget_stop(std::uint64_t mark) {
    std::lock_guard lock(mutex_);
    // With a mark of 3, a further stop raises the counter to 4, so forgetting mark 3 leaves the
    // flag set.
    if (stops_asked_ == mark) stop_requested_ = false;
}
// The caller gets its own share, so the client outlives a replacement made by another thread
// meanwhile.
std::shared_ptr<codex::app_server::CodexAppServerClient> TurnMembers::current_app_server() const {
    std::lock_guard lock(mutex_);
    return app_server_;
}
void TurnMembers::set_current_app_server(std::shared_ptr<codex::app_server::CodexAppServerClient> client) {
    std::lock_guard lock(mutex_);
    app_server_ = std::move(client);
}
std::shared_ptr<OwnedProcess> TurnMembers::current_process() const {
    std::lock_guard lock(mutex_);
    return process_;
}
void TurnMembers::set_current_process(std::shared_ptr<OwnedProcess> process) {
    std::lock_guard lock(mutex_);
    process_ = std::move(process);
}
TurnMembers::Running TurnMembers::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}
std::optional<CodexPlainResult> TurnMembers::last_codex_parsed() const {
    std::lock_guard lock(mutex_);
    return last_codex_parsed_;
}
void TurnMembers::set_last_codex_parsed(std::optional<CodexPlainResult> parsed) {
    std::lock_guard lock(mutex_);
    last_codex_parsed_ = std::move(parsed);
}
std::shared_ptr<codex_route::RoutePreparation> TurnMembers::route_preparation() const {
    std::lock_guard lock(mutex_);
    return route_preparation_;
}
void TurnMembers::set_route_preparation(std::shared_ptr<codex_route::RoutePreparation> preparation) {
    std::lock_guard lock(mutex_);
    route_preparation_ = std::move(preparation);
}

std::filesystem::path conversation_folder(const std::filesystem::path& runtimes, std::string_view conversation_id) {
    // Hashing gives a fixed-length name of hex digits whatever characters the id holds. Changing
    // the hash or the length would point existing conversations at other folders.
    return runtimes / "conversations" / pavo_base::small_sha256_hex(conversation_id).substr(0, 24);
}

ConversationHost::ConversationHost(ConversationApp& window, std::string conversation_id)
    : owner_(with_sessions(window)), conversation_id_(std::move(conversation_id)),
      root_(conversation_folder(pavo_data::PavoDataPaths::defaults().runtimes, conversation_id_)),
      runtime_state_(make_state(root_)) {}

ConversationRef ConversationHost::session() {
    for (const ConversationRef conversation : StateRef(owner_.app_state()).rows(&AccountState::sessions))
        if (conversation.text(&Conversation::id) == conversation_id_) return conversation;
    throw pavo_base::NotFoundError(conversation_id_);
}

std::shared_ptr<AgentRuntimeManager> ConversationHost::agent_runtime() {
    {
        std::lock_guard lock(runtime_mutex_);
        // The flag, not the pointer, decides: a manager set to null is returned as null and does
        // not fall back to the window's.
        if (agent_runtime_set_) return agent_runtime_;
    }
    return owner_.agent_runtime();
}

void ConversationHost::set_agent_runtime(std::shared_ptr<AgentRuntimeManager> manager) {
    std::lock_guard lock(runtime_mutex_);
    agent_runtime_ = std::move(manager);
    agent_runtime_set_ = true;
}

void ConversationHost::follow(std::shared_future<void> predecessor_stopped) {
    std::lock_guard lock(runtime_mutex_);
    predecessor_stopped_ = std::move(predecessor_stopped);
}

void ConversationHost::wait_for_predecessor() const {
    std::shared_future<void> stopped;
    {
        std::lock_guard lock(runtime_mutex_);
        // Copied so the wait runs without the lock; otherwise follow() and agent_runtime() would
        // block until the previous host had stopped.
        stopped = predecessor_stopped_;
    }
    // A default-made future has no state and must not be waited on. wait() also leaves an
    // exception stored in the future unthrown, where get() would raise it.
    if (stopped.valid()) stopped.wait();
}

bool ConversationHost::visible() const {
    const StateRef state(owner_.app_state());
    // No active conversation: nothing is drawn.
    if (state.stored_kind(&AccountState::active_session_id) == Value::Type::Null) return false;
    return state.text(&AccountState::active_session_id) == conversation_id_;
}

// Visibility is checked anew for each event, and a dropped event is not kept for later. The check
// reads the application state, so these calls belong on the window thread.
void ConversationHost::VisibleView::message_added(const pavo_state::MessageRef& message) {
    if (host_.visible()) host_.owner_.view().message_added(message);
}
void ConversationHost::VisibleView::message_changed(const pavo_state::MessageRef& message, MessageChange change) {
    if (host_.visible()) host_.owner_.view().message_changed(message, change);
}
void ConversationHost::VisibleView::turn_state_changed(const TurnState& state) {
    if (host_.visible()) host_.owner_.view().turn_state_changed(state);
}

} // namespace pavo_runtime::core
