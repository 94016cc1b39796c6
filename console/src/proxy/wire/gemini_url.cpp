#include "proxy/wire/gemini_url.h"

#include <algorithm>
#include <array>

#include "proxy_transform/text.h"

namespace brindle::proxy::wire::gemini_url {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
    return proxy_transform::text::strip_trailing_slashes(s);
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

bool names_method(std::string_view s) {
    return contains(s, ":generateContent") || contains(s, ":streamGenerateContent");
}

std::string host_of(std::string_view origin) {
    if (auto p = origin.find("://"); p != std::string_view::npos) origin.remove_prefix(p + 3);
    if (auto p = origin.rfind('@'); p != std::string_view::npos) origin.remove_prefix(p + 1);
    if (auto p = origin.find(':'); p != std::string_view::npos) origin = origin.substr(0, p);
    return proxy_transform::text::ascii_lower(without_trailing_slashes(origin));
}

bool is_google_host(std::string_view host) {
    if (host.empty()) return false;
    if (host == kVertexAiHost || host == kGeminiApiHost) return true;
    std::string regional = "-" + std::string(kVertexAiHost);
    return host.ends_with(regional);
}

constexpr std::array<std::string_view, 6> kOpenAiPaths = {"/v1beta/openai/chat/completions", "/v1beta/openai/responses",
                                                          "/openai/chat/completions",        "/openai/responses",
                                                          "/v1/openai/chat/completions",     "/v1/openai/responses"};

constexpr std::array<std::string_view, 8> kGoogleApiRoots = {
    "/v1beta", "/v1beta/models", "/v1beta/openai", "/v1", "/v1/models", "/models", "/v1/openai", "/openai"};

constexpr std::array<std::string_view, 14> kPrefixEndings = {"/v1beta/openai/chat/completions",
                                                             "/v1/openai/chat/completions",
                                                             "/openai/chat/completions",
                                                             "/v1beta/openai/responses",
                                                             "/v1/openai/responses",
                                                             "/openai/responses",
                                                             "/v1beta/openai",
                                                             "/v1/openai",
                                                             "/openai",
                                                             "/v1beta/models",
                                                             "/v1/models",
                                                             "/models",
                                                             "/v1beta",
                                                             "/v1"};

// The configured URL already is the whole method URL (full-URL mode only).
bool is_complete_url(std::string_view base) {
    auto [origin, path] = split_origin_and_path(split_query(base).first);
    if (path.empty() || path == "/") return false;
    std::string_view p = without_trailing_slashes(path);
    bool google = is_google_host(host_of(origin));

    auto projects = p.find("/projects/");
    if (projects != std::string_view::npos) {
        auto publishers = p.find("/publishers/google/models/");
        if (publishers != std::string_view::npos && publishers > projects) {
            std::string_view between = p.substr(projects, publishers - projects);
            std::string_view after = p.substr(publishers + std::string_view("/publishers/google/models/").size());
            if (contains(between, "/locations/") && names_method(after)) return true;
        }
    }
    if (auto m = p.find("/models/"); m != std::string_view::npos && names_method(p.substr(m + 8))) return false;
    if (std::ranges::any_of(kOpenAiPaths, [&](std::string_view e) { return p.ends_with(e); })) return false;
    if (!google) return true;
    return std::ranges::none_of(kGoogleApiRoots, [&](std::string_view e) { return p.ends_with(e); });
}

std::string general_url(std::string_view base, std::string_view endpoint) {
    auto [base_path, base_query] = split_query(base);
    auto [endpoint_path, endpoint_query] = split_query(endpoint);
    std::string tail = "/" + std::string(proxy_transform::text::strip_leading_slashes(endpoint_path));
    auto [origin, path] = split_origin_and_path(base_path);
    std::string_view p = without_trailing_slashes(path);

    std::string_view prefix;
    if (!p.empty()) {
        bool found = false;
        for (std::string_view marker : {"/v1beta/models/", "/v1/models/", "/models/"}) {
            if (auto at = p.find(marker); at != std::string_view::npos) {
                prefix = without_trailing_slashes(p.substr(0, at));
                found = true;
                break;
            }
        }
        if (!found) {
            prefix = p;
            for (auto ending : kPrefixEndings)
                if (p.ends_with(ending)) {
                    prefix = without_trailing_slashes(p.substr(0, p.size() - ending.size()));
                    break;
                }
        }
    }
    std::string url = std::string(origin) + std::string(prefix) + tail;
    if (auto q = merge_query_strings(base_query, endpoint_query)) url += "?" + *q;
    return url;
}

} // namespace

std::pair<std::string_view, std::optional<std::string_view>> split_query(std::string_view url) {
    auto q = url.find('?');
    if (q == std::string_view::npos) return {url, std::nullopt};
    return {url.substr(0, q), url.substr(q + 1)};
}

std::pair<std::string_view, std::string_view> split_origin_and_path(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {url, {}};
    auto slash = url.find('/', scheme + 3);
    if (slash == std::string_view::npos) return {url, {}};
    return {url.substr(0, slash), url.substr(slash)};
}

std::string normalize_model_name(std::string_view model) {
    if (model.starts_with('/')) model.remove_prefix(1);
    if (model.starts_with("models/")) model.remove_prefix(7);
    return std::string(model);
}

std::string build_generate_content_url(std::string_view base_url, std::string_view endpoint, bool full_url) {
    std::string_view base = base_url.substr(0, base_url.find('#'));
    base = without_trailing_slashes(base);
    if (full_url && is_complete_url(base)) {
        auto [before, base_query] = split_query(base);
        std::string url(before);
        if (auto q = merge_query_strings(base_query, split_query(endpoint).second)) url += "?" + *q;
        return url;
    }
    return general_url(base, endpoint);
}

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

} // namespace brindle::proxy::wire::gemini_url
