// Whether a connection may go to an address that outside input named (a
// picture in an answer): only to a public address of the internet, judged on
// the socket address the connection is about to use, so that no spelling of a
// host (decimal, octal or hex IPv4, short forms, IPv4 inside IPv6, a name
// that resolves here) and no redirect reaches this machine or its networks.
#pragma once

#include <sys/socket.h>

namespace pavo_base {

// False for this machine and every non-public range: 0.0.0.0/8, 10/8,
// 100.64/10 (shared), 127/8, 169.254/16, 172.16/12, 192.0.0/24, 192.168/16,
// 198.18/15, multicast and reserved (224/3 onwards, the broadcast); ::, ::1,
// fe80::/10, fec0::/10, fc00::/7, multicast, the discard prefix, the
// documentation prefix; every IPv4 address mapped into IPv6 (::ffff:0:0/96,
// the translated ::ffff:0:0:0/96 and the compatible ::/96), Teredo, the
// local-use NAT64 prefix; the well-known NAT64 prefix and 6to4 are judged by
// the IPv4 address they carry. Any other family is refused.
bool is_public_address(const sockaddr* address);

} // namespace pavo_base
