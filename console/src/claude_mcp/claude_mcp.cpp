#include "claude_mcp/claude_mcp.h"

#include <spdlog/spdlog.h>

#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "json/reader.h"
#include "live_common/live_common.h"
#include "device_settings/claude_paths.h"
#include "device_settings/settings.h"

namespace brindle::claude_mcp {

fs::path user_config_path() {
    fs::path p = device_settings::get_claude_mcp_path();
    if (!device_settings::get_claude_override_dir()) return p;
    if (live_common::path_exists(p)) return p;
    fs::path d = device_settings::get_default_claude_mcp_path();
    if (!live_common::path_exists(d)) return p;
    // Through the file layer: the copy lands whole or not at all, a pipe at
    // either end is refused at once, and a link at the target is written through.
    if (auto copied = file_layer::copy_file(d, p); !copied) {
        spdlog::warn("[brindle_lib::claude_mcp] 复制 MCP 配置失败: {} -> {}: {}", d.string(), p.string(),
                     error::error_text(copied.error()));
    } else {
        spdlog::info("[brindle_lib::claude_mcp] 已根据覆盖目录复制 MCP 配置: {} -> {}", d.string(), p.string());
    }
    return p;
}

error::Result<json::Value> read_json_value(const fs::path& path) {
    auto text = live_common::read_text_if_exists(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return json::Value(json::Object{});
    auto v = json::parse(**text);
    if (!v) return std::unexpected(core::CoreError::json(path.string(), v.error()));
    return std::move(*v);
}

error::Status write_json_value(const fs::path& path, const json::Value& value) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(error::core_error_io(path.parent_path(), ec));
    }
    return live_common::write_json_file(path, value);
}

error::Result<json::Value> entry_from_spec(const std::string& id, const json::Value& spec) {
    if (!spec.is_object())
        return std::unexpected(core::CoreError::mcp_validation("MCP 服务器 '" + id + "' 不是对象")
                                   .in_english("MCP server '" + id + "' is not an object"));
    json::Value entry = spec;
    json::Value wrapped;
    if (entry.as_object().erase("server", &wrapped)) {
        if (!wrapped.is_object())
            return std::unexpected(core::CoreError::mcp_validation("MCP 服务器 '" + id + "' server 字段不是对象")
                                       .in_english("The server field of MCP server '" + id + "' is not an object"));
        entry = std::move(wrapped);
    }
    for (const char* key : {"enabled", "source", "id", "name", "description", "tags", "homepage", "docs"})
        entry.as_object().erase(key);
    return entry;
}

error::Result<ServerMap> load_server_entries() {
    fs::path p = user_config_path();
    if (!live_common::path_exists(p)) return ServerMap{};
    auto root = read_json_value(p);
    if (!root) return std::unexpected(root.error());
    const json::Value* servers = root->is_object() ? root->find("mcpServers") : nullptr;
    if (!servers || !servers->is_object()) return ServerMap{};
    return servers->as_object();
}

error::Status
replace_mcp_servers(const fs::path& path, const ServerMap& servers,
                    const std::function<error::Result<json::Value>(const std::string&, const json::Value&)>& to_entry,
                    const std::string& not_object) {
    json::Value root = json::Value(json::Object{});
    if (live_common::path_exists(path)) {
        auto read = read_json_value(path);
        if (!read) return std::unexpected(read.error());
        root = std::move(*read);
    }
    json::Object out;
    for (const auto& [id, spec] : servers) {
        auto entry = to_entry(id, spec);
        if (!entry) return std::unexpected(entry.error());
        out.insert_or_assign(id, std::move(*entry));
    }
    if (!root.is_object())
        return std::unexpected(error::config_error(not_object).in_english(path.string() + " must hold a JSON object"));
    root.as_object().insert_or_assign("mcpServers", json::Value(std::move(out)));
    return write_json_value(path, root);
}

error::Status store_server_entries(const ServerMap& servers) {
    return replace_mcp_servers(user_config_path(), servers, entry_from_spec, "~/.claude.json 根必须是对象");
}

} // namespace brindle::claude_mcp
