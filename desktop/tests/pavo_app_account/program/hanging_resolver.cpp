// Preloaded into the program under test: a look-up of a host under
// "closing-test.example" never ends, as with a name server that does not
// answer. It first leaves a mark (the file named by HANGING_RESOLVER_MARK),
// so the test knows a look-up is under way. Every other name is looked up as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::string_view(node).ends_with("closing-test.example")) {
        if (const char* mark = std::getenv("HANGING_RESOLVER_MARK")) {
            const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
        for (;;) ::pause();
    }
    return real(node, service, hints, res);
}
