// Loopback ports for the local servers the program starts.
#pragma once

namespace pavo_base {

// A free TCP port on 127.0.0.1 chosen by the system. The probing socket is
// closed at once and never listens, so the port is not reserved. Throws
// std::system_error when no loopback socket can be bound.
int free_loopback_port();

} // namespace pavo_base
