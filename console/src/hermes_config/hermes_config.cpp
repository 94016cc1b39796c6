#include "hermes_config/hermes_config.h"

#include <algorithm>
#include <functional>

#include <spdlog/spdlog.h>

#include "live_common/live_common.h"
#include "config_dir/config.h"
#include "device_settings/settings.h"
#include "yaml_section/yaml_section.h"
#include "text/text.h"

namespace brindle::hermes_config {

fs::path get_hermes_dir() {
    return live_common::app_config_dir(core::AppType::Hermes);
}
fs::path get_hermes_config_path() {
    return get_hermes_dir() / "config.yaml";
}
fs::path get_memories_dir() {
    return get_hermes_dir() / "memories";
}

std::mutex& hermes_write_lock() {
    static std::mutex lock;
    return lock;
}

namespace {
// The file is named: a user with several Hermes homes needs to know which one.
core::CoreError parse_failure(const fs::path& path, const std::string& why) {
    return error::config_error("无法将 Hermes 配置解析为 YAML: " + path.string() + ": " + why)
        .in_english("Failed to parse Hermes config as YAML: " + path.string() + ": " + why);
}
} // namespace

Result<json::Value> read_config_mapping() {
    fs::path path = get_hermes_config_path();
    auto text = live_common::read_text_if_exists(path);
    if (!text) return std::unexpected(text.error());
    if (!*text || text::is_blank(**text)) return json::Value(json::Object{});
    auto v = yaml_section::parse(**text);
    if (!v) return std::unexpected(parse_failure(path, v.error()));
    return std::move(*v);
}

Result<json::Value> read_config_json() {
    return read_config_mapping();
}

Result<std::vector<yaml_section::SectionMember>> read_mcp_servers() {
    const fs::path path = get_hermes_config_path();
    auto text = live_common::read_text_if_exists(path);
    if (!text) return std::unexpected(text.error());
    if (!*text || text::is_blank(**text)) return std::vector<yaml_section::SectionMember>{};
    auto members = yaml_section::parse_section_members(**text, "mcp_servers");
    if (!members) return std::unexpected(parse_failure(path, members.error()));
    return std::move(*members);
}

BackupResult write_section(std::string_view key, const json::Value& value,
                           const std::vector<yaml_section::ItemForm>& added) {
    fs::path path = get_hermes_config_path();
    auto old = live_common::read_text_if_exists(path);
    if (!old) return std::unexpected(old.error());
    std::string before = old->value_or("");
    auto rewritten = yaml_section::rewrite_section(before, key, value, added);
    if (!rewritten)
        return std::unexpected(
            error::config_error("Hermes 配置 " + path.string() + ": 未写入任何内容: " + rewritten.error())
                .in_english("Hermes config " + path.string() + ": nothing was written: " + rewritten.error()));
    std::string next = std::move(*rewritten);
    if (next == before) return std::optional<std::string>();

    std::optional<std::string> backup;
    if (!before.empty()) {
        live_common::BackupSpec spec{live_common::backup_folder("hermes"),
                                     "hermes_" + live_common::local_timestamp(),
                                     ".yaml",
                                     2,
                                     {"yaml", "yml"},
                                     "Hermes config",
                                     "brindle_lib::hermes_config"};
        auto written = live_common::write_backup(spec, before);
        if (!written) return std::unexpected(written.error());
        backup = written->string();
    }
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(error::core_error_io(path.parent_path(), ec));
    }
    if (auto st = live_common::write_text_atomic(path, next); !st) return std::unexpected(st.error());
    spdlog::debug("[brindle_lib::hermes_config] Hermes config section '{}' written to {}", key, path.string());
    return backup;
}

BackupResult write_section_locked(std::string_view key, const json::Value& value,
                                  const std::vector<yaml_section::ItemForm>& added) {
    std::lock_guard guard(hermes_write_lock());
    return write_section(key, value, added);
}

Result<std::optional<std::string>> read_config_text() {
    return live_common::read_text_if_exists(get_hermes_config_path());
}

Status write_config_text(std::string_view text) {
    fs::path path = get_hermes_config_path();
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(error::core_error_io(path.parent_path(), ec));
    }
    return live_common::write_text_atomic(path, text);
}

namespace {

Status write_mcp_servers(const std::function<void(json::Object&)>& change) {
    std::lock_guard guard(hermes_write_lock());
    auto doc = read_config_mapping();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* current = doc->find("mcp_servers");
    json::Object servers = current && current->is_object() ? current->as_object() : json::Object{};
    change(servers);
    auto written = write_section("mcp_servers", json::Value(std::move(servers)));
    if (!written) return std::unexpected(written.error());
    return {};
}

} // namespace

Status merge_mcp_server(std::string_view id, const json::Value& entry) {
    return write_mcp_servers([&](json::Object& servers) {
        json::Value* old = servers.find(id);
        if (!old) {
            servers.insert_or_assign(std::string(id), entry);
            return;
        }
        // The user's switches stay, then come the keys brindle writes, then
        // every other key the entry holds (`mode`, `when`, ...), as it was; a
        // key brindle writes that the server no longer has leaves.
        static constexpr std::string_view kKept[] = {"enabled", "timeout", "connect_timeout", "tools", "sampling",
                                                     "roots",   "auth"};
        static constexpr std::string_view kWritten[] = {"command", "args", "env", "url", "headers"};
        auto among = [](const auto& keys, std::string_view k) {
            return std::find(std::begin(keys), std::end(keys), k) != std::end(keys);
        };
        const json::Object* was = old->if_object();
        json::Object merged;
        for (std::string_view key : kKept)
            if (const json::Value* v = was ? was->find(key) : nullptr) merged.insert_or_assign(std::string(key), *v);
        if (const json::Object* fresh = entry.if_object())
            for (const auto& [k, v] : *fresh)
                if (!(among(kKept, k) && merged.contains(k))) merged.insert_or_assign(k, v);
        if (was)
            for (const auto& [k, v] : *was)
                if (!among(kKept, k) && !among(kWritten, k) && !merged.contains(k)) merged.insert_or_assign(k, v);
        *old = json::Value(std::move(merged));
    });
}

Status delete_mcp_server(std::string_view id) {
    return write_mcp_servers([&](json::Object& servers) { servers.erase(id); });
}

Result<HermesMemorySettings> read_memory_settings() {
    auto doc = read_config_mapping();
    if (!doc) return std::unexpected(doc.error());
    HermesMemorySettings s;
    const json::Value* memory = doc->find("memory");
    if (!memory) return s;
    if (const json::Value* v = memory->find("memory_char_limit"); v && v->is_u64()) s.memory_char_limit = v->as_u64();
    if (const json::Value* v = memory->find("user_char_limit"); v && v->is_u64()) s.user_char_limit = v->as_u64();
    if (const json::Value* v = memory->find("memory_enabled"); v && v->is_bool()) s.memory_enabled = v->as_bool();
    if (const json::Value* v = memory->find("user_profile_enabled"); v && v->is_bool())
        s.user_profile_enabled = v->as_bool();
    return s;
}

BackupResult set_memory_enabled(HermesMemoryKind kind, bool enabled) {
    std::lock_guard guard(hermes_write_lock());
    auto doc = read_config_mapping();
    if (!doc) return std::unexpected(doc.error());
    const json::Value* memory = doc->find("memory");
    json::Value section = memory && memory->is_object() ? *memory : json::Value(json::Object{});
    section[kind == HermesMemoryKind::Memory ? "memory_enabled" : "user_profile_enabled"] = json::Value(enabled);
    return write_section("memory", section);
}

namespace {
fs::path memory_file(HermesMemoryKind kind) {
    return get_memories_dir() / (kind == HermesMemoryKind::Memory ? "MEMORY.md" : "USER.md");
}
} // namespace

Result<std::string> read_memory_file(HermesMemoryKind kind) {
    auto text = live_common::read_text_if_exists(memory_file(kind));
    if (!text) return std::unexpected(text.error());
    return text->value_or("");
}

Status write_memory_file(HermesMemoryKind kind, std::string_view text) {
    return live_common::write_text_atomic(memory_file(kind), text);
}

} // namespace brindle::hermes_config
