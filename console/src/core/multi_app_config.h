// The legacy multi-app configuration file config.json: a version, one provider set
// per tool placed directly at the top level under the tool's name, and the mcp,
// prompts, skills and common-snippet sections.
#pragma once

#include <optional>
#include <string>

#include "core/mcp.h"
#include "core/prompt.h"
#include "core/provider.h"
#include "core/skill.h"
#include "json/record.h"

namespace brindle::core {

struct CommonConfigSnippets {
    std::optional<std::string> claude, codex, gemini, opencode, hermes, openclaw;
    static constexpr std::string_view kRecordName = "CommonConfigSnippets";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::optional;
        using S = CommonConfigSnippets;
        return std::tuple{optional("claude", &S::claude), optional("codex", &S::codex),
                          optional("gemini", &S::gemini), optional("opencode", &S::opencode),
                          optional("hermes", &S::hermes), optional("openclaw", &S::openclaw)};
    }
    friend bool operator==(const CommonConfigSnippets&, const CommonConfigSnippets&) = default;
    std::optional<std::string>& of(AppType app);
};

inline McpRoot default_mcp_section() {
    McpRoot root;
    root.servers.emplace();
    return root;
}

struct MultiAppConfig {
    json::u32 version = 2;
    // Every top-level key that is not a named one: a tool name and its providers.
    OrderedMap<ProviderManager> apps;
    McpRoot mcp = default_mcp_section();
    PromptRoot prompts;
    SkillStore skills = SkillStore::defaults();
    CommonConfigSnippets common_config_snippets;
    std::optional<std::string> claude_common_config_snippet;

    static constexpr std::string_view kRecordName = "MultiAppConfig";
    static constexpr auto fields() {
        using json::optional, json::defaulted, json::flatten;
        using S = MultiAppConfig;
        return std::tuple{defaulted("version", &S::version),
                          flatten(&S::apps),
                          defaulted("mcp", &S::mcp),
                          defaulted("prompts", &S::prompts),
                          defaulted("skills", &S::skills),
                          defaulted("common_config_snippets", &S::common_config_snippets),
                          optional("claude_common_config_snippet", &S::claude_common_config_snippet)};
    }
    friend bool operator==(const MultiAppConfig&, const MultiAppConfig&) = default;

    // The provider set of a tool, or nullptr.
    ProviderManager* find_manager(AppType app);
    const ProviderManager* find_manager(AppType app) const;
    // The provider set of a tool, inserting an empty one (no providers, current "").
    ProviderManager& ensure_manager(AppType app);
};

} // namespace brindle::core
