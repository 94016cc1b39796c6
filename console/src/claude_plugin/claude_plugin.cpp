#include "claude_plugin/claude_plugin.h"

#include "codex_config/codex_config.h"
#include "gemini_config/gemini_config.h"
#include "hermes_config/hermes_config.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "device_settings/claude_paths.h"
#include "device_settings/settings.h"

namespace brindle::claude_plugin {

namespace {

std::optional<fs::path> home() {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return std::nullopt;
    return fs::path(h);
}

// Atomic replacement: a reader never sees half a file. A file that is there
// keeps its layout (what did not change keeps its text); a new one is
// written pretty, with a final line break.
error::Status write_document(const fs::path& path, const json::Value& doc) {
    auto old = live_common::read_text_if_exists(path);
    if (!old) return std::unexpected(old.error());
    if (!*old) return live_common::write_text_atomic(path, json::to_pretty_string(doc) + "\n");
    return live_common::write_json_file(path, doc);
}

} // namespace

error::Result<fs::path> claude_dir() {
    if (auto dir = device_settings::get_claude_override_dir()) return *dir;
    auto h = home();
    if (!h)
        return std::unexpected(
            error::config_error("无法获取用户主目录").in_english("Cannot find the user's home directory"));
    return *h / ".claude";
}

error::Result<fs::path> claude_config_json_path() {
    auto dir = claude_dir();
    if (!dir) return dir;
    return *dir / "config.json";
}

error::Result<std::optional<std::string>> read_config_text() {
    auto path = claude_config_json_path();
    if (!path) return std::unexpected(path.error());
    return live_common::read_text_if_exists(*path);
}

error::Result<bool> write_primary_api_key() {
    auto path = claude_config_json_path();
    if (!path) return std::unexpected(path.error());
    auto dir = claude_dir();
    if (!dir) return std::unexpected(dir.error());
    if (!live_common::path_exists(*dir)) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        if (ec) return std::unexpected(error::core_error_io(*dir, ec));
    }
    auto text = read_config_text();
    if (!text) return std::unexpected(text.error());
    json::Value doc = json::Value(json::Object{});
    if (*text) {
        auto parsed = json::parse(**text);
        if (!parsed) return std::unexpected(core::CoreError::json(path->string(), parsed.error()));
        if (!parsed->is_object())
            return std::unexpected(error::config_error(path->string() + " 根必须是对象")
                                       .in_english(path->string() + " root must be an object"));
        doc = std::move(*parsed);
        const json::Value* key = doc.find("primaryApiKey");
        if (key && key->is_string() && key->as_string() == "any") return false;
    }
    doc.as_object().insert_or_assign("primaryApiKey", json::Value("any"));
    if (auto st = write_document(*path, doc); !st) return std::unexpected(st.error());
    return true;
}

error::Result<bool> clear_primary_api_key() {
    auto path = claude_config_json_path();
    if (!path) return std::unexpected(path.error());
    auto text = read_config_text();
    if (!text) return std::unexpected(text.error());
    if (!*text) return false;
    auto doc = json::parse(**text);
    if (!doc || !doc->is_object() || !doc->as_object().erase("primaryApiKey")) return false;
    if (auto st = write_document(*path, *doc); !st) return std::unexpected(st.error());
    return true;
}

error::Status sync_for_provider(core::AppType app, const core::Provider& provider) {
    if (app != core::AppType::Claude || !device_settings::get_enable_claude_plugin_integration()) return {};
    auto r = provider.category == "official" ? clear_primary_api_key() : write_primary_api_key();
    if (!r) return std::unexpected(r.error());
    return {};
}

error::Status set_integration_enabled(bool enabled) {
    auto r = enabled ? write_primary_api_key() : clear_primary_api_key();
    if (!r) return std::unexpected(r.error());
    return {};
}

error::Result<std::filesystem::path> parent_dir_or_home(const std::filesystem::path& file, std::string_view fallback) {
    if (file.has_parent_path()) return file.parent_path();
    const char* h = std::getenv("HOME");
    if (h && *h) return std::filesystem::path(h) / std::string(fallback);
    std::string name(fallback);
    return std::unexpected(
        error::core_error_localized("home_dir_not_found", "无法确定 " + name + " 配置目录：用户主目录不存在",
                                    "Cannot determine " + name + " config directory: user home not found"));
}

error::Result<std::filesystem::path> app_prompt_file_path(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: {
            auto dir = parent_dir_or_home(device_settings::get_claude_settings_path(), ".claude");
            if (!dir) return dir;
            return *dir / "CLAUDE.md";
        }
        case core::AppType::Codex: {
            auto dir = parent_dir_or_home(codex_config::get_codex_auth_path(), ".codex");
            if (!dir) return dir;
            return *dir / "AGENTS.md";
        }
        case core::AppType::Gemini: return gemini_config::get_gemini_dir() / "GEMINI.md";
        case core::AppType::OpenCode: return opencode_config::get_opencode_dir() / "AGENTS.md";
        case core::AppType::Hermes: return hermes_config::get_hermes_dir() / "AGENTS.md";
        case core::AppType::OpenClaw: return openclaw_config::get_openclaw_dir() / "AGENTS.md";
    }
    return std::filesystem::path();
}

} // namespace brindle::claude_plugin
