// The handlers behind the eight media tools and what they share.
//
//   service_submit.cpp    the turn context, canonical request hash, task
//                         submission, the public task record, the worker start
//   service_status.cpp    status, waiting and cancellation
//   service_select.cpp    model, parameter and reference selection
//   service_generate.cpp  image, video and music generation tools
//   service_listing.cpp   context listing and presentation
//
// A handler takes the call's arguments and its call context and returns a
// JSON object; a failed check throws with one exact English message (the
// server turns it into an error tool result) and records nothing. The generate
// tools also take a ready turn context when the desktop program calls them in
// its own process.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/media/mcp/registry.h"
#include "pavo_runtime/core/media_turn_context.h"

namespace pavo_runtime::media::mcp {

// ---- submission (service_submit.cpp) ----
// The active turn's context; throws when it has no turn id.
core::MediaTurnContext active_context();
std::string request_hash(const pavo_base::Dict& payload);
pavo_base::Dict public_task(const pavo_base::Dict& task, bool deduplicated = false);
std::string result_marker(const pavo_base::Dict& result);
// Records the task (or finds the turn's task of the same request) and starts
// its worker when it is new. `context` null: the active turn's.
pavo_base::Dict submit(const std::string& kind, pavo_base::Dict request,
                       const core::MediaTurnContext* context = nullptr);
// The worker command line: the running pavo, "pavo_media_worker.py", the id and the store.
std::vector<std::string> worker_command(const std::string& task_id, const std::string& db_path);
// Starts the worker for a task; its process id (and, when asked, its start
// time as the system records it). Throws when it cannot start.
long spawn_worker(const std::string& task_id, std::int64_t* start_time = nullptr);

// ---- status, waiting, cancellation (service_status.cpp) ----
pavo_base::Dict get_media_status(const pavo_base::Dict& args, const ToolCallContext& call);
pavo_base::Dict wait_for_media(const pavo_base::Dict& args, const ToolCallContext& call);
pavo_base::Dict cancel_media(const pavo_base::Dict& args, const ToolCallContext& call);

// ---- selection (service_select.cpp) ----
std::string selected_model(const core::MediaTurnContext& context, const std::string& kind);
pavo_base::Dict selected_parameters(const core::MediaTurnContext& context, const std::string& kind);
std::vector<pavo_base::Dict> current_attachments(const core::MediaTurnContext& context,
                                                 const std::set<std::string>& kinds);
// The requests' records of the turn's attachments and recent media of those kinds, each once.
std::vector<pavo_base::Dict> all_references(const core::MediaTurnContext& context, const std::set<std::string>& kinds);
std::set<std::string> reference_aliases(const core::MediaReference& item);
// Throws "Unknown or incompatible reference ids: ..." for ids that name nothing usable.
std::vector<pavo_base::Dict> select_references(const core::MediaTurnContext& context,
                                               const std::set<std::string>& kinds,
                                               const pavo_base::Value& reference_ids, bool use_attached);

// ---- generation (service_generate.cpp) ----
pavo_base::Dict generate_image(const pavo_base::Dict& args, const ToolCallContext& call,
                               const core::MediaTurnContext* context = nullptr);
pavo_base::Dict generate_video(const pavo_base::Dict& args, const ToolCallContext& call,
                               const core::MediaTurnContext* context = nullptr);
pavo_base::Dict generate_music(const pavo_base::Dict& args, const ToolCallContext& call,
                               const core::MediaTurnContext* context = nullptr);
// The whole number of seconds a video model accepts; throws otherwise.
std::int64_t validated_video_duration(const pavo_base::Value& value, double minimum, double maximum);

// ---- listing and presentation (service_listing.cpp) ----
pavo_base::Dict list_media_context(const pavo_base::Dict& args, const ToolCallContext& call);
pavo_base::Dict present_media(const pavo_base::Dict& args, const ToolCallContext& call);

} // namespace pavo_runtime::media::mcp
