/*
 * Opens shared libraries by soname and looks up functions in them for the forwarders. lazy_symbol
 * gets the handle from lazy_library, which keeps one for each soname for the life of the process;
 * either one ends the process through fail, so callers need no null check.
 */
#include "lazy_library.h"

#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace brindle::app {

namespace {

// A null reason is replaced because dlerror may return null, which must not reach %s.
[[noreturn]] void fail(const char* soname, const char* what) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, soname, what ? what : "unknown error");
    // _Exit skips atexit handlers and static destructors, so it can be called from any thread and
    // with the mutex held. 127 is also the loader's status for a missing library.
    std::_Exit(127);
}

} // namespace

void* lazy_library(const char* soname) {
    static std::mutex mutex;
    static std::map<std::string, void*> opened;
    std::lock_guard lock(mutex);
    // The key is a copy of the text, so equal sonames from different files share an entry; a new
    // entry starts as null, which means not yet opened.
    void*& handle = opened[soname];
    if (!handle) {
        // RTLD_NOW binds every function at once, so an unresolved one fails here and not in the
        // middle of later work. RTLD_LOCAL keeps the symbols out of the lookup for libraries
        // loaded afterwards.
        handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) fail(soname, ::dlerror());
    }
    return handle;
}

void* lazy_symbol(const char* soname, const char* name) {
    void* library = lazy_library(soname);
    // Searching through the handle, and not the global scope, is what finds the library's function
    // instead of the forwarder of the same name in the program, which would call itself.
    void* f = ::dlsym(library, name);
    if (!f) fail(soname, (std::string("no symbol ") + name).c_str());
    return f;
}

} // namespace brindle::app
