// The per-turn media context as records: what the window's send writes into
// the context file and what the media MCP server reads back from it. The
// keys of the file are spelled here only (`to_dict`, `media_turn_context_of`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::media_mcp {

// A media file the turn may refer to: one of the turn's attachments as the
// context lists it, or an asset of the task store. The record stays whole (a
// task's request takes it as it is); the members are what the tools read of
// it, each under the names the two kinds of record use.
struct MediaReference {
    pavo_base::Dict record;

    pavo_base::Value id() const;
    pavo_base::Value media_id() const;
    pavo_base::Value artifact_id() const;
    pavo_base::Value kind() const;
    pavo_base::Value type() const;
    pavo_base::Value name() const;
    pavo_base::Value filename() const;
    pavo_base::Value path() const;
    pavo_base::Value local_path() const;
    pavo_base::Value source_task_id() const;
    pavo_base::Value provider_task_id() const;
    pavo_base::Value result_url() const;
    pavo_base::Value url() const;
    // The stored size, or nothing when the record has none.
    std::optional<pavo_base::Value> size_bytes() const;

    // The record a task's request takes: the record with "id", "path" and
    // "kind" filled in from the other names when it has none of its own.
    pavo_base::Dict request_record() const;
};

// One of the turn's reference images or videos, registered in the task store
// under `media_id`/`artifact_id`.
struct TurnAttachment {
    std::string id;
    std::string kind; // "image" or "video"
    std::string name;
    std::string path; // also its "local_path"
    std::int64_t size_bytes = 0;
    pavo_base::Value media_id, artifact_id, conversation_id, turn_id;

    // The metadata its asset is registered with.
    pavo_base::Dict asset_metadata() const;
    // Takes the ids of the task store's record of its asset.
    void registered_as(const pavo_base::Dict& asset);
};
MediaReference reference_of(const TurnAttachment& attachment);

struct MediaTurnContext {
    std::int64_t schema_version = 2;
    std::string turn_id;
    std::string conversation_id;
    std::string agent_id;
    std::string prompt;
    std::string response_language;
    std::string forced_media_intent;
    // The media choices of the window (kind -> model id, kind -> parameters).
    pavo_base::Dict media_models;
    pavo_base::Dict media_parameters;
    // The capability entries (capabilities.cpp): the selected models' by kind,
    // and every selectable model's.
    pavo_base::Dict capabilities;
    pavo_base::Dict available_model_capabilities;
    std::vector<MediaReference> attachments;
    // The conversation's assets in the task store, newest first.
    std::vector<MediaReference> recent_media;
    double created_at = 0;
    std::int64_t process_id = 0;
};

// The file's object, in its keys' order.
pavo_base::Dict to_dict(const MediaTurnContext& context);
// The context an object holds; a member it lacks (or holds as another kind)
// is the member's empty value, list elements that are no object are skipped.
MediaTurnContext media_turn_context_of(const pavo_base::Dict& object);

} // namespace pavo_runtime::media_mcp
