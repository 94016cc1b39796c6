#include "pavo_runtime/core/media_turn_context.h"

#include "pavo_base/text.h"

namespace pavo_runtime::core {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// The first non-empty of a and b, else b unchanged.
Value first_set(const Value& a, const Value& b) {
    return pavo_base::truthy(a) ? a : b;
}

} // namespace

Value MediaReference::id() const {
    return record.get("id");
}
Value MediaReference::media_id() const {
    return record.get("media_id");
}
Value MediaReference::artifact_id() const {
    return record.get("artifact_id");
}
Value MediaReference::kind() const {
    return record.get("kind");
}
Value MediaReference::type() const {
    return record.get("type");
}
Value MediaReference::name() const {
    return record.get("name");
}
Value MediaReference::filename() const {
    return record.get("filename");
}
Value MediaReference::path() const {
    return record.get("path");
}
Value MediaReference::local_path() const {
    return record.get("local_path");
}
Value MediaReference::source_task_id() const {
    return record.get("source_task_id");
}
Value MediaReference::provider_task_id() const {
    return record.get("provider_task_id");
}
Value MediaReference::result_url() const {
    return record.get("result_url");
}
Value MediaReference::url() const {
    return record.get("url");
}
std::optional<Value> MediaReference::size_bytes() const {
    if (!record.contains("size_bytes")) return std::nullopt;
    return record.get("size_bytes");
}

Dict MediaReference::request_record() const {
    Dict out = record;
    if (!out.contains("id")) out.set("id", first_set(media_id(), artifact_id()));
    if (!out.contains("path")) out.set("path", text_form(first_set(path(), first_set(local_path(), ""))));
    if (!out.contains("kind")) out.set("kind", text_form(first_set(kind(), first_set(type(), ""))));
    return out;
}

Dict TurnAttachment::asset_metadata() const {
    return Dict{{"size_bytes", size_bytes}};
}

void TurnAttachment::registered_as(const Dict& asset) {
    media_id = asset.get("media_id");
    artifact_id = asset.get("artifact_id");
    conversation_id = asset.get("conversation_id");
    turn_id = asset.get("turn_id");
}

MediaReference reference_of(const TurnAttachment& a) {
    return {Dict{{"id", a.id},
                 {"kind", a.kind},
                 {"name", a.name},
                 {"path", a.path},
                 {"local_path", a.path},
                 {"size_bytes", a.size_bytes},
                 {"source_type", "user_upload"},
                 {"media_id", a.media_id},
                 {"artifact_id", a.artifact_id},
                 {"conversation_id", a.conversation_id},
                 {"turn_id", a.turn_id}}};
}

namespace {

List records_of(const std::vector<MediaReference>& references) {
    List out;
    for (const MediaReference& r : references) out.push_back(r.record);
    return out;
}

std::vector<MediaReference> references_in(const Value& v) {
    std::vector<MediaReference> out;
    if (const List* l = v.if_list())
        for (const Value& e : *l)
            if (const Dict* d = e.if_dict()) out.push_back({*d});
    return out;
}

std::string string_in(const Dict& object, const char* key) {
    const Value v = object.get(key);
    return v.is_string() ? v.as_string() : std::string();
}

List list_of(const std::vector<std::string>& texts) {
    List out;
    for (const std::string& t : texts) out.push_back(t);
    return out;
}

std::vector<std::string> texts_in(const Value& v) {
    std::vector<std::string> out;
    if (const List* l = v.if_list())
        for (const Value& e : *l) out.push_back(e.is_string() ? e.as_string() : pavo_base::to_str(e));
    return out;
}

// A choice's value as the window stores it: a text, else its text form.
MediaTexts choices_in(const Value& v) {
    MediaTexts out;
    if (const Dict* d = v.if_dict())
        for (const auto& [name, value] : *d)
            out.emplace_back(name, value.is_string() ? value.as_string() : pavo_base::to_str(value));
    return out;
}

void add_image_group(Dict& out, const MediaModelCapability::Image& g) {
    out.set("supported_sizes", list_of(g.supported_sizes));
    out.set("supports_reference_images", g.supports_reference_images);
    out.set("supports_image_edit", g.supports_image_edit);
}

void add_video_group(Dict& out, const MediaModelCapability::Video& g) {
    out.set("resolutions", list_of(g.resolutions));
    out.set("output_resolutions", list_of(g.output_resolutions));
    out.set("native_generation_resolutions", list_of(g.native_generation_resolutions));
    out.set("aspect_ratios", list_of(g.aspect_ratios));
    out.set("minimum_duration_seconds", g.minimum_duration_seconds);
    out.set("maximum_duration_seconds", g.maximum_duration_seconds);
    out.set("supports_4k_output", g.supports_4k_output);
    out.set("four_k_mode", g.four_k_mode);
    out.set("supports_duration_parameter", g.supports_duration_parameter);
    out.set("reference_image_limit", g.reference_image_limit);
    out.set("reference_video_limit", g.reference_video_limit);
    out.set("supports_first_frame", g.supports_first_frame);
    out.set("supports_last_frame", g.supports_last_frame);
    out.set("supports_return_last_frame", g.supports_return_last_frame);
    out.set("supports_native_audio", g.supports_native_audio ? Value(*g.supports_native_audio) : Value());
    out.set("contract_source", g.contract_source);
    if (g.advanced_parameters) out.set("advanced_parameters", *g.advanced_parameters);
}

bool flag_in(const Dict& d, const char* key) {
    return pavo_base::truthy(d.get(key));
}
std::int64_t int_in(const Dict& d, const char* key) {
    const Value v = d.get(key);
    return v.is_int() ? v.as_int() : v.is_number() ? static_cast<std::int64_t>(v.as_double()) : 0;
}
double number_in(const Dict& d, const char* key) {
    const Value v = d.get(key);
    return v.is_number() ? v.as_double() : 0;
}

MediaModelCapability capability_in(const Dict& d) {
    MediaModelCapability c;
    c.kind = string_in(d, "kind");
    c.model = string_in(d, "model");
    c.display_name = string_in(d, "display_name");
    const Value options_held = d.get("selectable_parameters");
    if (const Dict* options = options_held.if_dict())
        for (const auto& [name, allowed] : *options) c.selectable_parameters.emplace_back(name, texts_in(allowed));
    if (d.get("best_for").is_list()) c.best_for = texts_in(d.get("best_for"));
    if (d.get("rules").is_list()) c.rules = texts_in(d.get("rules"));
    if (d.contains("supported_sizes"))
        c.image =
            MediaModelCapability::Image{texts_in(d.get("supported_sizes")), flag_in(d, "supports_reference_images"),
                                        flag_in(d, "supports_image_edit")};
    if (d.contains("resolutions")) {
        MediaModelCapability::Video g;
        g.resolutions = texts_in(d.get("resolutions"));
        g.output_resolutions = texts_in(d.get("output_resolutions"));
        g.native_generation_resolutions = texts_in(d.get("native_generation_resolutions"));
        g.aspect_ratios = texts_in(d.get("aspect_ratios"));
        g.minimum_duration_seconds = number_in(d, "minimum_duration_seconds");
        g.maximum_duration_seconds = number_in(d, "maximum_duration_seconds");
        g.supports_4k_output = flag_in(d, "supports_4k_output");
        g.four_k_mode = string_in(d, "four_k_mode");
        g.supports_duration_parameter = flag_in(d, "supports_duration_parameter");
        g.reference_image_limit = int_in(d, "reference_image_limit");
        g.reference_video_limit = int_in(d, "reference_video_limit");
        g.supports_first_frame = flag_in(d, "supports_first_frame");
        g.supports_last_frame = flag_in(d, "supports_last_frame");
        g.supports_return_last_frame = flag_in(d, "supports_return_last_frame");
        if (const Value audio = d.get("supports_native_audio"); audio.is_bool())
            g.supports_native_audio = audio.as_bool();
        g.contract_source = string_in(d, "contract_source");
        if (const Value advanced = d.get("advanced_parameters"); advanced.is_dict())
            g.advanced_parameters = advanced.as_dict();
        c.video = std::move(g);
    }
    if (d.contains("selected")) c.selected = choices_in(d.get("selected"));
    return c;
}

} // namespace

MediaModels media_models_of(const Value& v) {
    return choices_in(v);
}

MediaParameters media_parameters_of(const Value& v) {
    MediaParameters out;
    if (const Dict* d = v.if_dict())
        for (const auto& [kind, chosen] : *d)
            if (chosen.is_dict()) out.emplace_back(kind, choices_in(chosen));
    return out;
}

Dict to_dict(const MediaTexts& texts) {
    Dict out;
    for (const auto& [name, value] : texts) out.set(name, value);
    return out;
}

Dict to_dict(const MediaParameters& parameters) {
    Dict out;
    for (const auto& [kind, chosen] : parameters) out.set(kind, to_dict(chosen));
    return out;
}

Dict to_dict(const MediaModelCapability& c) {
    Dict out{{"kind", c.kind}, {"model", c.model}, {"display_name", c.display_name}};
    Dict options;
    for (const auto& [name, allowed] : c.selectable_parameters) options.set(name, list_of(allowed));
    out.set("selectable_parameters", options);
    if (c.best_for) out.set("best_for", list_of(*c.best_for));
    if (c.rules) out.set("rules", list_of(*c.rules));
    if (c.image) add_image_group(out, *c.image);
    if (c.video) add_video_group(out, *c.video);
    if (c.selected) out.set("selected", to_dict(*c.selected));
    return out;
}

Dict to_dict(const MediaCapabilities& capabilities) {
    Dict out;
    for (const auto& [kind, entry] : capabilities) out.set(kind, to_dict(entry));
    return out;
}

Dict to_dict(const MediaCapabilityCatalog& catalog) {
    Dict out;
    for (const auto& [kind, entries] : catalog) {
        List listed;
        for (const MediaModelCapability& e : entries) listed.push_back(to_dict(e));
        out.set(kind, listed);
    }
    return out;
}

Dict to_dict(const MediaTurnContext& c) {
    return Dict{{"schema_version", c.schema_version},
                {"turn_id", c.turn_id},
                {"conversation_id", c.conversation_id},
                {"agent_id", c.agent_id},
                {"prompt", c.prompt},
                {"response_language", c.response_language},
                {"forced_media_intent", c.forced_media_intent},
                {"media_models", to_dict(c.media_models)},
                {"media_parameters", to_dict(c.media_parameters)},
                {"capabilities", to_dict(c.capabilities)},
                {"available_model_capabilities", to_dict(c.available_model_capabilities)},
                {"attachments", records_of(c.attachments)},
                {"recent_media", records_of(c.recent_media)},
                {"created_at", c.created_at},
                {"process_id", c.process_id}};
}

MediaTurnContext media_turn_context_of(const Dict& o) {
    MediaTurnContext c;
    const Value version = o.get("schema_version");
    c.schema_version = version.is_int() ? version.as_int() : 0;
    c.turn_id = string_in(o, "turn_id");
    c.conversation_id = string_in(o, "conversation_id");
    c.conversation_named = !o.get("conversation_id").is_null();
    c.agent_id = string_in(o, "agent_id");
    c.prompt = string_in(o, "prompt");
    c.response_language = string_in(o, "response_language");
    c.forced_media_intent = string_in(o, "forced_media_intent");
    c.media_models = media_models_of(o.get("media_models"));
    c.media_parameters = media_parameters_of(o.get("media_parameters"));
    const Value selected_held = o.get("capabilities");
    if (const Dict* selected = selected_held.if_dict())
        for (const auto& [kind, entry] : *selected)
            if (const Dict* e = entry.if_dict()) c.capabilities.emplace_back(kind, capability_in(*e));
    const Value catalog_held = o.get("available_model_capabilities");
    if (const Dict* catalog = catalog_held.if_dict())
        for (const auto& [kind, entries] : *catalog) {
            std::vector<MediaModelCapability> listed;
            if (const List* l = entries.if_list())
                for (const Value& e : *l)
                    if (const Dict* d = e.if_dict()) listed.push_back(capability_in(*d));
            c.available_model_capabilities.emplace_back(kind, std::move(listed));
        }
    c.attachments = references_in(o.get("attachments"));
    c.recent_media = references_in(o.get("recent_media"));
    const Value created = o.get("created_at");
    c.created_at = created.is_number() ? created.as_double() : 0;
    const Value pid = o.get("process_id");
    c.process_id = pid.is_int() ? pid.as_int() : 0;
    return c;
}

} // namespace pavo_runtime::core
