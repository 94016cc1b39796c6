// The direct client's lane-free half: the idle budget the lanes share and the
// URL parse that says whether the client can carry a request.
#include "proxy/direct_client/direct_client.h"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <charconv>
#include <cctype>
#include <tuple>

namespace brindle::proxy::direct_client {

using wire::iequals;
using wire::TransferEnd;

IdleBudget::IdleBudget(std::size_t limit) : per_host(static_cast<int>(std::clamp<std::size_t>(limit, 1, 1 << 20))) {}

IdleBudget::Count& IdleBudget::count(const std::string& origin) {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(origin);
    if (it == idle_.end())
        it = idle_.emplace(std::piecewise_construct, std::forward_as_tuple(origin), std::forward_as_tuple(0)).first;
    return it->second;
}

bool IdleBudget::take(Count& idle) const {
    for (int n = idle.load(std::memory_order_relaxed); n < per_host;)
        if (idle.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    return false;
}

void end_later(boost::asio::io_context& ioc, std::function<void(TransferEnd)> done, TransferEnd end) {
    boost::asio::post(ioc, [done = std::move(done), end = std::move(end)]() mutable { done(std::move(end)); });
}

namespace {

bool valid_port(std::string_view s, std::uint16_t& port) {
    if (s.empty() || s.size() > 5) return false;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v == 0 || v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

} // namespace

std::optional<DirectUrl> parse_direct_url(std::string_view url) {
    DirectUrl out;
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view scheme = url.substr(0, sep);
    if (iequals(scheme, "https")) out.tls = true;
    else if (!iequals(scheme, "http")) return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == ':'))
            return std::nullopt;
    out.port = out.tls ? 443 : 80;
    if (!port.empty() && !valid_port(port, out.port)) return std::nullopt;
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    for (char c : tail)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    out.host = std::string(host);
    bool default_port = out.port == (out.tls ? 443 : 80);
    std::string bracketed = host.find(':') != std::string_view::npos ? "[" + out.host + "]" : out.host;
    out.host_header = default_port ? bracketed : bracketed + ":" + std::to_string(out.port);
    // Put together in place: GCC 12 warns (-Wrestrict) on "/" + tail at -O2, wrongly.
    if (tail.empty() || tail.front() == '?') out.target.push_back('/');
    out.target += tail;
    out.origin = std::string(out.tls ? "https://" : "http://") + bracketed + ":" + std::to_string(out.port);
    return out;
}

} // namespace brindle::proxy::direct_client
