// Locations and whole-file reads and writes of Codex's live files.
#include <cstdlib>

#include "codex_config/codex_config.h"
#include "json/reader.h"
#include "live_common/live_common.h"
#include "device_settings/claude_paths.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/json_files.h"
#include "device_settings/settings.h"
#include "text/text.h"

namespace brindle::codex_config {

fs::path get_codex_config_dir() {
    return live_common::app_config_dir(core::AppType::Codex);
}

fs::path get_codex_config_path() {
    return get_codex_config_dir() / "config.toml";
}
fs::path get_codex_auth_path() {
    return get_codex_config_dir() / "auth.json";
}
fs::path get_model_catalog_path() {
    return get_codex_config_dir() / kModelCatalogFileName;
}

Result<std::string> read_codex_config_text() {
    auto text = live_common::read_text_if_exists(get_codex_config_path());
    if (!text) return std::unexpected(text.error());
    return text->value_or("");
}

namespace {

// Text that does not read as TOML, named by `what` (the file, or "config.toml"
// for a text that is none yet), whole in each language.
Status check_toml(std::string_view text, const std::string& what) {
    if (text::is_blank(text)) return {};
    if (auto ok = toml_edit::validate(text); !ok) {
        const std::string why = ok.error().to_string();
        return std::unexpected(error::core_error_localized("codex.toml_invalid", "TOML 解析错误: " + what + ": " + why,
                                                           "Cannot read " + what + " as TOML: " + why));
    }
    return {};
}

Status check_toml_for_write(std::string_view text, const fs::path& path) {
    return check_toml(text, path.string());
}

} // namespace

Status validate_config_toml(std::string_view text) {
    return check_toml(text, "config.toml");
}

Result<std::string> read_validated_codex_config_text() {
    auto text = read_codex_config_text();
    if (!text) return text;
    if (auto ok = check_toml(*text, get_codex_config_path().string()); !ok) return std::unexpected(ok.error());
    return text;
}

namespace {
// A config.toml that carries the provider's key as its bearer token.
bool carries_token(std::string_view text) {
    return extract_bearer_token(text).has_value();
}
} // namespace

Status write_codex_config_text(std::string_view text) {
    fs::path path = get_codex_config_path();
    if (auto ok = check_toml_for_write(text, path); !ok) return ok;
    return live_common::write_text_atomic(path, text, carries_token(text));
}

namespace {

// Whether auth.json's text can give Codex a key (text that does not read as
// JSON is taken as one: its content is unknown).
bool may_carry_key(const std::optional<std::string>& text) {
    if (!text) return false;
    auto v = json::parse(*text);
    return !v || auth_json_has_credentials(*v);
}

Status put_file(const fs::path& path, const std::optional<std::string>& text, bool secret) {
    if (!text) return file_layer::delete_file_if_exists(path);
    return live_common::write_text_atomic(path, *text, secret);
}

} // namespace

Status write_codex_files(const std::optional<std::string>& auth_text, const std::optional<std::string>& config_text) {
    fs::path auth_path = get_codex_auth_path();
    fs::path config_path = get_codex_config_path();
    if (auth_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(auth_path.parent_path(), ec);
        if (ec) return std::unexpected(error::core_error_io(auth_path.parent_path(), ec));
    }
    auto old_auth = live_common::read_text_if_exists(auth_path);
    if (!old_auth) return std::unexpected(old_auth.error());
    auto old_config = live_common::read_text_if_exists(config_path);
    if (!old_config) return std::unexpected(old_config.error());
    if (config_text)
        if (auto ok = check_toml_for_write(*config_text, config_path); !ok) return ok;

    const bool auth_changes = *old_auth != auth_text;
    const bool config_changes = *old_config != config_text;
    // Codex reads both files whenever it starts, and this process may die between
    // any two renames: the outgoing key leaves auth.json before the address
    // changes, and the incoming key arrives only after it, so no instant pairs
    // one provider's key with another's server.
    // The keyless step writes an empty object rather than deleting the file,
    // so that auth.json keeps the permissions its owner gave it.
    bool cleared = false;
    if (auth_changes && config_changes && may_carry_key(*old_auth)) {
        if (auto st = live_common::write_text_atomic(auth_path, "{}", true); !st) return st;
        cleared = true;
    }
    if (config_changes)
        if (auto st = put_file(config_path, config_text, config_text && carries_token(*config_text)); !st) {
            if (cleared) (void)put_file(auth_path, *old_auth, true);
            return st;
        }
    if (!auth_changes) return {};
    auto written = put_file(auth_path, auth_text, true);
    if (written) return {};
    // Back as it was, in the same order: the address first, then its key.
    if (config_changes) (void)put_file(config_path, *old_config, *old_config && carries_token(**old_config));
    (void)put_file(auth_path, *old_auth, true);
    return written;
}

Status write_codex_live_atomic(const std::optional<json::Value>& auth, const std::optional<std::string>& config_text) {
    // auth.json holds an object; anything else would sign Codex out.
    if (auth && !auth->is_object())
        return std::unexpected(error::core_error_localized(
            "live.document.not_object", "拒绝写入 " + get_codex_auth_path().string() + ": 内容不是 JSON 对象",
            "Refusing to write " + get_codex_auth_path().string() + ": the content is not a JSON object"));
    std::optional<std::string> auth_text;
    if (auth) {
        // What the user's auth.json holds besides the key keeps its layout.
        auto text = file_layer::json_file_text(get_codex_auth_path(), *auth);
        if (!text) return std::unexpected(text.error());
        auth_text = std::move(*text);
    }
    return write_codex_files(auth_text, config_text.value_or(""));
}

Result<json::Value> read_codex_live_settings() {
    fs::path auth_path = get_codex_auth_path();
    json::Value auth = json::Value(json::Object{});
    bool auth_missing = true;
    if (live_common::path_exists(auth_path)) {
        auto v = file_layer::read_json_file(auth_path);
        if (!v) return std::unexpected(v.error());
        auth = std::move(*v);
        auth_missing = false;
    }
    auto text = read_validated_codex_config_text();
    if (!text) return std::unexpected(text.error());
    if (auth_missing && text::is_blank(*text))
        return std::unexpected(error::core_error_localized("codex.live.missing", "Codex 配置文件不存在",
                                                           "Codex configuration is missing"));
    json::Object out;
    out.push_back_unique("auth", std::move(auth));
    out.push_back_unique("config", json::Value(*text));
    if (auto catalog = read_model_catalog_back(*text)) out.push_back_unique("modelCatalog", std::move(*catalog));
    return json::Value(std::move(out));
}

void delete_provider_backup_files(std::string_view, std::string_view provider_name) {
    std::string part = device_settings::sanitize_provider_name(provider_name);
    fs::path dir = get_codex_config_dir();
    (void)file_layer::delete_file_if_exists(dir / ("auth-" + part + ".json"));
    (void)file_layer::delete_file_if_exists(dir / ("config-" + part + ".toml"));
}

} // namespace brindle::codex_config
