// `internal capture-codex-temp`: the Codex files that a run wrote into a
// temporary Codex home are copied back into the stored Codex provider they
// belong to (auth.json and config.toml, MCP server tables left out, since
// those are managed by the MCP list). Prints nothing on success.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/commands/commands.h"
#include "codex_config/codex_config.h"
#include "core/multi_app_config.h"
#include "json/value.h"
#include "services/provider/common_config.h"
#include "file_layer/json_files.h"
#include "app_state/app_state.h"
#include "toml_edit/document.h"
#include "cli/startup/startup_services.h"
#include "text/text.h"

namespace brindle::cli::commands::internal {

namespace fs = std::filesystem;

namespace {

// config.toml without the top-level `mcp_servers` table and the `servers` key
// of an `mcp` table (the `mcp` table goes too when nothing else is left).
error::Result<std::string> strip_mcp_servers_from_config(const std::string& text) {
    if (::brindle::text::trim(text, ::brindle::text::kLineSpace).empty()) return std::string();
    auto doc = toml_edit::Document::parse(text);
    if (!doc)
        return std::unexpected(core::CoreError::config("config.toml: " + doc.error().to_string())
                                   .in_english("config.toml: " + doc.error().to_string()));
    toml_edit::Item& root = doc->root();
    root.remove("mcp_servers");
    if (toml_edit::Item* mcp = root.get("mcp"); mcp && mcp->is_table()) {
        mcp->remove("servers");
        if (mcp->empty()) root.remove("mcp");
    }
    return doc->to_string();
}

error::Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(core::CoreError::io(path.string(), {errno ? errno : EIO, std::system_category()}));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(core::CoreError::io(path.string(), {EIO, std::system_category()}));
    return text;
}

} // namespace

error::Status capture_codex_temp(const std::string& provider_id, const fs::path& codex_home) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    std::optional<core::Provider> provider;
    std::optional<std::string> snippet;
    // The provider as stored now, held until its copy is saved.
    auto lock = (*state)->begin_change();
    if (!lock) return std::unexpected(lock.error());
    {
        const core::MultiAppConfig config = (*state)->config();
        if (const core::ProviderManager* m = config.find_manager(core::AppType::Codex))
            if (const core::Provider* p = m->providers.find(provider_id)) provider = *p;
        snippet = config.common_config_snippets.codex;
    }
    if (!provider)
        return std::unexpected(core::CoreError::localized("provider.not_found", "供应商不存在: " + provider_id,
                                                          "Provider not found: " + provider_id));

    std::string config_text;
    const fs::path config_path = codex_home / "config.toml";
    std::error_code ec;
    if (fs::exists(config_path, ec)) {
        auto text = read_text(config_path);
        if (!text) return std::unexpected(text.error());
        config_text = std::move(*text);
    } else if (const json::Value* stored =
                   provider->settings_config.is_object() ? provider->settings_config.find("config") : nullptr;
               stored && stored->is_string()) {
        config_text = stored->as_string();
    }
    if (auto st = codex_config::validate_config_toml(config_text); !st) return st;
    auto stripped = strip_mcp_servers_from_config(config_text);
    if (!stripped) return std::unexpected(stripped.error());

    json::Value auth = json::Value::object({});
    const fs::path auth_path = codex_home / "auth.json";
    if (fs::exists(auth_path, ec)) {
        auto value = brindle::file_layer::read_json_file(auth_path);
        if (!value) return std::unexpected(value.error());
        auth = std::move(*value);
    }

    core::Provider updated = *provider;
    updated.settings_config = json::Value::object({{"auth", std::move(auth)}, {"config", std::move(*stripped)}});
    services::provider::common_config::normalize_provider_before_save(core::AppType::Codex, updated, snippet);
    (*state)->edit_config([&](core::MultiAppConfig& c) {
        if (core::ProviderManager* m = c.find_manager(core::AppType::Codex))
            if (core::Provider* p = m->providers.find(provider_id)) p->settings_config = updated.settings_config;
    });
    return (*state)->persist_config_to_db();
}

error::Status execute(const Matches& m) {
    if (m.word(1) == "capture-codex-temp")
        return capture_codex_temp(m.get_or("provider_id", ""), fs::path(m.get_or("codex_home", "")));
    return not_built(m, "the internal command");
}

} // namespace brindle::cli::commands::internal
