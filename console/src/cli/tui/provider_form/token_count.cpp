// Context-window sizes as typed in the form: "200k", "1.5m", "200_000".
#include <unicode/utf8.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "cli/tui/provider_form/internal.h"
#include "text/text.h"

namespace brindle::cli::tui::form {

std::optional<std::uint64_t> parse_token_count(std::string_view input) {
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
    std::size_t n = 0;
    while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '.')) ++n;
    if (n == 0) return std::nullopt;
    const std::string number = t.substr(0, n);
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
    const double scale = n < t.size() && t[n] == 'k' ? 1e3 : n < t.size() && t[n] == 'm' ? 1e6 : 1;
    const double count = std::round(v * scale); // halves away from zero
    if (count <= 0 || count > 18446744073709551616.0) return std::nullopt;
    if (count >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(count);
}

std::string compact_token_count(std::string_view input) {
    const auto n = parse_token_count(input);
    if (!n) return std::string(text::trim(input));
    if (*n >= 1000000 && *n % 1000000 == 0) return std::to_string(*n / 1000000) + "m";
    if (*n >= 1000 && *n % 1000 == 0) return std::to_string(*n / 1000) + "k";
    return std::to_string(*n);
}

} // namespace brindle::cli::tui::form
