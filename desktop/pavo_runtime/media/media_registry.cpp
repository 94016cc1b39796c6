// Model list reading and the per-address snapshot cache of the preflight.
#include "pavo_runtime/media/media_registry.h"

#include <map>
#include <mutex>

#include "pavo_base/text.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::generation {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

struct Snapshot {
    double fetched_at = 0;
    std::set<std::string> model_ids;
};

// Guards only the cache reads and writes: the fetch runs without it, so no
// caller waits behind another caller's slow gateway.
std::recursive_mutex& registry_mutex() {
    static std::recursive_mutex m;
    return m;
}

std::map<std::string, Snapshot>& registry_cache() {
    static std::map<std::string, Snapshot> cache;
    return cache;
}

// The list of a model list answer: "data", else "models"; an object found
// there holds it under "data", else "items". A member that is present decides,
// even when null. Only an array is a list.
const List* entry_list(const Dict& payload) {
    const Value* found = payload.find("data");
    if (!found) found = payload.find("models");
    if (!found) return nullptr;
    if (const Dict* inner = found->if_dict()) {
        found = inner->find("data");
        if (!found) found = inner->find("items");
        if (!found) return nullptr;
    }
    return found->if_list();
}

bool is_model_list(const Dict& payload) {
    if (pavo_base::lower(pavo_base::strip(pavo_base::text_form(payload.get("object")))) == "list") return true;
    if (payload.contains("models")) return true;
    for (const Dict& entry : model_items(payload))
        if (!entry_identifier(entry).empty()) return true;
    return false;
}

std::string cache_key(const std::string& base_url) {
    std::string key = base_url;
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

} // namespace

std::string entry_identifier(const Dict& entry) {
    Value id = entry.get("id");
    if (!pavo_base::truthy(id)) id = entry.get("model");
    return std::string(pavo_base::strip(pavo_base::text_form(id)));
}

std::vector<Dict> model_items(const Dict& payload) {
    std::vector<Dict> out;
    const List* list = entry_list(payload);
    if (!list) return out;
    for (const Value& element : *list)
        if (const Dict* entry = element.if_dict()) out.push_back(Value(*entry).as_dict());
    return out;
}

std::vector<std::string> media_model_ids(const Dict& payload) {
    std::vector<std::string> out;
    const List* list = entry_list(payload);
    if (!list) return out;
    std::set<std::string> seen;
    for (const Value& element : *list) {
        std::string id;
        if (const std::string* text = element.if_string()) id = std::string(pavo_base::strip(*text));
        else if (const Dict* entry = element.if_dict()) id = entry_identifier(*entry);
        else continue;
        if (!id.empty() && seen.insert(id).second) out.push_back(id);
    }
    return out;
}

std::optional<std::set<std::string>> registered_media_model_ids(const std::string& base_url, const std::string& api_key,
                                                                const MediaClock& clock) {
    const std::string key = cache_key(base_url);
    // The entry ages from the start of its fetch, not from the answer's arrival.
    const double now = clock.monotonic();
    {
        std::lock_guard lock(registry_mutex());
        auto found = registry_cache().find(key);
        if (found != registry_cache().end() && now - found->second.fetched_at < MEDIA_MODEL_REGISTRY_TTL_SECONDS)
            return found->second.model_ids;
    }
    std::optional<Dict> payload;
    try {
        payload = request_json("GET", join(base_url, "models"), api_key, std::nullopt, 12);
    } catch (...) {
        // The preflight is an aid: any failure lets the request meet the
        // gateway's own answer, which says what is wrong; nothing is kept or logged.
        pavo_base::drop_error(std::current_exception(), "the gateway's own answer says what is wrong");
    }
    if (!payload || !is_model_list(*payload)) return std::nullopt;
    std::vector<std::string> ids = media_model_ids(*payload);
    Snapshot snapshot{now, std::set<std::string>(ids.begin(), ids.end())};
    std::lock_guard lock(registry_mutex());
    registry_cache()[key] = snapshot;
    return snapshot.model_ids;
}

void ensure_media_model_registered(const std::string& base_url, const std::string& api_key, const std::string& model_id,
                                   const MediaClock& clock) {
    std::optional<std::set<std::string>> registered = registered_media_model_ids(base_url, api_key, clock);
    if (!registered || registered->contains(model_id)) return;
    throw MediaGenerationError("媒体网关尚未接入模型 " + model_id +
                               "。请先在 NewAPI 对应的媒体渠道中发布该模型，再重新生成。");
}

void clear_media_model_registry() {
    std::lock_guard lock(registry_mutex());
    registry_cache().clear();
}

} // namespace pavo_runtime::media::generation
