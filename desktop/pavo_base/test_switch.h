// The switches the test suites set in the environment (an extension made to
// fail at install, the records' thread check, a stand-in media gateway and
// key, a silent audio output, an outside service answered by a loopback
// server). A development build reads them; the packaged program is built
// without any (PAVO_COMPILED_BUILD, given to every source that includes this
// header and to no header: only a source may include it), so no setting of a
// user's environment turns one on there.
//
// A setting a user or the system sets (HOME, XDG_*, DISPLAY, PAVO_DATA_DIR,
// PAVO_AGENT_TIMEOUT, ...) is read with std::getenv where it is used; every
// PAVO_ name read so is on the reviewed list of the desktop's layers tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/text.h"
#include "pavo_base/url_text.h"

namespace pavo_base {

// Whether this build carries the test aids at all: false in a packaged build.
// For an aid that reads no switch (a line only the program's tests read).
#ifdef PAVO_COMPILED_BUILD
inline constexpr bool kTestAidsBuilt = false;
#else
inline constexpr bool kTestAidsBuilt = true;
#endif

// The value of the test switch `name`, or nullptr (always in a packaged build).
inline const char* test_switch(const char* name) {
    if constexpr (!kTestAidsBuilt) {
        (void)name;
        return nullptr;
    } else {
        return std::getenv(name);
    }
}

// The address the test switch `name` gives an outside service in place of its
// own host, without the blanks around it or trailing slashes; nullopt when the
// switch is not set. Requests to these services carry the user's keys, so an
// address is taken only where none leaves the machine in the clear: an
// https:// address, or http:// to this machine's loopback. Any other address,
// or a blank one, reads as "": no address at all.
inline std::optional<std::string> test_service_address(const char* name) {
    const char* set = test_switch(name);
    if (!set) return std::nullopt;
    std::string base(strip(set));
    while (!base.empty() && base.back() == '/') base.pop_back();
    const AddressParts parts = split_address(base);
    const bool hosted = parts.has_authority && !parts.authority.empty();
    if (parts.scheme == "https" && hosted) return base;
    if (parts.scheme != "http" || !hosted) return std::string();
    const std::string_view authority = parts.authority;
    // The host as written ("[::1]" with its brackets), then ":" and digits or nothing.
    const std::size_t host_end = authority.starts_with('[') ? authority.find(']') : authority.find(':');
    if (authority.starts_with('[') && host_end == std::string_view::npos) return std::string();
    const std::string_view host = authority.substr(0, authority.starts_with('[') ? host_end + 1 : host_end);
    const std::string_view port = authority.substr(host.size());
    if (!port.empty() && (port.size() < 2 || port.front() != ':' ||
                          port.substr(1).find_first_not_of("0123456789") != std::string_view::npos))
        return std::string();
    if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return base;
    return std::string();
}

} // namespace pavo_base
