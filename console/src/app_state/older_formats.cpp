#include "app_state/older_formats.h"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "codex_config/codex_config.h"
#include "config_dir/config.h"
#include "database/dao/provider_store.h"
#include "file_layer/writes.h"
#include "database/dao/providers.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/text.h"
#include "toml_edit/document.h"

namespace brindle::app_state {

namespace providers = database::dao::providers;

namespace {

// The file's bytes, or the system's own reason it could not be read (a file
// that exists but may not be read, a folder in its place).
Result<std::string> read_text(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(error::core_error_io(path, std::error_code(errno, std::system_category())));
    std::string text;
    char piece[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(error::core_error_io(path, std::error_code(err, std::system_category())));
        }
        if (n == 0) break;
        text.append(piece, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

void migrate_legacy_codex_configs(database::Database& db, core::MultiAppConfig& config) {
    core::ProviderManager* m = config.find_manager(core::AppType::Codex);
    if (!m) return;
    for (auto& [id, p] : m->providers) {
        json::Value* cfg = p.settings_config.is_object() ? p.settings_config.find("config") : nullptr;
        if (!cfg || !cfg->is_string() || text::trimmed(cfg->as_string(), text::kLineSpace).empty()) continue;
        auto doc = toml_edit::Document::parse(cfg->as_string());
        if (!doc) continue; // a text that is not TOML is left as it is
        const toml_edit::Item& t = doc->root();
        if (t.contains("model_provider") || (!t.contains("base_url") && !t.contains("wire_api"))) continue;
        auto text_of = [&](const char* key, const char* fallback) {
            const toml_edit::Item* v = t.get(key);
            const std::string* text = v ? v->as_string() : nullptr;
            return text::trimmed(text ? *text : fallback, text::kLineSpace);
        };
        // No `model_provider` here, so the endpoint is the top-level one.
        std::string base_url =
            text::trimmed(codex_config::effective_base_url(cfg->as_string()).value_or(""), text::kLineSpace);
        std::string model = text_of("model", "gpt-5.4");
        std::string wire_api = text_of("wire_api", "responses");
        const toml_edit::Item* auth_item = t.get("requires_openai_auth");
        std::optional<bool> requires_auth = auth_item ? auth_item->as_bool() : std::nullopt;
        const toml_edit::Item* env_item = t.get("env_key");
        std::optional<std::string> env_key;
        if (const std::string* e = env_item ? env_item->as_string() : nullptr) env_key = *e;
        std::string name_source = text::trimmed(id, text::kLineSpace).empty() ? p.name : id;
        std::string key = codex_config::provider_key_from_name(name_source);
        // Every other top-level key is carried over as the user wrote it.
        std::vector<std::string> kept;
        for (const toml_edit::Entry& e : t.entries()) {
            const std::string& ks = e.key;
            if (ks == "name" || ks == "model" || ks == "env_key" || ks == "base_url" || ks == "wire_api" ||
                ks == "requires_openai_auth")
                continue;
            toml_edit::Entry copy = e;
            copy.position.reset();
            copy.item.clear_positions();
            toml_edit::Document one;
            one.root().entries().push_back(std::move(copy));
            kept.push_back(text::trimmed(one.to_string(), text::kLineSpace));
        }
        std::string out = "model_provider = \"" + key + "\"\nmodel = \"" + model + "\"\n";
        for (const auto& line : kept) out += line + "\n";
        out += "\n[model_providers." + key + "]\nname = \"" + key + "\"\n";
        if (!base_url.empty()) out += "base_url = \"" + base_url + "\"\n";
        out += "wire_api = \"" + wire_api + "\"\n";
        if (!requires_auth || *requires_auth) {
            out += "requires_openai_auth = true\n";
        } else {
            out += "requires_openai_auth = false\n";
            if (env_key && !text::trimmed(*env_key, text::kLineSpace).empty())
                out += "env_key = \"" + *env_key + "\"\n";
        }
        spdlog::info("Migrated legacy Codex config for provider '{}' to model_provider format", id);
        // Stored over the settings as they are now, and only while they still
        // hold the text this started from: an edit meanwhile keeps its own.
        const std::string legacy = cfg->as_string();
        *cfg = json::Value(out);
        auto written =
            database::dao::provider_store::change_settings(db, core::AppType::Codex, id, [&](json::Value& settings) {
                json::Value* stored = settings.is_object() ? settings.find("config") : nullptr;
                if (!stored || !stored->is_string() || stored->as_string() != legacy) return false;
                *stored = json::Value(out);
                return true;
            });
        if (!written)
            spdlog::warn("Failed to persist migrated Codex config for provider '{}': {}", id,
                         error::error_text(written.error()));
    }
}

// ---- Legacy files ----

bool migrate_mcp_to_unified(core::MultiAppConfig& config) {
    if (config.mcp.servers) {
        spdlog::debug("MCP 配置已是统一结构，跳过迁移");
        return false;
    }
    spdlog::info("检测到旧版 MCP 配置格式，开始迁移到 v3.7.0 统一结构...");
    json::OrderedMap<core::McpServer> unified;
    std::vector<std::string> conflicts;
    const std::pair<core::McpConfig*, core::AppType> sections[] = {{&config.mcp.claude, core::AppType::Claude},
                                                                   {&config.mcp.codex, core::AppType::Codex},
                                                                   {&config.mcp.gemini, core::AppType::Gemini},
                                                                   {&config.mcp.opencode, core::AppType::OpenCode},
                                                                   {&config.mcp.hermes, core::AppType::Hermes}};
    for (const auto& [section, app] : sections) {
        for (const auto& [id, value] : section->servers) {
            const json::Value* en = value.is_object() ? value.find("enabled") : nullptr;
            bool enabled = en && en->is_bool() ? en->as_bool() : true;
            const json::Value* server = value.is_object() ? value.find("server") : nullptr;
            json::Value spec = server ? *server : json::Value(json::Object{});
            if (core::McpServer* existing = unified.find(id)) {
                core::set_enabled(existing->apps, app, enabled);
                if (!(existing->server == spec))
                    conflicts.push_back("MCP '" + id + "' 在 " + std::string(core::app_id(app)) +
                                        " 和之前的应用中配置不同，将使用首次遇到的配置");
                continue;
            }
            core::McpServer m;
            m.id = id;
            const json::Value* name = value.is_object() ? value.find("name") : nullptr;
            m.name = name && name->is_string() ? name->as_string() : id;
            m.server = spec;
            core::set_enabled(m.apps, app, enabled);
            for (auto [key, field] : {std::pair{"description", &m.description}, std::pair{"homepage", &m.homepage},
                                      std::pair{"docs", &m.docs}}) {
                const json::Value* v = value.is_object() ? value.find(key) : nullptr;
                if (v && v->is_string()) *field = v->as_string();
            }
            if (const json::Value* tags = value.is_object() ? value.find("tags") : nullptr; tags && tags->is_array())
                for (const auto& t : tags->as_array())
                    if (t.is_string()) m.tags.push_back(t.as_string());
            unified.insert_or_assign(id, std::move(m));
        }
    }
    if (!conflicts.empty()) {
        spdlog::warn("MCP 迁移过程中检测到配置冲突：");
        for (const auto& c : conflicts) spdlog::warn("  - {}", c);
    }
    spdlog::info("MCP 迁移完成，共迁移 {} 个服务器{}", unified.size(),
                 conflicts.empty() ? std::string() : "（存在 " + std::to_string(conflicts.size()) + " 个冲突）");
    config.mcp.servers = std::move(unified);
    for (const auto& [section, app] : sections) section->servers = {};
    return true;
}

core::MultiAppConfig default_multi_app_config() {
    core::MultiAppConfig config;
    for (core::AppType app : core::kAllApps) config.ensure_manager(app);
    // No unified MCP map yet, and no skill repositories: the file starts bare.
    config.mcp.servers.reset();
    config.skills = core::SkillStore{};
    return config;
}

Status save_legacy_config(const core::MultiAppConfig& config, const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        fs::path bak = path;
        bak += ".bak";
        if (auto copied = file_layer::copy_file(path, bak); !copied)
            spdlog::warn("备份 config.json 到 .bak 失败: {}", error::error_text(copied.error()));
    }
    // The file holds the providers' keys: no access for group or others.
    return file_layer::write_text_atomic(path, json::to_pretty_text(config), true);
}

namespace {

// The text of a legacy JSON file with any leading byte-order marks dropped:
// editors on some systems put one there, and the JSON reader refuses it.
Result<std::string> read_legacy_text(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return text;
    std::string_view body = *text;
    std::size_t marks = 0;
    while (body.substr(marks, 3) == "\xEF\xBB\xBF") marks += 3;
    text->erase(0, marks);
    return text;
}

// The skills section a config.json without one takes from skills.json; a
// file that cannot be read or parsed is passed over with a warning.
bool import_legacy_skill_store(core::MultiAppConfig& config, const fs::path& skills_file) {
    std::error_code ec;
    if (!fs::exists(skills_file, ec)) return false;
    auto text = read_legacy_text(skills_file);
    if (!text) {
        spdlog::warn("读取旧版 skills.json 失败: {}", error::error_text(text.error()));
        return false;
    }
    auto store = json::from_text<core::SkillStore>(*text);
    if (!store) {
        spdlog::warn("解析旧版 skills.json 失败: {}", store.error().to_string());
        return false;
    }
    config.skills = std::move(*store);
    spdlog::info("已从旧版 skills.json 导入 Claude Skills 配置");
    return true;
}

} // namespace

Result<core::MultiAppConfig> load_legacy_config(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        spdlog::info("配置文件不存在，创建新的多应用配置");
        core::MultiAppConfig config = default_multi_app_config();
        if (auto saved = save_legacy_config(config, path); !saved) return std::unexpected(saved.error());
        return config;
    }
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error());
    auto value = json::parse(*text);
    if (!value) return std::unexpected(core::CoreError::json(path.string(), value.error()));
    if (value->is_object()) {
        const json::Value* providers_v = value->find("providers");
        const json::Value* current_v = value->find("current");
        if (providers_v && providers_v->is_object() && current_v && current_v->is_string() && !value->find("apps"))
            return std::unexpected(error::core_error_localized(
                "config.unsupported_v1",
                "检测到旧版 v1 配置格式。当前版本已不再支持运行时自动迁移。\n\n解决方案：\n1. 安装 v3.2.x "
                "版本进行一次性自动迁移\n2. 或手动编辑 ~/.brindle/config.json，将顶层结构调整为：\n   "
                "{\"version\": 2, \"claude\": {...}, \"codex\": {...}, \"mcp\": {...}}\n\n",
                "Detected legacy v1 config. Runtime auto-migration is no longer supported.\n\nSolutions:\n1. Install "
                "v3.2.x for one-time auto-migration\n2. Or manually edit ~/.brindle/config.json to adjust the "
                "top-level structure:\n   {\"version\": 2, \"claude\": {...}, \"codex\": {...}, \"mcp\": {...}}\n\n"));
    }
    const bool has_skills = value->is_object() && value->find("skills");
    // Read from the text, not the value: a repeated key and the position of an
    // error are only known there.
    auto config = json::from_text<core::MultiAppConfig>(*text);
    if (!config) return std::unexpected(core::CoreError::json(path.string(), config.error()));
    bool changed = false;
    if (!has_skills) changed = import_legacy_skill_store(*config, path.parent_path() / "skills.json");
    // Files of earlier editions may lack the sections of the tools added later.
    for (core::AppType app :
         {core::AppType::Gemini, core::AppType::OpenCode, core::AppType::Hermes, core::AppType::OpenClaw}) {
        if (config->find_manager(app)) continue;
        config->ensure_manager(app);
        changed = true;
    }
    if (migrate_mcp_to_unified(*config)) {
        spdlog::info("MCP 配置已迁移到 v3.7.0 统一结构，保存配置...");
        changed = true;
    }
    if (config->claude_common_config_snippet) {
        spdlog::info("迁移通用配置：claude_common_config_snippet → common_config_snippets.claude");
        config->common_config_snippets.claude = std::move(config->claude_common_config_snippet);
        config->claude_common_config_snippet.reset();
        changed = true;
    }
    if (changed) {
        spdlog::info("配置结构已更新，保存配置...");
        if (auto saved = save_legacy_config(*config, path); !saved) return std::unexpected(saved.error());
    }
    return std::move(*config);
}

namespace {

// The install state of each skill folder, as the older skills file keeps it,
// turned into installed skills: only installed entries count, each enabled for
// Claude, the tool that file served.
core::SkillsIndex index_from_skill_states(const json::OrderedMap<core::SkillState>& states,
                                          std::vector<core::SkillRepo> repos) {
    core::SkillsIndex index;
    index.ssot_migration_pending = true;
    index.repos = std::move(repos);
    for (const auto& [dir, state] : states) {
        if (!state.installed) continue;
        core::InstalledSkill k;
        k.id = "local:" + dir;
        k.name = dir;
        k.directory = dir;
        k.apps.claude = true;
        k.installed_at =
            std::chrono::duration_cast<std::chrono::seconds>(state.installed_at.time.time_since_epoch()).count();
        std::string id = k.id; // copied first: the arguments' order of evaluation is not fixed
        index.skills.insert_or_assign(std::move(id), std::move(k));
    }
    return index;
}

// The older skills file comes in two shapes: a SkillStore ({"skills": {dir:
// state}, "repos": [..]}) and, older still, the bare map of states. A store is
// told apart by a `skills` or `repos` member that is not itself the state of a
// folder of that name.
bool looks_like_skill_store(const json::Value& value) {
    if (!value.is_object()) return false;
    for (const char* key : {"skills", "repos"}) {
        const json::Value* member = value.find(key);
        if (member && !(member->is_object() && member->find("installed"))) return true;
    }
    return false;
}

} // namespace

Result<core::SkillsIndex> load_legacy_skills(const fs::path& path) {
    auto text = read_legacy_text(path);
    if (!text) return std::unexpected(text.error());
    auto value = json::parse(*text);
    if (!value) return std::unexpected(core::CoreError::json(path.string(), value.error()));
    const json::Value* version = value->is_object() ? value->find("version") : nullptr;
    if (version && version->is_u64()) {
        auto index = json::from_value<core::SkillsIndex>(*value);
        if (!index) return std::unexpected(core::CoreError::json(path.string(), index.error()));
        return std::move(*index);
    }
    if (looks_like_skill_store(*value)) {
        auto store = json::from_value<core::SkillStore>(*value);
        if (!store) return std::unexpected(core::CoreError::json(path.string(), store.error()));
        return index_from_skill_states(store->skills, std::move(store->repos));
    }
    auto states = json::from_value<json::OrderedMap<core::SkillState>>(*value);
    if (!states) return std::unexpected(core::CoreError::json(path.string(), states.error()));
    return index_from_skill_states(*states, {});
}

Result<std::optional<fs::path>> archive_imported_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<fs::path>{};
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(error::config_error("无效的文件名").in_english("invalid file name"));
    // The first free name, never over an earlier archive.
    auto moved = file_layer::move_aside(path, ".migrated");
    if (!moved) return std::unexpected(moved.error());
    return std::optional<fs::path>(*moved);
}

} // namespace brindle::app_state
