#include "opencode_config/opencode_config.h"

#include "json/reader.h"
#include "live_common/live_common.h"
#include "config_dir/config.h"
#include "file_layer/json_files.h"
#include "device_settings/settings.h"

namespace brindle::opencode_config {

fs::path get_opencode_dir() {
    return live_common::app_config_dir(core::AppType::OpenCode);
}

fs::path get_config_path() {
    return get_opencode_dir() / "opencode.json";
}

Result<json::Value> read_config() {
    fs::path path = get_config_path();
    auto text = live_common::read_text_if_exists(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return json::Value::object({{"$schema", kSchemaUrl}});
    auto v = json::parse(**text);
    if (!v) return std::unexpected(core::CoreError::json(path.string(), v.error()));
    return std::move(*v);
}

Status write_config(const json::Value& document) {
    return live_common::write_json_file(get_config_path(), document);
}

Result<json::Object> get_providers() {
    auto doc = read_config();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* p = doc->is_object() ? doc->find("provider") : nullptr;
    if (!p || !p->is_object()) return json::Object{};
    // A limit written as a size ("128k") is read as its number.
    json::Object out = p->as_object();
    for (auto& [id, entry] : out) live_common::sizes_as_numbers_opencode(entry);
    return out;
}

Status remove_provider(std::string_view id) {
    auto doc = read_config();
    if (!doc) return std::unexpected(doc.error());
    if (json::Value* p = doc->is_object() ? doc->find("provider") : nullptr; p && p->is_object())
        p->as_object().erase(id);
    return write_config(*doc);
}

} // namespace brindle::opencode_config
