// Sizes as the forms show them ("128k") read back as their numbers.
#include <cmath>
#include <cstdlib>
#include <limits>

#include <unicode/utf8.h>

#include "live_common/live_common.h"
#include "text/text.h"

namespace brindle::live_common {

std::optional<std::uint64_t> read_size(std::string_view input) {
    // White space of any kind goes ("200\u00a0k" is 200k), as do the
    // digit-group marks; the rest is kept byte for byte.
    std::string t;
    const std::string_view in = text::trim(input);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
    const auto length = static_cast<std::int32_t>(in.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 cp = 0;
        U8_NEXT(bytes, at, length, cp);
        if (cp >= 0 && text::is_unicode_space(static_cast<char32_t>(cp))) continue;
        if (cp == ',' || cp == '_') continue;
        if (cp >= 'A' && cp <= 'Z') t += static_cast<char>(cp - 'A' + 'a');
        else t.append(in.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    std::string_view d = t;
    if (!d.empty() && d.front() == '+') d.remove_prefix(1);
    // A whole number is read exactly, up to the largest count there is.
    if (!d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t v = 0;
        for (char c : d) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            v = v * 10 + digit;
        }
        if (v == 0) return std::nullopt;
        return v;
    }
    std::size_t n = 0;
    std::size_t points = 0;
    while (n < d.size() && ((d[n] >= '0' && d[n] <= '9') || d[n] == '.')) points += d[n++] == '.';
    // One number, then at most one of the two units, then nothing.
    if (n == 0 || points > 1 || n + 1 != d.size() || (d[n] != 'k' && d[n] != 'm')) return std::nullopt;
    if (d.substr(0, n) == ".") return std::nullopt;
    const std::string number(d.substr(0, n));
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
    const double count = std::round(v * (d[n] == 'k' ? 1e3 : 1e6)); // halves away from zero
    if (count <= 0 || count >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(count);
}

namespace {

void size_as_number(json::Value* v) {
    if (!v || !v->is_string()) return;
    if (auto n = read_size(v->as_string())) *v = json::Value(*n);
}

} // namespace

void sizes_as_numbers_opencode(json::Value& entry) {
    json::Value* models = entry.is_object() ? entry.find("models") : nullptr;
    if (!models || !models->is_object()) return;
    for (auto& [id, model] : models->as_object()) {
        json::Value* limit = model.is_object() ? model.find("limit") : nullptr;
        if (!limit || !limit->is_object()) continue;
        size_as_number(limit->find("context"));
        size_as_number(limit->find("output"));
    }
}

void sizes_as_numbers_openclaw(json::Value& entry) {
    json::Value* models = entry.is_object() ? entry.find("models") : nullptr;
    if (!models || !models->is_array()) return;
    for (auto& model : models->as_array()) {
        if (!model.is_object()) continue;
        size_as_number(model.find("contextWindow"));
        size_as_number(model.find("maxTokens"));
    }
}

} // namespace brindle::live_common
