#include "settings/gemini_url.h"

namespace brindle::proxy::gemini_url {

std::optional<std::string> merge_query_strings(std::optional<std::string_view> first,
                                               std::optional<std::string_view> second) {
    std::string out;
    for (const auto& q : {first, second}) {
        if (!q) continue;
        std::size_t i = 0;
        while (i <= q->size()) {
            std::size_t j = q->find('&', i);
            if (j == std::string_view::npos) j = q->size();
            if (j > i) {
                if (!out.empty()) out += '&';
                out += q->substr(i, j - i);
            }
            i = j + 1;
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

} // namespace brindle::proxy::gemini_url
