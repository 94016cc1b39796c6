#include "text/text.h"

namespace brindle::text {

std::string_view trim_start(std::string_view s, std::string_view spaces) {
    const auto b = s.find_first_not_of(spaces);
    return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

std::string_view trim_end(std::string_view s, std::string_view spaces) {
    const auto e = s.find_last_not_of(spaces);
    return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

std::string_view trim(std::string_view s, std::string_view spaces) {
    return trim_end(trim_start(s, spaces), spaces);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace brindle::text
