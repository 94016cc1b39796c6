/*
 * Builds the snapshot of window state that a turn works from, and answers questions from that
 * snapshot afterwards. turn_context_of does all the reading of the state in one pass; the
 * TurnContext methods then use only the copied fields, plus the file system for the two folder
 * lookups. The conversation id has to be settled early, since the agent records and the hand-over
 * messages are both looked up by it.
 */
#include "pavo_runtime/core/turn_context.h"

#include <utility>

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_state/choices.h"
#include "pavo_state/refs.h"
#include "pavo_version/pavo_version.h"

namespace pavo_runtime::core {

using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::StateRef;

namespace {

// The user's skill selection as the prompt's skills read it, sharing nothing
// with the state: a list's elements as shown; another value as shown when it
// is set, else nothing.
std::vector<std::string> selection_of(const StateRef& state) {
    constexpr auto field = &AccountState::selected_skills;
    // The stored kind decides the reading, so a single id kept as plain text comes out as a list
    // of one.
    if (state.stored_kind(field) == Value::Type::List) return state.shown_texts(field);
    if (state.flag(field)) return {state.text(field)};
    return {};
}

} // namespace

pavo_state::AgentSessionRef TurnContext::session_record(std::string_view agent_id) const {
    const auto entry = agent_sessions.find(agent_id);
    // An entry marked not_a_record is treated like a missing one, so the caller gets an empty
    // record to work with in both cases.
    if (!entry || entry->record->kept.not_a_record) return pavo_state::AgentSessionRef::make();
    return pavo_state::AgentSessionRef::own(*entry->record);
}

HandoffPrompt TurnContext::handoff_prompt(std::string_view payload, std::string_view after_message_id) const {
    // Narrows the candidates gathered when the context was made, so messages added to the
    // conversation since then do not appear.
    return handoff_prompt_of(delta_of_candidates(handoff, after_message_id), payload);
}

std::filesystem::path TurnContext::workspace_folder() const {
    // Without a folder of the user's the agent works in the program's own
    // folder; a chosen folder that is missing is made, and one that cannot be
    // made falls back to the program's folder.
    const std::filesystem::path program = pavo_version::app_root();
    if (workspace.empty()) return program;
    const std::filesystem::path candidate(workspace);
    std::error_code ec;
    std::filesystem::create_directories(candidate, ec);
    // Both tests are needed to be sure of a usable folder: the first catches a failed creation,
    // the second a path that is not a directory.
    if (ec || !std::filesystem::is_directory(candidate, ec)) return program;
    return candidate;
}

std::filesystem::path TurnContext::workspace_path() const {
    std::error_code ec;
    // The error-code overloads keep a failing lookup from throwing; if the current folder cannot
    // be read, `current` is an empty path.
    const std::filesystem::path current = std::filesystem::current_path(ec);
    if (!workspace.empty() && std::filesystem::is_directory(workspace, ec)) return workspace;
    return current;
}

TurnContextPtr turn_context_of(ConversationApp& app, std::string_view conversation_id,
                               const pavo_state::MessageRef& running) {
    return turn_context_of(app, conversation_id, running_message_of(running, conversation_id));
}

TurnContextPtr turn_context_of(ConversationApp& app, std::string_view conversation_id, const RunningMessage& running) {
    auto context = std::make_shared<TurnContext>();
    const StateRef state(app.app_state());
    context->active_session_id = app.served_conversation_id();
    // An empty id means the conversation the app serves, so active_session_id has to be filled in
    // before this line.
    context->conversation_id = conversation_id.empty() ? context->active_session_id : std::string(conversation_id);
    context->model = pavo_model_catalog::normalize_model(state.text(&AccountState::active_model));
    context->access_mode = state.text(&AccountState::access_mode);
    context->workspace = std::string(pavo_base::strip(state.text(&AccountState::workspace_path)));
    context->requested_reasoning = pavo_state::chosen_reasoning_level(state);
    context->selected_skills = selection_of(state);
    context->language_settings = explicit_language_settings(state);
    // With no entry for this conversation, agent_sessions stays empty and session_record hands out
    // new records.
    if (const auto mine = state.map(&AccountState::agent_sessions).find(context->conversation_id))
        context->agent_sessions = pavo_state::copy_apart(mine.keyed());
    context->message_id = running.message_id;
    pavo_state::ConversationRef session =
        state.rows(&AccountState::sessions).find(&pavo_state::Conversation::id, context->conversation_id);
    // When no stored conversation has the id, the hand-over messages come from the active session,
    // while conversation_id keeps the id that was asked for.
    if (!session) session = active_session(app);
    // Needs message_id set above, which tells the scan which message is the running answer.
    context->handoff = handoff_candidates(session, context->message_id);
    return context;
}

} // namespace pavo_runtime::core
