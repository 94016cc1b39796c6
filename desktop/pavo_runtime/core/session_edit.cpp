/*
 * Applies one change to an agent's session record, choosing the steps by the type the SessionEdit
 * holds. edit_session_record visits the variant and each branch writes straight into the record it
 * was handed, with the helpers above it doing the map work that several branches share. The
 * record's maps are optional, so a branch that adds entries opens its map first, while one that
 * erases only touches a map it finds.
 */
#include "pavo_runtime/core/session_edit.h"

#include "pavo_base/text.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/overloaded.h"

namespace pavo_runtime::core {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::AgentSession;
using pavo_state::AgentSessionRef;

namespace {

// The record's own map in `field`, made when missing or no map.
Dict* opened(AgentSessionRef& record, std::optional<Dict> AgentSession::*field) {
    // ensure_open runs first so that a missing map exists by the time open looks it up; callers
    // still test the pointer before they write.
    record.ensure_open(field);
    return record.open(field);
}

// Uses open without ensure_open, so forgetting an entry does not leave a new empty map behind in
// the record.
void erase_in(AgentSessionRef& record, std::optional<Dict> AgentSession::*field, const std::string& key) {
    if (Dict* map = record.open(field)) map->erase(key);
}

// The map by model is opened even when `remember` is false; then only the record's current session
// and model change, and what the model resumes next stays as it was.
void choose(AgentSessionRef& record, const std::string& model, const std::string& session_id, bool remember) {
    Dict* by_model = opened(record, &AgentSession::sessions_by_model);
    if (remember && by_model) by_model->set(model, session_id);
    record.set(&AgentSession::session_id, session_id);
    record.set(&AgentSession::model, model);
}

void append_history(AgentSessionRef& record, const session_edit::HistoryAppended& turn) {
    // Both limits count entries, and each turn adds two. With 200 stored, a turn makes 202, so the
    // loop copies indexes 42 to 201 and 160 entries, or 80 turns, remain.
    constexpr std::size_t kMost = 200, kKept = 160;
    Dict* sessions = opened(record, &AgentSession::native_history_by_session);
    if (!sessions) return;
    Value& stored = (*sessions)[turn.session_id];
    // Anything other than a list under this session is replaced by an empty list, which makes the
    // if_list dereference below valid.
    if (!stored.is_list()) stored = List();
    List& history = *stored.if_list();
    history.push_back(Dict{{"role", "user"}, {"content", turn.user_message}});
    history.push_back(Dict{{"role", "assistant"}, {"content", turn.assistant_message}});
    if (history.size() <= kMost) return;
    List newest;
    for (std::size_t i = history.size() - kKept; i < history.size(); ++i) newest.push_back(history[i]);
    // `history` refers into `stored`, so the kept entries are gathered in a separate list first;
    // `history` must not be used after this assignment.
    stored = std::move(newest);
}

} // namespace

void edit_session_record(AgentSessionRef& record, const SessionEdit& edit, std::string_view chosen_model) {
    using namespace session_edit;
    // There is no catch-all branch, so a type added to SessionEdit does not compile until it gets
    // a branch here.
    std::visit(Overloaded{
                   [&](const Chosen& e) { choose(record, e.model, e.session_id, e.remember); },
                   [&](const Resumable& e) {
                       const std::string model(chosen_model);
                       choose(record, model, e.session_id, true);
                       Dict* files = opened(record, &AgentSession::session_files_by_model);
                       // With no file known, the entry the model already has in the file map is
                       // left alone.
                       if (files && !e.session_file.empty()) files->set(model, e.session_file);
                   },
                   [&](const MapsOpened&) {
                       record.ensure_open(&AgentSession::sessions_by_model);
                       record.ensure_open(&AgentSession::session_files_by_model);
                   },
                   [&](const Forgotten& e) {
                       erase_in(record, &AgentSession::sessions_by_model, e.model);
                       erase_in(record, &AgentSession::session_files_by_model, e.model);
                       // The current session goes whatever model it belonged to; Rebuilt below
                       // compares ids first.
                       record.erase(&AgentSession::session_id);
                   },
                   [&](const Sanitized& e) {
                       record.set(&AgentSession::last_sanitized_session_id, e.session_id);
                       record.set(&AgentSession::last_sanitization_reason, std::string("inline-media-native-session"));
                   },
                   [&](const Rebuilt& e) {
                       erase_in(record, &AgentSession::sessions_by_model, e.model);
                       erase_in(record, &AgentSession::session_files_by_model, e.model);
                       erase_in(record, &AgentSession::shared_sync_cursors, e.session_id);
                       // If the record has already moved on to session B, rebuilding A clears A's
                       // entries but leaves B as the current session.
                       if (record.text(&AgentSession::session_id) == e.session_id)
                           record.erase(&AgentSession::session_id);
                       record.set(&AgentSession::last_rebuilt_session_id, e.session_id);
                       record.set(&AgentSession::last_rebuild_reason, e.reason);
                   },
                   [&](const LegacyAdopted& e) {
                       Dict* by_model = opened(record, &AgentSession::sessions_by_model);
                       const std::string legacy(pavo_base::strip(record.text(&AgentSession::session_id)));
                       // One entry for any model blocks the adoption, since the old id does not
                       // tell which model it belonged to. The old id is trimmed, and one of blanks
                       // alone counts as none.
                       if (by_model && !legacy.empty() && by_model->empty()) by_model->set(e.model, legacy);
                   },
                   [&](const InputTokens& e) {
                       if (Dict* counts = opened(record, &AgentSession::input_tokens_by_session))
                           counts->set(e.session_id, e.tokens);
                   },
                   [&](const RolledOver& e) {
                       record.set(&AgentSession::last_rolled_over_session_id, e.session_id);
                       record.set(&AgentSession::last_rollover_input_tokens, e.tokens);
                   },
                   [&](const LastRun& e) {
                       if (e.run_id.empty()) record.erase(&AgentSession::last_run_id);
                       else record.set(&AgentSession::last_run_id, e.run_id);
                   },
                   [&](const HistoryOpened&) { record.ensure_open(&AgentSession::native_history_by_session); },
                   [&](const HistoryAppended& e) { append_history(record, e); },
               },
               edit);
}

} // namespace pavo_runtime::core
