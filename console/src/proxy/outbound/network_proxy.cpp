/*
 * Chooses the network proxy for one upstream request and keeps credentials out of what is logged
 * about it. outbound_proxy_for tries the provider's own settings first and drops to the general
 * rules when they are absent, incomplete or unusable. Those rules ask system_proxy_points_to_self,
 * which remembers its last answer per thread. Proxy addresses are taken apart by libcurl's URL
 * parser, both for checking and for masking.
 */
#include "proxy/outbound/network_proxy.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "http_client/http_client.h"
#include "proxy/outbound/system_proxy.h"
#include "proxy_transform/text.h"

namespace brindle::proxy::outbound {

using wire::OutboundProxy;

namespace {

struct ParsedUrl {
    std::string scheme, host;
    std::optional<std::uint16_t> port;
};

std::optional<ParsedUrl> parse_url(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // The flag lets the parser accept schemes this libcurl cannot transfer with, so such a URL can
    // still be masked for the log; supported_scheme decides separately what may be used.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    ParsedUrl out;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* v = nullptr;
        if (curl_url_get(url.get(), which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
        std::string s(v);
        curl_free(v);
        return s;
    };
    out.scheme = part(CURLUPART_SCHEME).value_or("");
    out.host = part(CURLUPART_HOST).value_or("");
    if (auto p = part(CURLUPART_PORT)) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(p->data(), p->data() + p->size(), v);
        // The whole text must be digits, and the bound keeps the cast from wrapping (70000 would
        // become 4464); otherwise the port stays unset.
        if (ec == std::errc() && end == p->data() + p->size() && v <= 65535) out.port = static_cast<std::uint16_t>(v);
    }
    return out;
}

// The match is exact and case-sensitive: "socks5" passes, "SOCKS5" does not.
bool supported_scheme(std::string_view scheme) {
    for (std::string_view s : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
        if (scheme == s) return true;
    return false;
}

} // namespace

bool is_loopback_host(std::string_view host) {
    return http_client::is_loopback_host(host);
}

bool points_to_own_proxy(std::optional<std::uint16_t> port, std::uint16_t own_port) {
    return port && *port == own_port;
}

std::string mask_proxy_url(std::string_view url) {
    if (auto parsed = parse_url(std::string(url)); parsed && !parsed->scheme.empty()) {
        std::string host = parsed->host.empty() ? "?" : parsed->host;
        if (parsed->port) return parsed->scheme + "://" + host + ":" + std::to_string(*parsed->port);
        return parsed->scheme + "://" + host;
    }
    // An unparsable text of up to 20 bytes is returned whole; one of 21 bytes becomes its first 20
    // and "...".
    if (url.size() < 21) return std::string(url);
    return std::string(url.substr(0, 20)) + "...";
}

bool system_proxy_points_to_self(std::uint16_t own_port) {
    // The answer is kept while the variables and the own port stay as they were
    // (each lane keeps its own, so no request waits for another's).
    const SystemProxyVariables& vars = system_proxy_variables();
    thread_local std::uint64_t last_generation = 0;
    thread_local std::uint16_t last_port = 0;
    thread_local bool last_answer = false;
    // The variables are parsed again only when they changed; what the answer
    // means is said on every call.
    auto said = [](bool hit) {
        if (hit) spdlog::warn("[GlobalProxy] System proxy points to localhost, bypassing to avoid recursion");
        else spdlog::debug("[GlobalProxy] Following system proxy (no explicit proxy configured)");
        return hit;
    };
    // The port is part of the key because the same variables can point at one own port and not at
    // another.
    if (last_generation == vars.generation && last_port == own_port) return said(last_answer);
    last_answer = http_client::system_proxy_points_to(own_port);
    // Generation and port are stored after the answer, so if computing it throws, the old three
    // values still belong together.
    last_generation = vars.generation;
    last_port = own_port;
    return said(last_answer);
}

// Callers must tell two results apart: nullopt leaves the choice to the system's settings, while a
// value with an empty URL rules out any proxy. Unusable provider settings are logged and do not
// fail the request.
std::optional<OutboundProxy> outbound_proxy_for(const core::Provider& provider, std::uint16_t own_port) {
    // Shared by the four ways out without a provider proxy: no settings, disabled or incomplete
    // ones, an unsupported scheme, and an address that does not parse.
    auto general = [own_port]() -> std::optional<OutboundProxy> {
        // No client is configured for the whole process: each request goes with
        // the general rules below.
        spdlog::warn("[GlobalProxy] [GP-004] Client not initialized, using fallback");
        if (system_proxy_points_to_self(own_port)) return OutboundProxy{}; // an empty URL: no proxy at all
        return std::nullopt;
    };
    if (!provider.meta || !provider.meta->proxy_config) return general();
    const auto& pc = *provider.meta->proxy_config;
    if (!pc.enabled || !pc.proxy_host || !pc.proxy_port) return general();
    std::string scheme = pc.proxy_type ? *pc.proxy_type : "http";
    std::string shown = mask_proxy_url(scheme + "://" + *pc.proxy_host + ":" + std::to_string(*pc.proxy_port));
    spdlog::debug("[ProviderProxy] Building client with proxy: {}", shown);
    if (!supported_scheme(scheme)) {
        spdlog::error("[ProviderProxy] Failed to create proxy from '{}': unsupported proxy scheme '{}'", shown, scheme);
        return general();
    }
    // The scheme as chosen: "socks5" resolves names here, "socks5h" at the proxy.
    OutboundProxy out;
    out.url = scheme + "://" + *pc.proxy_host + ":" + std::to_string(*pc.proxy_port);
    // The parse only checks the address; the client gets the text as joined above.
    if (auto parsed = parse_url(out.url); !parsed || parsed->host.empty()) {
        spdlog::error("[ProviderProxy] Failed to create proxy from '{}': invalid proxy address", shown);
        return general();
    }
    // Credentials go to the client apart from the URL (unencoded, never logged).
    if (pc.proxy_username && !pc.proxy_username->empty() && pc.proxy_password && !pc.proxy_password->empty()) {
        // Both or neither: a user name with a missing or empty password leaves both fields unset.
        out.username = *pc.proxy_username;
        out.password = *pc.proxy_password;
    }
    spdlog::info("[ProviderProxy] Client built with proxy: {}", shown);
    return out;
}

} // namespace brindle::proxy::outbound
