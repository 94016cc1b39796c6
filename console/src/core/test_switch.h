// The switches the test suites set in the environment (a thread start made to
// fail, a first load held, no folder opened in a file manager, an outside
// service answered by a loopback server). A development build reads them; the
// packaged program is built without any, as the desktop program's test aids are.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::core {

// The value of the test switch `name`, or nullptr (always in a packaged build).
inline const char* test_switch(const char* name) {
#ifdef BRINDLE_PACKAGED_BUILD
    (void)name;
    return nullptr;
#else
    return std::getenv(name);
#endif
}

// The address the test switch `name` gives an outside service in place of its
// own host, without trailing slashes. Requests to these services carry the
// user's tokens, so the address is taken only where none leaves the machine in
// the clear: an https:// address, or http:// to this machine's loopback.
inline std::optional<std::string> test_service_address(const char* name) {
    const char* set = test_switch(name);
    if (!set || !*set) return std::nullopt;
    std::string base = set;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.starts_with("https://")) return base;
    if (!base.starts_with("http://")) return std::nullopt;
    std::string_view authority = std::string_view(base).substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::size_t host_end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
    if (host_end == 0) return std::nullopt; // an unclosed "["
    std::string_view host = authority.substr(0, host_end), port = authority.substr(host.size());
    if (!port.empty() && (port.size() < 2 || port.front() != ':' ||
                          port.substr(1).find_first_not_of("0123456789") != std::string_view::npos))
        return std::nullopt;
    if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return base;
    return std::nullopt;
}

} // namespace brindle::core
