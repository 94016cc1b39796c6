// One composer turn off the UI thread, and its completion on the UI thread.
//
// The submission (TurnController::submit) has put the user message and the
// running answer into the conversation and marked it running; it then starts
// a worker that calls run_composer_turn and hands the outcome, as a TurnEnded,
// to the manager's event road (so after every event of the turn); on the UI
// thread the window completes the turn it keeps under that run with
// end_composer_turn and finish_composer_turn.
//
// run_composer_turn builds what the agent reads (media instructions, the
// user's text -- or, for an Office file task, the Office envelope around it --
// with the documents' context, the response-language instruction), sends an
// explicit Agnes media request straight to the media tools, otherwise runs the
// turn through the conversation's runtime manager (and so through its agent
// adapter), checks and registers an Office task's delivered file and waits for
// the turn's media tasks. It holds the running message only as its identity:
// its events and notes go through the event road, which looks the message up. end_composer_turn, on the UI
// thread, takes the media named in the answer and the logs, decides the
// outcome (completed, failed, stopped) and closes the event rows. Neither
// throws: an error at any stage gives a failed outcome, so every turn ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_host.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/media_turn_context.h"
#include "pavo_runtime/core/office_task_router.h"
#include "pavo_runtime/core/turn_outcome.h"

namespace pavo_runtime::core {

// What other components add to a turn. Every hook may be empty; the media
// generation module and the Office route fill them in when they exist.
struct TurnHooks {
    // Media instructions for the agent from the turn's media context.
    std::function<std::string(const MediaTurnContext& media_context)> media_prompt_context;
    // Explicit image/video request of a text.
    VisualMediaDetector detect_visual_media;
    // Submits one media task: the tool's record ("task_id", "status"); a turn
    // without a media context passes none.
    std::function<pavo_base::Dict(const std::string& kind, const std::string& prompt,
                                  const MediaTurnContext* media_context)>
        submit_media;
    // The turn's media tasks, oldest first.
    std::function<pavo_base::List(const std::string& run_id)> list_turn_tasks;
    // Media records of the turn's completed tasks, waiting up to `wait_seconds`
    // for pending ones while `stop` says go on (the worker calls it: the
    // records come as plain values).
    std::function<std::vector<pavo_state::MediaItem>(const std::string& run_id, double wait_seconds,
                                                     const std::function<bool()>& stop)>
        collect_media;
    // Media records carried in result marker lines, and the text without them
    // (a text without a marker line unchanged). The window thread calls both.
    std::function<std::vector<pavo_state::MediaItemRef>(const std::vector<std::string>& texts)> extract_media_records;
    std::function<std::string(const std::string& text)> strip_media_markers;
    // The folder whose runtime/tools/officecli serves Office tasks (empty: the program's own).
    std::optional<std::filesystem::path> office_program_root;
};

struct ComposerTurn {
    // The manager the turn runs on (its conversation's), as the turn's host.
    std::shared_ptr<TurnHost> manager;
    std::string conversation_id;
    std::string prompt; // the user's text as typed (trimmed)
    std::string run_id;
    std::string model;
    std::string response_language;
    // What the window wrote into the turn's media context file, as it wrote
    // it (none: the turn has no media context).
    std::shared_ptr<const MediaTurnContext> media_context;
    // The running answer stored in the conversation, by its identity: the
    // worker hands it on, the window thread looks the record up.
    RunningMessage running_message;
    // Whether the turn must deliver a Word, Excel or PowerPoint file.
    OfficeTaskRoute office_route;
    // The agent the turn runs on (empty: the manager's current one).
    std::string agent_id;
    // The composer's access choice when the turn was sent ("请求批准", "完全控制").
    std::string access_mode;
    // What the turn reads of the window's state, copied when it was sent
    // (turn_context_of, on the window thread): the worker reads nothing else.
    TurnContextPtr context;
};

// What the agent runtime manager gets for the composer turn: the provider
// prompt and every input the adapters read, taken from the turn (made on the
// window thread), never from the running message.
TurnRequest agent_turn_request(const ComposerTurn& turn, std::string provider_prompt);

// The text the agent receives: the turn's prompt (with the documents'
// passages the window put after the question), the media instructions before
// it and the answer's language after it.
std::string composer_provider_prompt(const std::string& prompt, const std::string& media_instructions,
                                     const std::string& response_language);

// Runs the turn on the calling (worker) thread; never throws.
TurnOutcome run_composer_turn(const ComposerTurn& turn, const TurnHooks& hooks);

// The turn's end on the UI thread, after its events were applied: the media
// named in the answer and the logs, the final status and answer text, the
// event rows closed. Never throws.
void end_composer_turn(const ComposerTurn& turn, const TurnHooks& hooks, TurnOutcome& outcome);

// The completion on the UI thread: the running message completed in place with
// the outcome's answer, its media attached, and the conversation's running
// state cleared (`set_conversation_running` with false, the send button back).
// The running flags are cleared even when the completion fails; that error is
// then thrown.
void finish_composer_turn(const ComposerTurn& turn, const TurnOutcome& outcome,
                          const std::function<void(const std::string& id, bool running)>& set_conversation_running,
                          const std::function<void()>& render_sessions = {});

} // namespace pavo_runtime::core
