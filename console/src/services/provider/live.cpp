/*
 * Copies a tool's live files before a change, puts them back when the change fails, and works out
 * what a provider's settings look like in the form those files use. A snapshot is a list of paths
 * with the exact text found there, or no text where the file was absent, and the restore relies on
 * that difference to choose between writing and deleting. Building a provider's live form happens
 * in memory: it may read Gemini's settings file but writes nothing. The Gemini sign-in choice is
 * separate and goes to the device settings.
 */
#include "services/provider/live.h"

#include "services/provider/common_config.h"
#include "services/provider/validate.h"

#include <spdlog/spdlog.h>

#include "codex_config/codex_config.h"
#include "hermes_config/hermes_config.h"
#include "live_common/live_common.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "device_settings/claude_paths.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/json_files.h"
#include "device_settings/settings.h"
#include "text/text.h"

namespace brindle::services::provider {

// Keeps three outcomes apart: no file gives an empty optional, a readable file gives its value,
// and a file that is there but fails to read gives an error. Callers can then treat absence as
// normal without hiding a broken file.
error::Result<std::optional<json::Value>> read_json_if_exists(const std::filesystem::path& path) {
    if (!live_common::path_exists(path)) return std::optional<json::Value>();
    auto v = file_layer::read_json_file(path);
    if (!v) return std::unexpected(v.error());
    return std::optional<json::Value>(std::move(*v));
}

namespace {

// The file's bytes after checking that it reads as the tool's format.
error::Result<std::optional<std::string>> capture_file(const std::filesystem::path& path,
                                                       error::Status (*check)(const std::filesystem::path&)) {
    // An empty result records that the file did not exist, which a restore later answers by
    // removing whatever has appeared there. Present but empty is a different state and gives an
    // empty string.
    if (!live_common::path_exists(path)) return std::optional<std::string>();
    if (check)
        if (auto st = check(path); !st) return std::unexpected(st.error());
    // The text is returned as it stands, not rebuilt from the parsed value, so a restore brings
    // back the file's own spacing and key order.
    return live_common::read_text_if_exists(path);
}

error::Status check_json(const std::filesystem::path& path) {
    auto v = file_layer::read_json_file(path);
    if (!v) return std::unexpected(v.error());
    return {};
}

// The path is ignored because the Codex reader finds its file itself; the parameter is there to
// fit the function pointer that the capture uses.
error::Status check_codex_config(const std::filesystem::path&) {
    auto t = codex_config::read_validated_codex_config_text();
    if (!t) return std::unexpected(t.error());
    return {};
}

error::Status check_env(const std::filesystem::path&) {
    auto e = gemini_config::read_gemini_env();
    if (!e) return std::unexpected(e.error());
    return {};
}

} // namespace

// Fails as a whole if one file cannot be read or does not pass its check, so a caller that
// captures first stops before it has changed anything. Files are recorded in the order listed
// here, and the restore depends on that order for Codex: the auth file first, the config file
// second.
error::Result<LiveSnapshot> capture_live_snapshot(core::AppType app) {
    LiveSnapshot s;
    s.app = app;
    std::vector<std::pair<std::filesystem::path, error::Status (*)(const std::filesystem::path&)>> files;
    switch (app) {
        case core::AppType::Claude: files = {{device_settings::get_claude_settings_path(), check_json}}; break;
        case core::AppType::Codex:
            files = {{codex_config::get_codex_auth_path(), check_json},
                     {codex_config::get_codex_config_path(), check_codex_config}};
            break;
        case core::AppType::Gemini:
            files = {{gemini_config::get_gemini_env_path(), check_env},
                     {gemini_config::get_gemini_settings_path(), check_json}};
            break;
        case core::AppType::OpenCode: files = {{opencode_config::get_config_path(), check_json}}; break;
        case core::AppType::Hermes: {
            // Hermes keeps its whole configuration in one text file; its own
            // reader takes the copy that its writer puts back on a rollback.
            auto text = hermes_config::read_config_text();
            if (!text) return std::unexpected(text.error());
            s.files.emplace_back(hermes_config::get_hermes_config_path(), std::move(*text));
            return s;
        }
        // With no check function the text is captured without being parsed, so a malformed
        // OpenClaw file does not fail at this point.
        case core::AppType::OpenClaw: files = {{openclaw_config::get_config_path(), nullptr}}; break;
    }
    for (const auto& [path, check] : files) {
        auto content = capture_file(path, check);
        if (!content) return std::unexpected(content.error());
        s.files.emplace_back(path, std::move(*content));
    }
    return s;
}

// Makes each file match its captured state and stops at the first error. The paired Codex write is
// chosen only when both recorded paths are still the ones in use now; otherwise the files go
// through the general loop one by one.
error::Status restore_live_snapshot(const LiveSnapshot& s) {
    // Codex's key and address are in two files: they go back in the order that
    // never pairs the key of one provider with the address of another.
    if (s.app == core::AppType::Codex && s.files.size() == 2 &&
        s.files[0].first == codex_config::get_codex_auth_path() &&
        s.files[1].first == codex_config::get_codex_config_path())
        return codex_config::write_codex_files(s.files[0].second, s.files[1].second);
    for (const auto& [path, content] : s.files) {
        // A file that still holds what was captured is left alone: a rollback
        // after a write that never happened changes nothing (and needs no
        // write access).
        auto now = live_common::read_text_if_exists(path);
        // Both sides may be empty, so a file that was absent and still is also counts as
        // unchanged. If the current text cannot be read, the test fails and the restore goes
        // ahead.
        if (now && *now == content) continue;
        if (content && s.app == core::AppType::Hermes) {
            if (auto st = hermes_config::write_config_text(*content); !st) return st;
        } else if (content) {
            // The directory may have disappeared since the capture, and the write needs it. A bare
            // file name has no parent to create.
            if (path.has_parent_path()) {
                std::error_code ec;
                std::filesystem::create_directories(path.parent_path(), ec);
                if (ec) return std::unexpected(error::core_error_io(path.parent_path(), ec));
            }
            if (auto st = live_common::write_text_atomic(path, *content); !st) return st;
        } else if (live_common::path_exists(path)) {
            // Nothing was captured for this path, so a file found here now appeared after the
            // snapshot and is removed.
            if (auto st = file_layer::delete_file_if_exists(path); !st) return st;
        }
    }
    return {};
}

// All conditions must hold, and the provider's flag has to be set to true: an unset flag counts as
// no. A snippet of blanks never applies, whatever the flag says.
bool common_config_applies(const core::Provider& provider, const std::optional<std::string>& snippet,
                           bool apply_common) {
    return apply_common && snippet && !text::is_blank(*snippet) && provider.meta &&
           provider.meta->common_config_enabled == true;
}

// Only Claude, Codex and Gemini have such a form; the other three tools give an error. An edit
// calls this for the old and the new provider and compares the results to decide whether the files
// need writing, so the output must depend on the inputs and the live file alone.
error::Result<json::Value> build_live_snapshot(core::AppType app, const core::Provider& provider,
                                               const std::optional<std::string>& snippet, bool apply_common) {
    json::Value s = provider.settings_config;
    if (common_config_applies(provider, snippet, apply_common))
        s = common_config::apply_common_config(app, provider, snippet, true);
    switch (app) {
        case core::AppType::Claude:
            // The model variables go out in the form the tool reads (a stored
            // ANTHROPIC_SMALL_FAST_MODEL becomes the three default-model keys),
            // whether the value lands in the file now or in a takeover backup
            // that goes back to the file later.
            normalize_claude_model_env(s);
            return s;
        case core::AppType::Codex: {
            if (!s.is_object())
                return std::unexpected(
                    error::config_error("Codex 配置必须是 JSON 对象").in_english("Codex config must be a JSON object"));
            json::Object out;
            // A missing auth stays missing in the result, whereas config is always present: when
            // it is absent or not a string it becomes an empty text. Blank text skips the TOML
            // check and goes out as it is.
            if (const json::Value* auth = s.find("auth")) out.push_back_unique("auth", *auth);
            const json::Value* cfg = s.find("config");
            std::string text = cfg && cfg->is_string() ? cfg->as_string() : std::string();
            if (!text::is_blank(text))
                if (auto ok = codex_config::validate_config_toml(text); !ok) return std::unexpected(ok.error());
            out.push_back_unique("config", json::Value(std::move(text)));
            return json::Value(std::move(out));
        }
        case core::AppType::Gemini: {
            json::Value env = json::Value(json::Object{});
            if (const json::Value* e = s.is_object() ? s.find("env") : nullptr) env = *e;
            const json::Value* c = s.is_object() ? s.find("config") : nullptr;
            auto live_settings = [&]() -> error::Result<std::optional<json::Value>> {
                return read_json_if_exists(gemini_config::get_gemini_settings_path());
            };
            json::Value config = json::Value(json::Object{});
            // A provider with no config of its own, be it missing, null or {}, takes over the
            // whole live settings file, or {} when there is none. Leaving it empty would make the
            // result look as if the user's settings had been cleared.
            if (!c || c->is_null() || (c->is_object() && c->as_object().empty())) {
                auto live = live_settings();
                if (!live) return std::unexpected(live.error());
                if (*live) config = std::move(**live);
            } else if (!c->is_object()) {
                return std::unexpected(error::core_error_localized(
                    "gemini.validation.invalid_config", "Gemini 配置格式错误: config 必须是对象或 null",
                    "Gemini config invalid: config must be an object or null"));
            } else {
                auto live = live_settings();
                if (!live) return std::unexpected(live.error());
                if (*live && (*live)->is_object()) config = std::move(**live);
                // The provider's keys are laid over the live ones at the top level only. Live
                // {"a":1,"b":2} with config {"b":3} gives {"a":1,"b":3}, while a nested object is
                // replaced whole. Live content that is not an object was passed over above, so the
                // target is an object here.
                for (const auto& [k, v] : c->as_object()) config.as_object().insert_or_assign(k, v);
            }
            return json::Value::object({{"env", std::move(env)}, {"config", std::move(config)}});
        }
        case core::AppType::OpenCode:
            return std::unexpected(error::config_error("OpenCode 不支持代理接管备份")
                                       .in_english("OpenCode does not support proxy takeover backups"));
        case core::AppType::Hermes:
            return std::unexpected(error::config_error("Hermes 不支持代理接管备份")
                                       .in_english("Hermes does not support proxy takeover backups"));
        case core::AppType::OpenClaw:
            return std::unexpected(error::config_error("OpenClaw 不支持代理接管备份")
                                       .in_english("OpenClaw does not support proxy takeover backups"));
    }
    return s;
}

// Returns without writing when the stored type is already the wanted one. Otherwise the change is
// made on the settings handed over by the locked update, not on the copy read for the comparison,
// so the early read cannot overwrite other fields with old values.
error::Status set_gemini_auth_type(bool api_key_mode) {
    std::string wanted = api_key_mode ? "gemini-api-key" : "oauth-personal";
    core::AppSettings current = device_settings::get_settings();
    if (current.security && current.security->auth && current.security->auth->selected_type == wanted) return {};
    return device_settings::locked_update([&](core::AppSettings& s) {
        // The two levels are created only where absent, since emplacing over existing ones would
        // wipe the fields beside the selected type.
        if (!s.security) s.security.emplace();
        if (!s.security->auth) s.security->auth.emplace();
        s.security->auth->selected_type = wanted;
    });
}

} // namespace brindle::services::provider
