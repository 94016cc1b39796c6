// Text comparisons the skill service makes on folder names and identifiers.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/web_request/text.h"
#include "text/text.h"

namespace brindle::services::skill {

using ::brindle::text::trimmed;

using ::brindle::text::iequals_ascii;

// Folder names and identifiers compare lower-cased by Unicode's rules.
using web_request::text::unicode_lower;

// Sorted by the lower-cased name, stable.
template <class T>
inline void sort_by_lower_name(std::vector<T>& list) {
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(list.size());
    for (auto& s : list) keyed.emplace_back(unicode_lower(s.name), std::move(s));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    list.clear();
    for (auto& [k, s] : keyed) list.push_back(std::move(s));
}

} // namespace brindle::services::skill
