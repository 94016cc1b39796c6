#include "proxy_service/live_terms.h"

namespace brindle::proxy_service {

bool mentions_loopback_host(std::string_view text) {
    return text.find("127.0.0.1") != std::string_view::npos || text.find("localhost") != std::string_view::npos ||
           text.find("[::1]") != std::string_view::npos;
}

bool OwnAddresses::matches(std::string_view url) const {
    if (!mentions_loopback_host(url)) return false;
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    for (const auto& o : origins) {
        std::string_view origin(o);
        while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
        if (url == origin) return true;
        if (url.size() == origin.size() + 3 && url.starts_with(origin) && url.ends_with("/v1")) return true;
    }
    return false;
}

} // namespace brindle::proxy_service
