// The one local address a test lets a guarded fetch reach: its own loopback
// server's port on 127.0.0.1. Guards that refuse this machine take it as
// their judge, so a test reaches its server while every other local address
// stays refused.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

namespace testing_support {

inline std::function<bool(const sockaddr*)> only_loopback_port(int port) {
    return [port](const sockaddr* address) {
        if (address->sa_family != AF_INET) return false;
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(in->sin_port) == port;
    };
}

} // namespace testing_support
