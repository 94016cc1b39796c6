// The pieces of a composer turn that need no widget: the classifiers of the
// user's text, the task analysis shown while a turn starts, the Agnes media
// intents, the hand-over of the composer's files, and the completion of a
// running message in place (with the closing of its event rows).
//
// Threads. The classifiers are pure. find_running_message,
// resolve_live_run_message and event_finish
// run where a turn ends (the UI thread, after the turn's events), and
// replace_running and consume_composer_files on the UI thread as well: the
// state they read and change is the window thread's alone.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

class ConversationApp;

// ---- classifiers ----

// Five lines: the input (one line, at most 120 characters, "空输入" when
// blank), the task type and strategy of a keyword test, the model ("Codex" when
// empty) and the skills ("未启用" when none).
std::string task_analysis(std::string_view prompt, std::string_view model = "",
                          const std::vector<std::string>& skill_names = {});

// A change on the user's machine or a file to be produced and stored.
bool looks_like_change_request(std::string_view prompt);
// A browser operation, asked while a browser skill is selected.
bool looks_like_browser_operation(std::string_view prompt, const std::vector<std::string>& selected_skills);
// The ready reference videos among a session's attachments: remote references
// as written, local files that exist as absolute paths; at most three.
std::vector<std::string> chat_reference_video_paths(const pavo_state::ConversationRef& session);

// ---- Agnes media requests ----

// The chat model that makes a turn an Agnes chat turn.
inline constexpr std::string_view AGNES_MODEL_ID = "agnes-3.0-flash";
// An explicit request to create music ("帮我写一首歌", "compose a song").
bool agnes_music_request(std::string_view prompt);
// An Agnes reply that announces media work ("好的，我来为你生成这张图片").
bool agnes_empty_promise(std::string_view reply);

// Detects an explicit image or video request ("image", "video" or ""); the
// media generation module provides it. Without one, nothing is visual.
using VisualMediaDetector = std::function<std::string(std::string_view text)>;

// "image", "video", "music" or "": the explicit media request of a prompt on
// the Agnes chat model. Visual kinds win; discussion words veto music.
std::string agnes_media_intent(std::string_view prompt, const VisualMediaDetector& visual = {});
// An Agnes answer that announces media work in words.
bool agnes_empty_media_promise(std::string_view answer);
// The media tool of a kind: "pavo_generate_image", "pavo_generate_video",
// "pavo_generate_music"; throws AgentRuntimeError for any other kind.
std::string agnes_media_tool(std::string_view kind);

// ---- the composer's files ----

// Empties the session's "attachments" and the composer's "files" (new lists;
// old handles keep their items), also the window's "files" when `app` is a
// conversation host whose conversation the window shows, and asks for the
// composer's chips to be redrawn. UI thread.
void consume_composer_files(ConversationApp& app, const pavo_state::ConversationRef& session);

// ---- running messages ----

// The message `running` names, in its conversation of `app`'s state (by its
// message id, else its run); an empty handle once the conversation or the
// message is gone. Window thread.
pavo_state::MessageRef find_running_message(ConversationApp& app, const RunningMessage& running);

// The newest running segment of the message's run in its conversation, else
// the run's newest segment, else the message itself. Window thread.
pavo_state::MessageRef resolve_live_run_message(ConversationApp& app, const pavo_state::MessageRef& message);

// The user's own words that started the turn of `message` (the running
// answer): the nearest user message before it in its conversation; else
// `provider_prompt` without the envelopes and instructions the program wraps
// around the user's text. Never the program's own prompt text.
std::string turn_user_text(ConversationApp& app, const pavo_state::MessageRef& message,
                           std::string_view provider_prompt);

// Closes every active row ("active", "inprogress", "pending", "in_progress",
// "running", any case) with `status` and one end time.
void event_close_all_running(const pavo_state::RefList<pavo_state::ActivityRow>& events,
                             std::string_view status = "done");
// Closes the newest row whose status is "running", "active" or "pending".
void event_close_running(const pavo_state::RefList<pavo_state::ActivityRow>& events, std::string_view status = "done");

// Ends the visible event stream of the message's live segment: the newest
// active row closed ("done" or "error"), the stream closed and collapsed, a
// redraw of it posted. Any thread. `detail` (why the turn ended) is taken for
// the callers' sake and written nowhere: the final row already says it.
void event_finish(ConversationApp& app, const pavo_state::MessageRef& message, bool ok, std::string_view detail = {});

struct ReplaceRunningResult {
    // The completed message; empty when the conversation no longer exists.
    pavo_state::MessageRef message;
    // False when the answer was dropped (its conversation was deleted).
    bool written = false;
};

// Completes the running message of run `root_run_id` in conversation
// `conversation_id` in place: the answer, the carried identity and run fields,
// every transient field reset, every segment of the run ended and its active
// rows closed, empty steering segments removed; saves and refreshes what is on
// screen. An answer whose conversation was deleted meanwhile is dropped and
// logged, never written into another conversation. After the save the
// session list is redrawn with `render_sessions` (the conversation moved on in
// time); a failure of that or of a redraw goes unseen. UI thread.
ReplaceRunningResult replace_running(ConversationApp& app, std::string_view content, bool ok,
                                     std::string_view conversation_id, std::string_view root_run_id,
                                     const std::function<void()>& render_sessions = {});

} // namespace pavo_runtime::core
