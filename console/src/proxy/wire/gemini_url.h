// The upstream URL of a Claude-app provider that speaks Gemini natively: the
// configured base URL (which users write in many shapes: bare origin, with
// /v1beta, an OpenAI-compatible path, a complete method URL) joined with the
// Gemini method endpoint, honouring the provider's full-URL flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindle::proxy::wire::gemini_url {

// Host names the full-URL test treats as Google's (regional Vertex hosts end in
// "-" followed by the Vertex host).
inline constexpr std::string_view kVertexAiHost = "aiplatform.googleapis.com";
inline constexpr std::string_view kGeminiApiHost = "generativelanguage.googleapis.com";

// (text before the first '?', text after it or none).
std::pair<std::string_view, std::optional<std::string_view>> split_query(std::string_view url);
// (origin, path): the path starts at the first '/' after "://".
std::pair<std::string_view, std::string_view> split_origin_and_path(std::string_view url);
// "/models/x" and "models/x" -> "x".
std::string normalize_model_name(std::string_view model);

std::string build_generate_content_url(std::string_view base_url, std::string_view endpoint, bool full_url);

// Joins the base URL's query and the endpoint's query; empty parts are dropped
// and nothing else is changed. Nothing when no part is left.
std::optional<std::string> merge_query_strings(std::optional<std::string_view> first,
                                               std::optional<std::string_view> second);

} // namespace brindle::proxy::wire::gemini_url
