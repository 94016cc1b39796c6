// Channel evidence from the gateway's model list.
#include "pavo_runtime/media/channel_inspection.h"

#include <algorithm>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_registry.h"

namespace pavo_runtime::media::generation {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_of;
using pavo_base::Value;

namespace {

// Reads the gateway's model list and turns what it states into evidence for one video model, or
// into the image models on offer. Both public functions fetch the list anew through model_list, so
// no answer is shared between calls. For video, the matching entry's own flags are read first and
// the capability table then fills in those left unknown. For images, a failed request still ends
// in a usable list instead of an error.
constexpr double kModelListTimeout = 20;

Dict model_list() {
    auto [base_url, api_key] = credentials();
    return request_json("GET", join(base_url, "models"), api_key, std::nullopt, kModelListTimeout);
}

// The member under `first`, else under `second` when the first is falsy.
Value first_truthy(const Dict& item, std::string_view first, std::string_view second) {
    // When both members are falsy the second one is returned as it is, so callers test the
    // result's kind before they use it.
    Value value = item.get(first);
    return pavo_base::truthy(value) ? value : item.get(second);
}

std::vector<std::string> endpoint_types(const Dict& entry) {
    Value value = first_truthy(entry, "supported_endpoint_types", "endpoint_types");
    std::vector<std::string> out;
    if (!pavo_base::truthy(value)) return out;
    // A lone string is wrapped so that the loop below serves both shapes; a value that is neither
    // string nor list yields no types.
    if (value.is_string()) value = List{value};
    if (const List* list = value.if_list())
        for (const Value& element : *list) {
            std::string text(pavo_base::strip(text_of(element)));
            if (!text.empty()) out.push_back(std::move(text));
        }
    return out;
}

} // namespace

std::optional<bool> explicit_capability_bool(const Dict& item, std::initializer_list<std::string_view> keys) {
    // The entry itself goes first, so its own flags outrank those of the nested objects, whatever
    // the order of the keys.
    std::vector<Dict> containers = {item};
    for (std::string_view name : {"capabilities", "metadata", "features"}) {
        const Value member = item.get(name);
        if (const Dict* inner = member.if_dict()) containers.push_back(*inner);
    }
    for (const Dict& container : containers)
        for (std::string_view key : keys) {
            Value value = container.get(key);
            // Only a real boolean decides; the string "true" is passed over and the search goes
            // on. An explicit false ends it as well, so false under "capabilities" beats a feature
            // list naming the same key.
            if (value.is_bool()) return value.as_bool();
        }
    Value features = first_truthy(item, "supported_features", "features");
    if (const List* list = features.if_list())
        for (const Value& element : *list) {
            const std::string word = pavo_base::lower(pavo_base::strip(text_of(element)));
            for (std::string_view key : keys)
                if (word == pavo_base::lower(key)) return true;
        }
    return std::nullopt;
}

VideoChannelCapabilityEvidence inspect_video_model_on_channel(std::string_view model_id) {
    const std::string selected(pavo_base::strip(model_id));
    if (selected.empty()) throw MediaGenerationError("视频模型不能为空。");
    const Dict answer = model_list();
    std::optional<Dict> entry;
    for (const Dict& item : model_items(answer))
        if (entry_identifier(item) == selected) {
            entry = item;
            break;
        }
    VideoChannelCapabilityEvidence evidence{.model_id = selected};
    // An unlisted model is an answer, not an error: the evidence goes back with just its id filled
    // in, and the capability table is not consulted.
    if (!entry) return evidence;
    const VideoModelCapability* row = find_video_capability(selected);
    evidence.available = true;
    evidence.endpoint_types = endpoint_types(*entry);
    evidence.supports_native_audio =
        explicit_capability_bool(*entry, {"supports_native_audio", "native_audio", "generate_audio"});
    evidence.supports_dialogue = explicit_capability_bool(*entry, {"supports_dialogue", "native_dialogue", "dialogue"});
    evidence.supports_lip_sync = explicit_capability_bool(*entry, {"supports_lip_sync", "lip_sync"});
    if (row) {
        // These tests ask whether the optional is unset, not whether it is false: an explicit
        // false from the channel stays even where the table says true.
        if (!evidence.supports_native_audio) evidence.supports_native_audio = row->supports_native_audio;
        if (!evidence.supports_dialogue) evidence.supports_dialogue = row->supports_dialogue;
        if (!evidence.supports_lip_sync) evidence.supports_lip_sync = row->supports_lip_sync;
        evidence.source = "newapi:/models+" + row->contract_source;
    }
    evidence.supports_4k = explicit_capability_bool(*entry, {"supports_4k", "native_4k"});
    return evidence;
}

std::vector<ImageModelCapability> discover_image_model_capabilities() {
    std::vector<ImageModelCapability> found;
    auto listed = [&](const std::string& id) {
        return std::any_of(found.begin(), found.end(), [&](const ImageModelCapability& c) { return c.model_id == id; });
    };
    try {
        for (const std::string& id : media_model_ids(model_list())) {
            if (!is_image_generation_model(id)) continue;
            ImageModelCapability capability = image_model_capability(id);
            // Compared by the id inside the capability, not by the listed id, so two entries that
            // resolve to one capability count once.
            if (!listed(capability.model_id)) found.push_back(std::move(capability));
        }
    } catch (...) {
        // No list (no credentials, no gateway, an odd answer): what was read
        // stays and the built-in model leads; nothing is shown or logged.
        pavo_base::drop_error(std::current_exception(), "without a model list the built-in model leads");
    }
    // Runs after a failed request too. The lookup's result is dereferenced directly, so the
    // capability table must keep a row for IMAGE_MODEL.
    if (!listed(std::string(prefs::IMAGE_MODEL)))
        found.insert(found.begin(), *find_image_capability(prefs::IMAGE_MODEL));
    return found;
}

} // namespace pavo_runtime::media::generation
