// One provider entry of OpenCode's opencode.json. The records keep the keys they do
// not name (in read order) and write them back after the named ones.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace brindle::core {

using json::OrderedMap;

// Unknown keys of a model's limit are kept as well: dropping them would lose the
// user's own settings in their file.
struct OpenCodeModelLimit {
    std::optional<json::u64> context;
    std::optional<json::u64> output;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenCodeModelLimit";
    static constexpr auto fields() {
        using json::optional, json::keep_unknown;
        using S = OpenCodeModelLimit;
        return std::tuple{optional("context", &S::context), optional("output", &S::output), keep_unknown(&S::extra)};
    }
    friend bool operator==(const OpenCodeModelLimit&, const OpenCodeModelLimit&) = default;
};

struct OpenCodeModel {
    std::string name;
    std::optional<OpenCodeModelLimit> limit;
    std::optional<OrderedMap<json::Value>> options;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenCodeModel";
    static constexpr auto fields() {
        using json::required, json::optional, json::flatten;
        using S = OpenCodeModel;
        return std::tuple{required("name", &S::name), optional("limit", &S::limit), optional("options", &S::options),
                          flatten(&S::extra)};
    }
    friend bool operator==(const OpenCodeModel&, const OpenCodeModel&) = default;
};

struct OpenCodeProviderOptions {
    std::optional<std::string> base_url;
    std::optional<std::string> api_key;
    std::optional<OrderedMap<std::string>> headers;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenCodeProviderOptions";
    static constexpr auto fields() {
        using json::optional, json::flatten;
        using S = OpenCodeProviderOptions;
        return std::tuple{optional("baseURL", &S::base_url), optional("apiKey", &S::api_key),
                          optional("headers", &S::headers), flatten(&S::extra)};
    }
    friend bool operator==(const OpenCodeProviderOptions&, const OpenCodeProviderOptions&) = default;
};

struct OpenCodeProviderConfig {
    std::string npm;
    std::optional<std::string> name;
    std::optional<json::Value> modalities;
    OpenCodeProviderOptions options;
    OrderedMap<OpenCodeModel> models;
    OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "OpenCodeProviderConfig";
    static constexpr auto fields() {
        using json::required, json::optional, json::defaulted, json::flatten;
        using S = OpenCodeProviderConfig;
        return std::tuple{
            required("npm", &S::npm),          optional("name", &S::name),      optional("modalities", &S::modalities),
            defaulted("options", &S::options), defaulted("models", &S::models), flatten(&S::extra)};
    }
    friend bool operator==(const OpenCodeProviderConfig&, const OpenCodeProviderConfig&) = default;
};

} // namespace brindle::core
