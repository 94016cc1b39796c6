// The changes an agent makes to its session record of one conversation.
//
// An agent learns on its worker which native session a conversation goes on
// in; the record is the window's state, so the worker hands the change over
// as plain values (an AgentSessionChange, window_edit.h) and the window
// thread writes it into the record it looks up by conversation and agent
// then. A worker that reads its change back before the turn goes on (the
// OpenCode session's choice) writes the same steps into its own copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pavo_state/refs.h"

namespace pavo_runtime::core {

namespace session_edit {

// The conversation goes on in `session_id`, of `model`: the record's session
// and model, and, when `remember`, the session the model resumes next time.
// The session map by model is made when missing.
struct Chosen {
    std::string model;
    std::string session_id;
    bool remember = false;
};

// The session (and its file, when known) a turn ended in, which the next
// turn resumes, under the model the window has chosen when it writes this
// (a model picked while the turn ran goes on in it).
struct Resumable {
    std::string session_id;
    std::string session_file;
};

// Both maps by model, of sessions and of session files, made when missing.
struct MapsOpened {};

// `model`'s session and file forgotten, and the record's session with them:
// the next turn starts a new one.
struct Forgotten {
    std::string model;
};

// Session `session_id` was cleaned of inline media.
struct Sanitized {
    std::string session_id;
};

// Session `session_id` of `model` is dropped to be rebuilt, for `reason`:
// forgotten for the model, its hand-over cursor with it, and as the record's
// session when it is that one.
struct Rebuilt {
    std::string model;
    std::string session_id;
    std::string reason;
};

// A session id the record kept from before the map by model (its `session_id`
// alone) becomes `model`'s, when the map holds no session yet.
struct LegacyAdopted {
    std::string model;
};

// The input token count of session `session_id`.
struct InputTokens {
    std::string session_id;
    std::int64_t tokens = 0;
};

// Session `session_id` was left for a new one, grown to `tokens` input tokens.
struct RolledOver {
    std::string session_id;
    std::int64_t tokens = 0;
};

// The agent's last run in the conversation; an empty id forgets it.
struct LastRun {
    std::string run_id;
};

// The transcript map by session, made when missing.
struct HistoryOpened {};

// One turn appended to session `session_id`'s transcript (the newest 160
// turns kept once it passes 200).
struct HistoryAppended {
    std::string session_id;
    std::string user_message;
    std::string assistant_message;
};

} // namespace session_edit

using SessionEdit = std::variant<session_edit::Chosen, session_edit::Resumable, session_edit::MapsOpened,
                                 session_edit::Forgotten, session_edit::Sanitized, session_edit::Rebuilt,
                                 session_edit::LegacyAdopted, session_edit::InputTokens, session_edit::RolledOver,
                                 session_edit::LastRun, session_edit::HistoryOpened, session_edit::HistoryAppended>;

// Writes `edit` into `record`; `chosen_model` is the model a Resumable
// session is recorded under.
void edit_session_record(pavo_state::AgentSessionRef& record, const SessionEdit& edit, std::string_view chosen_model);

} // namespace pavo_runtime::core
