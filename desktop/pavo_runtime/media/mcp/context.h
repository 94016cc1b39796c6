// The per-turn media context: the JSON file the main process writes before
// every agent turn for the media MCP server, the capability entries of the
// media models inside it, and the instruction block the agent receives with
// its prompt.
//
//   prepare_media_turn_context  registers the turn's reference images and
//                               videos in the task store and writes the file
//   read_media_turn_context     the server's reader of the same file
//   media_prompt_context        the "<pavo-media-context>" block
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/media_turn_context.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::media::mcp {

struct TurnContextRequest {
    std::string prompt;
    std::string turn_id;
    std::string conversation_id;
    std::string agent_id; // empty: "codex"
    std::string forced_media_intent;
    std::string response_language;
};

// Writes `file` (the conversation's context file, media_context_file of its
// runtime state) atomically and returns what it wrote. Window thread:
// `app_state` is the window's state (its media selection is normalised in
// place); `session` the conversation whose attachments belong to the turn.
// Failures reach the caller.
core::MediaTurnContext prepare_media_turn_context(const std::filesystem::path& file, pavo_state::StateRef app_state,
                                                  const pavo_state::ConversationRef& session,
                                                  const TurnContextRequest& turn);

// The turns this process prepared, oldest first.
std::vector<std::string> prepared_turn_ids();

// The file at `path` (empty: context_file()); nothing when it is missing or
// holds no object. Throws pavo_base::RuntimeError "Pavo media turn context is
// unreadable: ..." otherwise.
std::optional<core::MediaTurnContext> read_media_turn_context(const std::filesystem::path& path = {});

// One capability entry of a model (groups by kind); every video id must have
// a capability record (MediaGenerationError otherwise).
core::MediaModelCapability model_capability(const std::string& kind, const std::string& model_id);
// "image", "video", "music": the selected models' entries with the choice made.
core::MediaCapabilities selected_capabilities(const core::MediaModels& media_models,
                                              const core::MediaParameters& media_parameters);
// Kind -> entries of every selectable model, in catalog order.
core::MediaCapabilityCatalog full_media_capability_catalog();

// The block.
std::string media_prompt_context(const core::MediaTurnContext& context);
// "- media_id=... artifact_id=... kind=... name=... local_path=... source_task_id=..."
std::string media_line(const core::MediaReference& item);

} // namespace pavo_runtime::media::mcp
