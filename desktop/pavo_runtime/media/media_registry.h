// The preflight that asks the user's media gateway whether it publishes a
// model before a paid image or video request is sent. The gateway's model
// list is only trusted when it has the shape of one: an outage or an answer
// of another shape lets the request through, so the gateway's own error
// reaches the user instead of one made up here.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/media/media_gateway.h"

namespace pavo_runtime::media::generation {

// Lifetime of a confirmed snapshot of a gateway's model list.
inline constexpr double MEDIA_MODEL_REGISTRY_TTL_SECONDS = 60.0;

// The object entries of a model list answer (copies), in list order.
std::vector<pavo_base::Dict> model_items(const pavo_base::Dict& payload);
// The model ids of a model list answer: text elements and entry ids, trimmed,
// in order, without repeats or empty ids.
std::vector<std::string> media_model_ids(const pavo_base::Dict& payload);
// An entry's id: "id", or "model" when "id" is falsy; as text, trimmed.
std::string entry_identifier(const pavo_base::Dict& entry);

// The model ids the gateway at `base_url` publishes, from a fetch that began
// less than 60 s ago (shared by every key of one address), or nothing when
// no model list could be confirmed. Never fails.
std::optional<std::set<std::string>> registered_media_model_ids(const std::string& base_url, const std::string& api_key,
                                                                const MediaClock& clock = {});
// Throws MediaGenerationError when the confirmed model list lacks `model_id`.
void ensure_media_model_registered(const std::string& base_url, const std::string& api_key, const std::string& model_id,
                                   const MediaClock& clock = {});
// Forgets every snapshot (a test's fresh start).
void clear_media_model_registry();

} // namespace pavo_runtime::media::generation
