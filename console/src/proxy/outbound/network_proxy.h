// How an upstream request leaves this machine: through the provider's own
// network proxy (HTTP, HTTPS or SOCKS), through the system's proxy settings, or
// directly — never through a system proxy that points back at this proxy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider.h"
#include "proxy/outbound/outbound.h"

namespace brindle::proxy::outbound {

// The port a proxy server counts as its own before it has bound one.
inline constexpr std::uint16_t kDefaultOwnPort = 15721;

// "localhost" (any case), 127.x.x.x or ::1 (also in brackets).
bool is_loopback_host(std::string_view host);
// True when a port was given and it is `own_port`, the port of this proxy.
bool points_to_own_proxy(std::optional<std::uint16_t> port, std::uint16_t own_port);
// "scheme://host:port" (or "scheme://host") of a proxy URL, never its user name or
// password; an unparsable text is shown only up to its first 20 bytes.
std::string mask_proxy_url(std::string_view url);

// One of HTTP_PROXY, http_proxy, HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy
// names a loopback host with this proxy's port `own_port`: following it would
// send the request back into this proxy.
bool system_proxy_points_to_self(std::uint16_t own_port);

// The network proxy of one upstream request: the provider's own when it is
// enabled with a host and a port and a scheme the client speaks; otherwise
// "no proxy at all" when the system proxy points back here; otherwise none (the
// system's proxy settings apply).
std::optional<wire::OutboundProxy> outbound_proxy_for(const core::Provider& provider, std::uint16_t own_port);

} // namespace brindle::proxy::outbound
