// Prompt presets of the managed tools and their sections in the legacy config.json.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace brindle::core {

using json::OrderedMap;

struct Prompt {
    std::string id;
    std::string name;
    std::string content;
    std::optional<std::string> description;
    bool enabled = false;
    std::optional<json::i64> created_at;
    std::optional<json::i64> updated_at;
    static constexpr std::string_view kRecordName = "Prompt";
    static constexpr auto fields() {
        using json::required, json::optional, json::defaulted;
        using S = Prompt;
        return std::tuple{required("id", &S::id),
                          required("name", &S::name),
                          required("content", &S::content),
                          optional("description", &S::description),
                          defaulted("enabled", &S::enabled),
                          optional("createdAt", &S::created_at),
                          optional("updatedAt", &S::updated_at)};
    }
    friend bool operator==(const Prompt&, const Prompt&) = default;
};

// One tool's prompts, keyed by prompt id.
struct PromptConfig {
    OrderedMap<Prompt> prompts;
    static constexpr std::string_view kRecordName = "PromptConfig";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        return std::tuple{defaulted("prompts", &PromptConfig::prompts)};
    }
    friend bool operator==(const PromptConfig&, const PromptConfig&) = default;
};

struct PromptRoot {
    PromptConfig claude, codex, gemini, opencode, hermes, openclaw;
    static constexpr std::string_view kRecordName = "PromptRoot";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = PromptRoot;
        return std::tuple{defaulted("claude", &S::claude), defaulted("codex", &S::codex),
                          defaulted("gemini", &S::gemini), defaulted("opencode", &S::opencode),
                          defaulted("hermes", &S::hermes), defaulted("openclaw", &S::openclaw)};
    }
    friend bool operator==(const PromptRoot&, const PromptRoot&) = default;
};

} // namespace brindle::core
