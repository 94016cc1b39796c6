// Reading openclaw.json, the typed section getters and the health scan.
#include "json/record.h"
#include "json5/document.h"
#include "live_common/live_common.h"
#include "openclaw_config/openclaw_config.h"
#include "config_dir/config.h"
#include "device_settings/settings.h"

namespace brindle::openclaw_config {

// Reads openclaw.json and hands out its parts: the providers, the typed sections, the default
// model and the health warnings. The getters go through read_config_value each time and keep
// nothing, so two calls in a row may see different contents if the file changes in between. Most
// then follow a key path with walk and convert the value found there. An absent section gives an
// empty or default result, while a section that does not fit its type is an error. scan_health
// reads the file itself because it reports a parse failure as a warning, not as an error.
json::Object& ensure_json_object(json::Value& value) {
    if (!value.is_object()) value = json::Value(json::Object{});
    return value.as_object();
}

fs::path get_openclaw_dir() {
    return live_common::app_config_dir(core::AppType::OpenClaw);
}

fs::path get_config_path() {
    return get_openclaw_dir() / "openclaw.json";
}

Result<json::Value> read_config_value() {
    fs::path path = get_config_path();
    auto text = live_common::read_text_if_exists(path);
    if (!text) return std::unexpected(text.error());
    // A missing file reads as the default document, with mode 'merge' and no providers, and
    // nothing is written to disk. The parse result is dereferenced untested because the text is a
    // constant that is valid JSON5; an edit to that constant must keep it so.
    if (!*text) return *json5::parse(kDefaultDocumentText);
    auto v = json5::parse(**text);
    if (!v)
        return std::unexpected(error::config_error("无法将 OpenClaw 配置解析为 JSON5: " + v.error().to_string())
                                   .in_english("Failed to parse OpenClaw config as JSON5: " + v.error().to_string()));
    return std::move(*v);
}

Result<json::Object> get_providers() {
    auto doc = read_config_value();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* models = doc->find("models");
    const json::Value* providers = models && models->is_object() ? models->find("providers") : nullptr;
    // An absent or wrongly typed `models` or `providers` means no providers, not an error.
    if (!providers || !providers->is_object()) return json::Object{};
    // A size written as text ("128k") is read as its number.
    json::Object out = providers->as_object();
    // Changes only the copy made above, so the file keeps its own spelling of the sizes.
    for (auto& [id, entry] : out) live_common::sizes_as_numbers_openclaw(entry);
    return out;
}

namespace {

// Walks a key path whose steps are objects; the last key must merely be present.
const json::Value* walk(const json::Value& root, std::initializer_list<std::string_view> path) {
    // The result points into `root`, so the caller's document must outlive it. Each step is tested
    // before its lookup: with `agents` written as text, the path agents, defaults gives null
    // instead of a lookup in a string.
    const json::Value* v = &root;
    for (std::string_view key : path) {
        if (!v->is_object()) return nullptr;
        v = v->find(key);
        if (!v) return nullptr;
    }
    return v;
}

// Keeps three outcomes apart: an error when the file cannot be read or parsed, an empty optional
// when the path is absent, and an error starting with `prefix` when the value is there but does
// not convert to T.
template <class T>
Result<std::optional<T>> section(std::initializer_list<std::string_view> path, std::string_view prefix) {
    auto doc = read_config_value();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* v = walk(*doc, path);
    if (!v) return std::optional<T>();
    auto rec = json::from_value<T>(*v);
    if (!rec) return std::unexpected(error::config_error(std::string(prefix) + rec.error().to_string()));
    return std::optional<T>(std::move(*rec));
}

} // namespace

Result<core::OpenClawEnvConfig> get_env_config() {
    auto r = section<core::OpenClawEnvConfig>({"env"}, "Failed to parse env config: ");
    if (!r) return std::unexpected(r.error());
    // An absent section becomes a default-constructed config, so callers cannot tell from the
    // result that `env` was missing.
    return r->value_or(core::OpenClawEnvConfig{});
}

Result<core::OpenClawToolsConfig> get_tools_config() {
    auto r = section<core::OpenClawToolsConfig>({"tools"}, "Failed to parse tools config: ");
    if (!r) return std::unexpected(r.error());
    return r->value_or(core::OpenClawToolsConfig{});
}

namespace {

// `agents.defaults.model` written as the primary model's text alone reads as
// the mapping that names it, as OpenClaw reads it.
void model_as_mapping(json::Value& model) {
    // "a/m1" becomes {"primary": "a/m1"}. The new object is built in full before the assignment
    // replaces the text it was made from. Other types pass unchanged and are left for the
    // conversion to judge.
    if (model.is_string()) model = json::Value::object({{"primary", model}});
}

} // namespace

// Does not use section, because the short form of `model` has to be rewritten between finding the
// value and converting it.
Result<std::optional<core::OpenClawAgentsDefaults>> get_agents_defaults() {
    auto doc = read_config_value();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* v = walk(*doc, {"agents", "defaults"});
    if (!v) return std::optional<core::OpenClawAgentsDefaults>();
    json::Value defaults = *v;
    // Edits the local copy. If `defaults` is not an object there is no model to rewrite, and the
    // conversion below decides what to make of it.
    if (json::Value* model = defaults.is_object() ? defaults.find("model") : nullptr) model_as_mapping(*model);
    auto rec = json::from_value<core::OpenClawAgentsDefaults>(defaults);
    if (!rec)
        return std::unexpected(error::config_error("解析 agents.defaults 失败: " + rec.error().to_string())
                                   .in_english("Failed to parse agents.defaults: " + rec.error().to_string()));
    return std::optional<core::OpenClawAgentsDefaults>(std::move(*rec));
}

// Converts the model alone, so a malformed neighbour in `agents.defaults` that makes
// get_agents_defaults fail does not affect this call.
Result<std::optional<core::OpenClawDefaultModel>> get_default_model() {
    auto doc = read_config_value();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* v = walk(*doc, {"agents", "defaults", "model"});
    if (!v) return std::optional<core::OpenClawDefaultModel>();
    json::Value model = *v;
    model_as_mapping(model);
    auto rec = json::from_value<core::OpenClawDefaultModel>(model);
    if (!rec)
        return std::unexpected(error::config_error("解析 agents.defaults.model 失败: " + rec.error().to_string())
                                   .in_english("Failed to parse agents.defaults.model: " + rec.error().to_string()));
    return std::optional<core::OpenClawDefaultModel>(std::move(*rec));
}

Result<std::optional<std::string>> get_default_primary() {
    auto doc = read_config_value();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* model = walk(*doc, {"agents", "defaults", "model"});
    // OpenClaw takes the model as its primary alone (`model: "a/m1"`) or as
    // a mapping that names it.
    if (model && model->is_object()) model = model->find("primary");
    // More lenient than get_default_model: a mapping without `primary`, or with one that is not
    // text, gives none instead of a conversion error. A file that cannot be read or parsed is
    // still an error.
    if (!model || !model->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(model->as_string());
}

OpenClawWarning health_warning(std::string code, std::string message, std::string path) {
    return OpenClawWarning{std::move(code), std::move(message), std::move(path)};
}

// Works on a parsed document without touching the disk. The checks are independent, so one
// document can give several warnings, in the order tools, agents, env. A root that is not an
// object gives none.
std::vector<OpenClawWarning> collect_health_warnings(const json::Value& doc) {
    std::vector<OpenClawWarning> out;
    if (!doc.is_object()) return out;
    if (const json::Value* tools = doc.find("tools"); tools && tools->is_object()) {
        // Only a text value is judged: "custom" gives a warning, while an absent profile or a
        // number passes without one.
        if (const json::Value* p = tools->find("profile"); p && p->is_string()) {
            const std::string& s = p->as_string();
            if (s != "minimal" && s != "coding" && s != "messaging" && s != "full")
                out.push_back(health_warning("invalid_tools_profile",
                                             "tools.profile uses unsupported value '" + s + "'.", "tools.profile"));
        }
    }
    // The key's presence is enough, whatever its value.
    if (const json::Value* d = walk(doc, {"agents", "defaults"}); d && d->is_object() && d->find("timeout"))
        out.push_back(health_warning("legacy_agents_timeout",
                                     "agents.defaults.timeout is deprecated; use agents.defaults.timeoutSeconds.",
                                     "agents.defaults.timeout"));
    if (const json::Value* env = doc.find("env"); env && env->is_object()) {
        // An absent `vars` is fine; a present one must be an object, so a map written as the text
        // '{"A":"1"}' is reported, as is an array.
        if (const json::Value* vars = env->find("vars"); vars && !vars->is_object())
            out.push_back(health_warning(
                "stringified_env_vars",
                "env.vars should be an object. The current value looks stringified or malformed.", "env.vars"));
        if (const json::Value* shell = env->find("shellEnv"); shell && !shell->is_object())
            out.push_back(health_warning(
                "stringified_env_shell_env",
                "env.shellEnv should be an object. The current value looks stringified or malformed.", "env.shellEnv"));
    }
    return out;
}

Result<std::vector<OpenClawWarning>> scan_health() {
    fs::path path = get_config_path();
    auto text = live_common::read_text_if_exists(path);
    if (!text) return std::unexpected(text.error());
    // A missing file counts as healthy, so the default document is not brought in here.
    if (!*text) return std::vector<OpenClawWarning>{};
    auto v = json5::parse(**text);
    // The failure becomes the scan's single warning, so a caller can show it like the others; only
    // a failed read is an error. Here the warning's path is the file's location, not a key path
    // such as "env.vars".
    if (!v)
        return std::vector<OpenClawWarning>{
            health_warning("config_parse_failed",
                           "OpenClaw config could not be parsed as JSON5: " + v.error().to_string(), path.string())};
    return collect_health_warnings(*v);
}

} // namespace brindle::openclaw_config
