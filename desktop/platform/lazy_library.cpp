/*
 * Resolves functions of shared libraries at run time: a symbol lookup takes the library's handle
 * from one process-wide map, which opens each soname on its first request, and a failure at either
 * step ends the process.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace platform {

namespace {

// The same end as a library missing at start-up: the loader's reason, status 127.
[[noreturn]] void fail(const char* soname, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, soname, reason.c_str());
    std::_Exit(127);
}

} // namespace

void* lazy_library(const char* soname) {
    static std::mutex mutex;
    static std::map<std::string, void*, std::less<>> handles;
    // The lock is held through dlopen, so another thread asking for this soname waits for the
    // handle and never sees the null placeholder.
    std::lock_guard lock(mutex);
    auto [at, inserted] = handles.try_emplace(soname, nullptr);
    if (inserted) {
        at->second = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!at->second) {
            const char* reason = ::dlerror();
            fail(soname, reason ? reason : "cannot be opened");
        }
    }
    return at->second;
}

void* lazy_symbol(const char* soname, const char* name) {
    void* symbol = ::dlsym(lazy_library(soname), name);
    if (!symbol) fail(soname, std::string("no symbol ") + name);
    return symbol;
}

} // namespace platform
