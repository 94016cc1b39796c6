// Two text helpers of the proxy's Gemini URL builder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindle::proxy::gemini_url {

// Joins the base URL's query and the endpoint's query; empty parts are dropped
// and nothing else is changed. Nothing when no part is left.
std::optional<std::string> merge_query_strings(std::optional<std::string_view> first,
                                               std::optional<std::string_view> second);
std::string trim_trailing_slashes(std::string_view text);

} // namespace brindle::proxy::gemini_url
