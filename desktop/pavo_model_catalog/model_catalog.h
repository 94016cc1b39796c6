// The single source of truth for the chat models a user can choose.
//
// Fixed, read-only tables (compile-time constants, safe to read from any thread
// and during static initialisation) and two pure functions that map any stored,
// typed or outdated model name onto a supported model id and its menu label.
// Model ids, labels and aliases are case-sensitive.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pavo_model_catalog {

// A (key, value) pair of one of the ordered maps below.
using Entry = std::pair<std::string_view, std::string_view>;

struct ModelCategory {
    std::string_view label;
    std::span<const std::string_view> model_ids;
};

inline constexpr std::string_view DEFAULT_MODEL = "deepseek-v4-pro";

namespace detail {
inline constexpr std::array<std::string_view, 7> kAllModalities = {
    "glm-5.3-flash", "agnes-3.0-flash", "doubao-seed-2-1-pro-260628", "doubao-seed-2-1-turbo-260628", "qwen3.8-max",
    "qwen3.8-flash", "mimo-v2.6-flash",
};
inline constexpr std::array<std::string_view, 8> kReasoning = {
    "deepseek-v4-pro", "deepseek-flash", "mimo-v2.6-pro", "mimo-v2.6-pro-ultraspeed",
    "glm-5.3",         "kimi-k3",        "kimi-k2.6",     "kimi-k2.7-code",
};
} // namespace detail

// The menu categories, in menu order: "全模态" (all modalities), "推理" (reasoning).
inline constexpr std::array<ModelCategory, 2> MODEL_CATEGORIES = {{
    {"全模态", detail::kAllModalities},
    {"推理", detail::kReasoning},
}};

// The supported chat model ids: the categories' ids in order.
inline constexpr auto MODEL_OPTIONS = [] {
    std::array<std::string_view, detail::kAllModalities.size() + detail::kReasoning.size()> out{};
    std::size_t n = 0;
    for (const ModelCategory& category : MODEL_CATEGORIES) {
        for (std::string_view id : category.model_ids) out[n++] = id;
    }
    return out;
}();

namespace detail {
// Ids whose menu label is not the id itself.
inline constexpr std::array<Entry, 3> kLabelOverrides = {{
    {"agnes-3.0-flash", "Agnes 3.0 Flash"},
    {"doubao-seed-2-1-pro-260628", "doubao-seed-2-1-pro"},
    {"doubao-seed-2-1-turbo-260628", "doubao-seed-2-1-turbo"},
}};

// Outdated ids, short names and older labels, in their fixed order.
inline constexpr std::array<Entry, 41> kFixedAliases = {{
    {"agnes-2.5-flash", "agnes-3.0-flash"},
    {"Agnes 2.5 Flash", "agnes-3.0-flash"},
    {"DeepSeek", "deepseek-v4-pro"},
    {"GLM-5.2", "glm-5.3"},
    {"glm-5.2", "glm-5.3"},
    {"GLM-5.3", "glm-5.3"},
    {"GLM-5.3-Flash", "glm-5.3-flash"},
    {"deepseek-v4-flash", "deepseek-flash"},
    {"DeepSeek-V4-Flash", "deepseek-flash"},
    {"deepseek-v4-flash-vision-exp", "deepseek-flash"},
    {"DeepSeek-V4-Flash-Vision-Exp", "deepseek-flash"},
    {"Qwen", "qwen3.8-flash"},
    {"Kimi", "kimi-k2.6"},
    {"Kimi-K3", "kimi-k3"},
    {"mimo-v2.5-pro", "mimo-v2.6-pro"},
    {"MiMo-V2.5-Pro", "mimo-v2.6-pro"},
    {"mimo-v2.5", "mimo-v2.6-flash"},
    {"MiMo-V2.5", "mimo-v2.6-flash"},
    {"MiMo-V2.6-Pro", "mimo-v2.6-pro"},
    {"MiMo-V2.6-Flash", "mimo-v2.6-flash"},
    {"MiMo-V2.6-Pro-UltraSpeed", "mimo-v2.6-pro-ultraspeed"},
    {"qwen-plus", "qwen3.8-flash"},
    {"qwen-3.7-plus", "qwen3.8-flash"},
    {"qwen3-plus", "qwen3.8-flash"},
    {"qwen3.8-max", "qwen3.8-max"},
    {"qwen-3.8-max", "qwen3.8-max"},
    {"Qwen3.8-Max", "qwen3.8-max"},
    {"qwen3.8-flash", "qwen3.8-flash"},
    {"qwen-3.8-flash", "qwen3.8-flash"},
    {"Qwen3.8-Flash", "qwen3.8-flash"},
    {"qwen3.7-max", "qwen3.8-max"},
    {"qwen-3.7-max", "qwen3.8-max"},
    {"qwen3.7-flash", "qwen3.8-flash"},
    {"qwen-3.7-flash", "qwen3.8-flash"},
    {"qwen3.7-plus", "qwen3.8-flash"},
    {"Doubao Seed 2.1 Pro", "doubao-seed-2-1-pro-260628"},
    {"Doubao Seed 2.1 Turbo", "doubao-seed-2-1-turbo-260628"},
    {"doubao-seed-2.1-pro", "doubao-seed-2-1-pro-260628"},
    {"doubao-seed-2.1-turbo", "doubao-seed-2-1-turbo-260628"},
    {"doubao-seed-2-1-pro", "doubao-seed-2-1-pro-260628"},
    {"doubao-seed-2-1-turbo", "doubao-seed-2-1-turbo-260628"},
}};

// The index of `key` among the first `size` entries, or `size` when absent.
// (An index, not a pointer: pointer tests against null are not constant
// expressions for every compiler mode, the sanitizers' included.)
template <std::size_t N>
constexpr std::size_t find_entry(const std::array<Entry, N>& map, std::size_t size, std::string_view key) {
    for (std::size_t i = 0; i < size; ++i) {
        if (map[i].first == key) return i;
    }
    return size;
}
} // namespace detail

// Model id -> menu label, in MODEL_OPTIONS order.
inline constexpr auto MODEL_DISPLAY_NAMES = [] {
    std::array<Entry, MODEL_OPTIONS.size()> out{};
    for (std::size_t i = 0; i < MODEL_OPTIONS.size(); ++i) {
        const auto& overrides = detail::kLabelOverrides;
        const std::size_t o = detail::find_entry(overrides, overrides.size(), MODEL_OPTIONS[i]);
        out[i] = {MODEL_OPTIONS[i], o < overrides.size() ? overrides[o].second : MODEL_OPTIONS[i]};
    }
    return out;
}();

// Menu label -> model id, in MODEL_DISPLAY_NAMES order.
inline constexpr auto MODEL_DISPLAY_TO_ID = [] {
    std::array<Entry, MODEL_DISPLAY_NAMES.size()> out{};
    for (std::size_t i = 0; i < MODEL_DISPLAY_NAMES.size(); ++i) {
        out[i] = {MODEL_DISPLAY_NAMES[i].second, MODEL_DISPLAY_NAMES[i].first};
    }
    return out;
}();

// The menu labels, in MODEL_OPTIONS order: the model selector's menu values.
inline constexpr auto MODEL_DISPLAY_OPTIONS = [] {
    std::array<std::string_view, MODEL_DISPLAY_NAMES.size()> out{};
    for (std::size_t i = 0; i < MODEL_DISPLAY_NAMES.size(); ++i) out[i] = MODEL_DISPLAY_NAMES[i].second;
    return out;
}();

namespace detail {
// The fixed aliases with every label written over them: an existing key keeps
// its place and takes the label's id, a new label goes last.
struct AliasTable {
    std::array<Entry, kFixedAliases.size() + MODEL_DISPLAY_TO_ID.size()> entries{};
    std::size_t size = 0;
};
inline constexpr AliasTable kAliasTable = [] {
    AliasTable t;
    for (const Entry& e : kFixedAliases) t.entries[t.size++] = e;
    for (const Entry& e : MODEL_DISPLAY_TO_ID) {
        bool replaced = false;
        for (std::size_t i = 0; i < t.size; ++i) {
            if (t.entries[i].first == e.first) {
                t.entries[i].second = e.second;
                replaced = true;
            }
        }
        if (!replaced) t.entries[t.size++] = e;
    }
    return t;
}();
} // namespace detail

// Alias (outdated id, short name or label) -> supported model id, in order.
inline constexpr auto MODEL_ALIASES = [] {
    std::array<Entry, detail::kAliasTable.size> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = detail::kAliasTable.entries[i];
    return out;
}();

// The value of `key` in one of the ordered maps above, or nothing.
template <std::size_t N>
constexpr std::optional<std::string_view> lookup(const std::array<Entry, N>& map, std::string_view key) {
    const std::size_t i = detail::find_entry(map, N, key);
    if (i < N) return map[i].second;
    return std::nullopt;
}

// Whether `model_id` is a supported chat model id.
constexpr bool is_supported_model(std::string_view model_id) {
    for (std::string_view id : MODEL_OPTIONS) {
        if (id == model_id) return true;
    }
    return false;
}

// The supported model id that `value` stands for, or DEFAULT_MODEL. The name is
// trimmed of Unicode white space and looked up once, case-sensitively, among
// the aliases (labels included). Never fails.
std::string normalize_model(std::string_view value);

// The menu label of the model that `value` stands for. Never fails.
std::string display_model_name(std::string_view value);

} // namespace pavo_model_catalog
