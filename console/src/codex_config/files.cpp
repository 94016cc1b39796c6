// Locations and whole-file reads and writes of Codex's live files.
#include <cstdlib>

#include "codex_config/codex_config.h"
#include "json/reader.h"
#include "live_common/live_common.h"
#include "device_settings/claude_paths.h"
#include "config_dir/config.h"
#include "config_dir/json_files.h"
#include "device_settings/settings.h"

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

Status validate_config_toml(std::string_view text) {
    if (live_common::is_blank(text)) return {};
    if (auto ok = toml_edit::validate(text); !ok)
        return std::unexpected(core::CoreError::toml("config.toml", ok.error().to_string()));
    return {};
}

Result<std::string> read_validated_codex_config_text() {
    auto text = read_codex_config_text();
    if (!text) return text;
    if (auto ok = validate_config_toml(*text); !ok) return std::unexpected(ok.error());
    return text;
}

namespace {

Status check_toml_for_write(std::string_view text, const fs::path& path) {
    if (live_common::is_blank(text)) return {};
    if (auto ok = toml_edit::validate(text); !ok)
        return std::unexpected(core::CoreError::toml(path.string(), ok.error().to_string()));
    return {};
}

} // namespace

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

Status write_codex_live_atomic(const std::optional<json::Value>& auth, const std::optional<std::string>& config_text) {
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

    std::string text = config_text.value_or("");
    if (auto ok = check_toml_for_write(text, config_path); !ok) return ok;

    if (auth) {
        if (auto st = live_common::write_json_file(auth_path, *auth, true); !st) return st;
    } else if (auto st = config_dir::delete_file_if_exists(auth_path); !st) {
        return st;
    }
    auto written = live_common::write_text_atomic(config_path, text, carries_token(text));
    if (written) return {};
    // Put the credentials back as they were; config.toml kept its old content.
    if (!*old_auth) {
        (void)config_dir::delete_file_if_exists(auth_path);
    } else {
        (void)live_common::write_text_atomic(auth_path, **old_auth);
    }
    return written;
}

Result<json::Value> read_codex_live_settings() {
    fs::path auth_path = get_codex_auth_path();
    json::Value auth = json::Value(json::Object{});
    bool auth_missing = true;
    if (live_common::path_exists(auth_path)) {
        auto v = config_dir::read_json_file(auth_path);
        if (!v) return std::unexpected(v.error());
        auth = std::move(*v);
        auth_missing = false;
    }
    auto text = read_validated_codex_config_text();
    if (!text) return std::unexpected(text.error());
    if (auth_missing && live_common::is_blank(*text))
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
    (void)config_dir::delete_file_if_exists(dir / ("auth-" + part + ".json"));
    (void)config_dir::delete_file_if_exists(dir / ("config-" + part + ".toml"));
}

} // namespace brindle::codex_config
