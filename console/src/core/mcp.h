// MCP server records: the unified server, its per-tool switches, and the `mcp`
// section of the legacy config.json with its older per-tool sections.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "json/record.h"

namespace brindle::core {

using json::OrderedMap;

// Per-tool switches; OpenClaw has none.
struct McpApps {
    bool claude = false;
    bool codex = false;
    bool gemini = false;
    bool opencode = false;
    bool hermes = false;
    static constexpr std::string_view kRecordName = "McpApps";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = McpApps;
        return std::tuple{defaulted("claude", &S::claude), defaulted("codex", &S::codex),
                          defaulted("gemini", &S::gemini), defaulted("opencode", &S::opencode),
                          defaulted("hermes", &S::hermes)};
    }
    friend bool operator==(const McpApps&, const McpApps&) = default;
};

struct McpServer {
    std::string id;
    std::string name;
    json::Value server; // the connection definition, kept as read
    McpApps apps;
    std::optional<std::string> description;
    std::optional<std::string> homepage;
    std::optional<std::string> docs;
    std::vector<std::string> tags;
    static constexpr std::string_view kRecordName = "McpServer";
    static constexpr auto fields() {
        using json::required, json::optional, json::defaulted, json::Omit;
        using S = McpServer;
        return std::tuple{required("id", &S::id),
                          required("name", &S::name),
                          required("server", &S::server),
                          required("apps", &S::apps),
                          optional("description", &S::description),
                          optional("homepage", &S::homepage),
                          optional("docs", &S::docs),
                          defaulted("tags", &S::tags, Omit::WhenEmpty)};
    }
    friend bool operator==(const McpServer&, const McpServer&) = default;
};

// One older per-tool section: servers as bare connection definitions.
struct McpConfig {
    OrderedMap<json::Value> servers;
    bool empty() const noexcept { return servers.empty(); }
    static constexpr std::string_view kRecordName = "McpConfig";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        return std::tuple{defaulted("servers", &McpConfig::servers)};
    }
    friend bool operator==(const McpConfig&, const McpConfig&) = default;
};

// The `mcp` section. `servers` absent means the file predates the unified map; an
// empty map means it was moved and holds no server.
struct McpRoot {
    std::optional<OrderedMap<McpServer>> servers;
    McpConfig claude, codex, gemini, opencode, hermes, openclaw;
    static constexpr std::string_view kRecordName = "McpRoot";
    static constexpr auto fields() {
        using json::optional, json::defaulted, json::Omit;
        using S = McpRoot;
        return std::tuple{optional("servers", &S::servers),
                          defaulted("claude", &S::claude, Omit::WhenEmpty),
                          defaulted("codex", &S::codex, Omit::WhenEmpty),
                          defaulted("gemini", &S::gemini, Omit::WhenEmpty),
                          defaulted("opencode", &S::opencode, Omit::WhenEmpty),
                          defaulted("hermes", &S::hermes, Omit::WhenEmpty),
                          defaulted("openclaw", &S::openclaw, Omit::WhenEmpty)};
    }
    friend bool operator==(const McpRoot&, const McpRoot&) = default;
};

// The tools switched on, in the fixed order; switching; building from names.
std::vector<AppType> enabled_apps(const McpApps& apps);
void set_enabled(McpApps& apps, AppType app, bool on);
bool is_enabled(const McpApps& apps, AppType app);
McpApps apps_from_names(const std::vector<std::string>& names);
McpApps only_app(AppType app);

} // namespace brindle::core
