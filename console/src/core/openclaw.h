// Sections of OpenClaw's own openclaw.json that the console program rewrites. Every
// record keeps the keys it does not name (in read order) and writes them back after
// its named keys, so OpenClaw's other settings survive a rewrite.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace brindle::core {

using json::OrderedMap;

struct OpenClawModelCost {
    double input = 0;
    double output = 0;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenClawModelCost";
    static constexpr auto fields() {
        using json::required, json::flatten;
        using S = OpenClawModelCost;
        return std::tuple{required("input", &S::input), required("output", &S::output), flatten(&S::extra)};
    }
    friend bool operator==(const OpenClawModelCost&, const OpenClawModelCost&) = default;
};

struct OpenClawModelEntry {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> alias;
    std::optional<OpenClawModelCost> cost;
    std::optional<json::u32> context_window;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenClawModelEntry";
    static constexpr auto fields() {
        using json::required, json::optional, json::flatten;
        using S = OpenClawModelEntry;
        return std::tuple{required("id", &S::id),
                          optional("name", &S::name),
                          optional("alias", &S::alias),
                          optional("cost", &S::cost),
                          optional("contextWindow", &S::context_window),
                          flatten(&S::extra)};
    }
    friend bool operator==(const OpenClawModelEntry&, const OpenClawModelEntry&) = default;
};

// One entry of models.providers (keyed by provider id).
struct OpenClawProviderConfig {
    std::optional<std::string> base_url;
    std::optional<std::string> api_key;
    std::optional<std::string> api;
    std::vector<OpenClawModelEntry> models;
    OrderedMap<std::string> headers;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenClawProviderConfig";
    static constexpr auto fields() {
        using json::optional, json::defaulted, json::flatten, json::Omit;
        using S = OpenClawProviderConfig;
        return std::tuple{optional("baseUrl", &S::base_url),
                          optional("apiKey", &S::api_key),
                          optional("api", &S::api),
                          defaulted("models", &S::models, Omit::WhenEmpty),
                          defaulted("headers", &S::headers, Omit::WhenEmpty),
                          flatten(&S::extra)};
    }
    friend bool operator==(const OpenClawProviderConfig&, const OpenClawProviderConfig&) = default;
};

// agents.defaults.model
struct OpenClawDefaultModel {
    std::string primary;
    std::vector<std::string> fallbacks;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenClawDefaultModel";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::flatten, json::Omit;
        using S = OpenClawDefaultModel;
        return std::tuple{required("primary", &S::primary), defaulted("fallbacks", &S::fallbacks, Omit::WhenEmpty),
                          flatten(&S::extra)};
    }
    friend bool operator==(const OpenClawDefaultModel&, const OpenClawDefaultModel&) = default;
};

// One entry of agents.defaults.models.
struct OpenClawModelCatalogEntry {
    std::optional<std::string> alias;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenClawModelCatalogEntry";
    static constexpr auto fields() {
        using json::optional, json::flatten;
        return std::tuple{optional("alias", &OpenClawModelCatalogEntry::alias),
                          flatten(&OpenClawModelCatalogEntry::extra)};
    }
    friend bool operator==(const OpenClawModelCatalogEntry&, const OpenClawModelCatalogEntry&) = default;
};

// agents.defaults; runtime keys (workspace, timeoutSeconds ...) stay in `extra`.
struct OpenClawAgentsDefaults {
    std::optional<OpenClawDefaultModel> model;
    std::optional<OrderedMap<OpenClawModelCatalogEntry>> models;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenClawAgentsDefaults";
    static constexpr auto fields() {
        using json::optional, json::flatten;
        using S = OpenClawAgentsDefaults;
        return std::tuple{optional("model", &S::model), optional("models", &S::models), flatten(&S::extra)};
    }
    friend bool operator==(const OpenClawAgentsDefaults&, const OpenClawAgentsDefaults&) = default;
};

// tools
struct OpenClawToolsConfig {
    std::optional<std::string> profile;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenClawToolsConfig";
    static constexpr auto fields() {
        using json::optional, json::defaulted, json::flatten, json::Omit;
        using S = OpenClawToolsConfig;
        return std::tuple{optional("profile", &S::profile), defaulted("allow", &S::allow, Omit::WhenEmpty),
                          defaulted("deny", &S::deny, Omit::WhenEmpty), flatten(&S::extra)};
    }
    friend bool operator==(const OpenClawToolsConfig&, const OpenClawToolsConfig&) = default;
};

// env: no named field, every key kept.
struct OpenClawEnvConfig {
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenClawEnvConfig";
    static constexpr auto fields() {
        using json::flatten;
        return std::tuple{flatten(&OpenClawEnvConfig::extra)};
    }
    friend bool operator==(const OpenClawEnvConfig&, const OpenClawEnvConfig&) = default;
};

// A copy of a model list in which every object entry lacks its top-level
// "context_window" key; other entries are copied unchanged, order kept.
json::Value strip_context_window(const json::Value& models);

} // namespace brindle::core
