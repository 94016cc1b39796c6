#include "proxy/request/copilot_model_map.h"

#include <spdlog/spdlog.h>

#include "proxy/request/model_mapper.h"
#include "proxy/wire/http_types.h"
#include "proxy_transform/text.h"
#include "text/text.h"

namespace brindle::proxy::request::copilot_model_map {

using wire::iends_with;

namespace {

std::optional<std::uint32_t> read_u32(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    unsigned long long v = 0;
    if (!brindle::text::all_digits(s) || !proxy_transform::text::parse_u64_decimal(s, v) || v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

} // namespace

std::optional<std::string> normalize_claude_model_name(std::string_view model) {
    std::string_view trimmed = text::unicode_trim(model);
    if (trimmed.size() < 8 || proxy_transform::text::ascii_lower(trimmed.substr(0, 7)) != "claude-")
        return std::nullopt;
    if (trimmed.find('.') != std::string_view::npos && !iends_with(trimmed, "[1m]")) return std::nullopt;
    std::string_view name = trimmed;
    bool long_context = false;
    if (iends_with(name, "[1m]")) {
        name.remove_suffix(4);
        long_context = true;
    } else if (iends_with(name, "-1m")) {
        name.remove_suffix(3);
        long_context = true;
    }
    if (auto dash = name.rfind('-'); dash != std::string_view::npos && name.size() - dash - 1 == 8 &&
                                     brindle::text::all_digits(name.substr(dash + 1)))
        name = name.substr(0, dash);
    std::string result(name);
    bool dotted = false;
    if (auto last = name.rfind('-'); last != std::string_view::npos && last > 0) {
        auto before = name.rfind('-', last - 1);
        if (before != std::string_view::npos && brindle::text::all_digits(name.substr(last + 1)) &&
            brindle::text::all_digits(name.substr(before + 1, last - before - 1))) {
            result[last] = '.';
            dotted = true;
        }
    }
    if (!dotted && !long_context) return std::nullopt;
    if (long_context) result += "-1m";
    if (result == trimmed) return std::nullopt;
    return result;
}

json::Value normalize_request_model(json::Value body) {
    json::Value* model = body.is_object() ? body.find("model") : nullptr;
    if (!model || !model->is_string()) return body;
    if (auto normalized = normalize_claude_model_name(model->as_string())) {
        spdlog::debug("[brindle_lib::proxy::providers::copilot_model_map] [CopilotNormalizer] {} → {}",
                      model->as_string(), *normalized);
        *model = json::Value(std::move(*normalized));
    }
    return body;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> model_family_version(std::string_view id) {
    std::string lower = proxy_transform::text::ascii_lower(id);
    auto family = model_mapper::claude_model_family(lower);
    if (!family) return std::nullopt;
    std::string_view rest = std::string_view(lower).substr(lower.find(*family) + family->size());
    if (!rest.starts_with('-')) return std::nullopt;
    rest.remove_prefix(1);
    rest = rest.substr(0, rest.find_first_of("-[ "));
    auto dot = rest.find('.');
    std::string_view major_text = rest.substr(0, dot);
    if (major_text.empty()) return std::nullopt;
    auto major = read_u32(major_text);
    if (!major) return std::nullopt;
    std::uint32_t minor = 0;
    if (dot != std::string_view::npos) {
        std::string_view minor_text = rest.substr(dot + 1);
        minor_text = minor_text.substr(0, minor_text.find('.'));
        auto m = read_u32(minor_text);
        if (!m) return std::nullopt;
        minor = *m;
    }
    return std::pair{*major, minor};
}

std::optional<std::string> resolve_available_model(std::string_view requested,
                                                   const std::vector<CopilotModel>& models) {
    auto normalized = normalize_claude_model_name(requested);
    std::string candidate = normalized ? *normalized : std::string(requested);
    for (const auto& m : models)
        if (::brindle::text::iequals_ascii(m.id, candidate)) {
            if (normalized && *normalized != requested) return normalized;
            return std::nullopt;
        }
    auto family = model_mapper::claude_model_family(candidate);
    if (!family) return std::nullopt;
    bool want_1m = candidate.ends_with("-1m");
    auto best_of = [&](bool long_context) -> const CopilotModel* {
        auto matches = model_mapper::matches_family_variant(*family, long_context);
        const CopilotModel* best = nullptr;
        std::pair<std::uint32_t, std::uint32_t> best_version{};
        for (const auto& m : models) {
            if (!matches(m.id)) continue;
            auto v = model_family_version(m.id);
            if (!v) continue;
            if (!best || *v >= best_version) {
                best = &m;
                best_version = *v;
            }
        }
        return best;
    };
    const CopilotModel* chosen = best_of(want_1m);
    if (!chosen && want_1m) chosen = best_of(false);
    if (!chosen || ::brindle::text::iequals_ascii(chosen->id, requested)) return std::nullopt;
    return chosen->id;
}

} // namespace brindle::proxy::request::copilot_model_map
