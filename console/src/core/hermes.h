// The `model` mapping of Hermes' config.yaml (given as a JSON value). Keys it does
// not name are kept in read order and written back after the named ones.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace brindle::core {

struct HermesModelConfig {
    std::optional<std::string> default_model;
    std::optional<std::string> provider;
    std::optional<std::string> base_url;
    std::optional<json::u64> context_length;
    std::optional<json::u64> max_tokens;
    json::OrderedMap<json::Value> extra;
    static constexpr std::string_view kRecordName = "HermesModelConfig";
    static constexpr auto fields() {
        using json::optional, json::flatten;
        using S = HermesModelConfig;
        return std::tuple{optional("default", &S::default_model), optional("provider", &S::provider),
                          optional("base_url", &S::base_url),     optional("context_length", &S::context_length),
                          optional("max_tokens", &S::max_tokens), flatten(&S::extra)};
    }
    friend bool operator==(const HermesModelConfig&, const HermesModelConfig&) = default;
};

} // namespace brindle::core
