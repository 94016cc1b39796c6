#include "gemini_mcp/gemini_mcp.h"

#include <cmath>
#include <limits>

#include "claude_mcp/claude_mcp.h"
#include "gemini_config/gemini_config.h"
#include "live_common/live_common.h"

namespace brindle::gemini_mcp {

namespace {

using u64 = unsigned long long;
constexpr u64 kMax = std::numeric_limits<u64>::max();

u64 to_millis(const json::Value& v) {
    if (v.is_u64()) return v.as_u64();
    if (v.type() == json::Type::Int) return 0; // negative
    double d = v.as_f64();
    if (std::isnan(d) || d <= 0) return 0;
    if (d >= 18446744073709551615.0) return kMax;
    return static_cast<u64>(d);
}

u64 seconds_to_millis(const json::Value& v) {
    if (v.is_u64()) return v.as_u64() > kMax / 1000 ? kMax : v.as_u64() * 1000;
    if (v.type() == json::Type::Int) return 0;
    double d = v.as_f64() * 1000.0;
    if (std::isnan(d) || d <= 0) return 0;
    if (d >= 18446744073709551615.0) return kMax;
    return static_cast<u64>(d);
}

u64 take_timeout(json::Object& entry, const char* sec_key, const char* ms_key, u64 fallback) {
    json::Value sec;
    bool had_sec = entry.erase(sec_key, &sec);
    if (had_sec && sec.is_number()) return seconds_to_millis(sec);
    json::Value ms;
    bool had_ms = entry.erase(ms_key, &ms);
    if (had_ms && ms.is_number()) return to_millis(ms);
    return fallback;
}

} // namespace

error::Result<json::Value> gemini_entry(const std::string& id, const json::Value& spec) {
    // Claude Code's entry (unwrapped, without our own metadata) in Gemini's spelling.
    auto claude_entry = claude_mcp::entry_from_spec(id, spec);
    if (!claude_entry) return claude_entry;
    json::Value entry = std::move(*claude_entry);
    json::Object& o = entry.as_object();
    const json::Value* type = o.find("type");
    if (type && type->is_string() && type->as_string() == "http") {
        json::Value url;
        if (o.erase("url", &url)) o.insert_or_assign("httpUrl", std::move(url));
    }
    const json::Value* current = o.find("timeout");
    u64 existing = current && current->is_number() ? to_millis(*current) : 0;
    u64 startup = take_timeout(o, "startup_timeout_sec", "startup_timeout_ms", 10000);
    u64 tool = take_timeout(o, "tool_timeout_sec", "tool_timeout_ms", 60000);
    o.insert_or_assign("timeout", json::Value(std::max({existing, startup, tool})));
    o.erase("type");
    return entry;
}

error::Result<ServerMap> load_server_entries() {
    auto path = gemini_config::get_gemini_settings_path();
    if (!live_common::path_exists(path)) return ServerMap{};
    auto root = claude_mcp::read_json_value(path);
    if (!root) return std::unexpected(root.error());
    const json::Value* servers = root->is_object() ? root->find("mcpServers") : nullptr;
    if (!servers || !servers->is_object()) return ServerMap{};
    ServerMap out;
    for (const auto& [id, entry] : servers->as_object()) {
        json::Value spec = entry;
        if (json::Object* o = spec.if_object()) {
            json::Value http;
            if (o->erase("httpUrl", &http)) {
                o->insert_or_assign("url", std::move(http));
                o->insert_or_assign("type", json::Value("http"));
            }
            const json::Value* type = o->find("type");
            if (!type || !type->is_string()) {
                const json::Value* command = o->find("command");
                const json::Value* url = o->find("url");
                if (command && command->is_string()) o->insert_or_assign("type", json::Value("stdio"));
                else if (url && url->is_string()) o->insert_or_assign("type", json::Value("sse"));
            }
        }
        out.insert_or_assign(id, std::move(spec));
    }
    return out;
}

error::Status store_server_entries(const ServerMap& servers) {
    return claude_mcp::replace_mcp_servers(gemini_config::get_gemini_settings_path(), servers, gemini_entry,
                                           "~/.gemini/settings.json 根必须是对象");
}

} // namespace brindle::gemini_mcp
