/*
 * Turns one typed edit into writes on the application state: apply_window_edit picks the writer by
 * the edit's type, and the writer looks its target up afresh through the state, by ids where the
 * edit carries them. A target that has gone, such as a deleted conversation or an answer no longer
 * held, makes the writer return without a change. Writers that save do so as their last step,
 * after the writes. Edits to a running answer are left unsaved here. Apart from the log line, an
 * error thrown while writing or saving reaches the caller.
 */
#include "pavo_runtime/core/window_edit.h"

#include "pavo_base/errors.h"

#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_state/choices.h"
#include "pavo_runtime/core/overloaded.h"

namespace pavo_runtime::core {

using pavo_state::AccountState;
using pavo_state::StateRef;

namespace {

void write_turn_choice(ConversationApp& app, const TurnChoice& choice) {
    {
        // The stored model is normalised before the comparison but choice.model is not, so the
        // edit must carry a normalised name or it would never match. On a mismatch the function
        // returns before the save as well, leaving the state untouched.
        StateRef state(app.app_state());
        const bool unchanged =
            pavo_model_catalog::normalize_model(state.text(&AccountState::active_model)) == choice.model &&
            pavo_state::normalize_agent(state.text(&AccountState::active_agent)) == "codex";
        if (!unchanged) return;
        pavo_state::choose_agent(state, "codex");
        pavo_state::choose_model(state, choice.model);
    }
    persist_app_state(app);
}

void write_log_line(ConversationApp& app, const LogLine& line) {
    try {
        // The line is appended before the save, so when only the save throws, it stays in the
        // state in memory and a later save can still write it.
        append_runtime_log(app.app_state(), line.text, line.at);
        app.save_state();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "a log line never fails its caller; it is on standard output already");
    }
}

void write_session_change(ConversationApp& app, const AgentSessionChange& change) {
    {
        // The model handed to the edits is the one active when the edit is applied, which may
        // differ from the one active when the worker made it.
        const std::string model =
            pavo_model_catalog::normalize_model(StateRef(app.app_state()).text(&AccountState::active_model));
        pavo_state::AgentSessionRef record = session_record(app, change.conversation_id, change.agent_id);
        for (const SessionEdit& edit : change.edits) edit_session_record(record, edit, model);
    }
    if (change.save) persist_app_state(app);
}

void write_answered_by(ConversationApp& app, const AnsweredBy& answer) {
    pavo_state::ConversationRef session = StateRef(app.app_state())
                                              .rows(&AccountState::sessions)
                                              .find(&pavo_state::Conversation::id, answer.conversation_id);
    if (!session) return; // deleted while the turn ran
    // The answering agent is recorded even when the session or message id is empty; only the
    // cursor below needs both.
    session.set(&pavo_state::Conversation::context_last_successful_agent_id, answer.agent_id);
    if (!answer.session_id.empty() && !answer.message_id.empty()) {
        // Cursors are keyed by session id: an answer "m7" in session "s1" stores s1 -> m7, and a
        // later "m9" there replaces it, while cursors of other sessions stay.
        session_record(app, answer.conversation_id, answer.agent_id)
            .ensure_open(&pavo_state::AgentSession::shared_sync_cursors)
            .set(answer.session_id, answer.message_id);
    }
    persist_app_state(app);
}

// The running answer `message` names, when its conversation still holds it.
pavo_state::MessageRef running_answer(ConversationApp& app, const RunningMessage& message) {
    return message ? find_running_message(app, message) : pavo_state::MessageRef{};
}

void write_agent_noted(ConversationApp& app, const AgentNoted& note) {
    using pavo_state::Message;
    pavo_state::MessageRef m = running_answer(app, note.message);
    if (!m) return;
    const EffectiveReasoningConfig& config = note.reasoning;
    m.set(&Message::agent_name, note.agent_name);
    m.set(&Message::reasoning_diagnostic, config.diagnostic());
    m.set(&Message::requested_reasoning_level, config.requested_level);
    // Without an effective level the field is removed, so no level from an earlier note lingers.
    m.set_or_erase(&Message::effective_reasoning_level, config.effective_level);
    // The diagnostic's fields lie flat beside "type" in one event row. The row is appended, so a
    // second note for the same answer adds another row while the fields above are overwritten.
    pavo_base::Dict entry{{"type", "reasoning.resolved"}};
    for (const auto& [k, v] : pavo_state::to_tree(config.diagnostic())) entry.set(k, v);
    m.append_open(&Message::debug_events, std::move(entry));
}

void write_skills_mounted(ConversationApp& app, const SkillsMounted& note) {
    if (pavo_state::MessageRef m = running_answer(app, note.message))
        m.set(&pavo_state::Message::mounted_skill_names, note.names);
}

void write_handed_over(ConversationApp& app, const HandedOver& note) {
    if (pavo_state::MessageRef m = running_answer(app, note.message)) {
        m.set(&pavo_state::Message::native_session_id, note.native_session_id);
        m.set(&pavo_state::Message::handoff_message_count, note.message_count);
    }
}

void write_artifact_expected(ConversationApp& app, const ArtifactExpected& note) {
    if (pavo_state::MessageRef m = running_answer(app, note.message)) {
        m.set(&pavo_state::Message::expected_artifact_path, note.path);
        m.set(&pavo_state::Message::expected_artifact_format, note.format);
    }
}

} // namespace

void apply_window_edit(ConversationApp& app, const WindowEdit& edit) {
    // There is no catch-all handler, so a new alternative of WindowEdit does not compile until it
    // gets its own line here.
    std::visit(Overloaded{
                   [&](const TurnChoice& e) { write_turn_choice(app, e); },
                   [&](const AgentChosen& e) {
                       // Unlike a TurnChoice, this replaces the current agent without comparing it
                       // first.
                       pavo_state::choose_agent(StateRef(app.app_state()), e.agent_id);
                       persist_app_state(app);
                   },
                   [&](const ModelRestored& e) {
                       StateRef state(app.app_state());
                       pavo_state::choose_model(state, e.model);
                       // Set after choose_model, so the mode ends as "agent" whatever that call
                       // left in it.
                       state.set(&AccountState::active_mode, std::string("agent"));
                   },
                   [&](const StateSaved&) { persist_app_state(app); },
                   [&](const LogLine& e) { write_log_line(app, e); },
                   [&](const AgentSessionChange& e) { write_session_change(app, e); },
                   [&](const AnsweredBy& e) { write_answered_by(app, e); },
                   [&](const AgentNoted& e) { write_agent_noted(app, e); },
                   [&](const SkillsMounted& e) { write_skills_mounted(app, e); },
                   [&](const HandedOver& e) { write_handed_over(app, e); },
                   [&](const ArtifactExpected& e) { write_artifact_expected(app, e); },
               },
               edit);
}

} // namespace pavo_runtime::core
