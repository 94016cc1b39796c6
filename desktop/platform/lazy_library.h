// Shared libraries that the desktop program opens on their first use instead
// of at start-up. Every library an executable links is loaded and bound before
// main(), whether this run uses it or not; the heavy ones that only some
// actions need are reached through forwarding functions that the program
// defines under the library's own names (desktop/app/lazy_*.cpp). Each resolves
// its namesake once and calls it, so with --as-needed the link no longer lists
// the library as needed at start.
//
// A function of such a library that the program starts calling must get its
// forwarding function, or the library is loaded at start again (the program's
// start test and make bench show which libraries a start loads).
#pragma once

namespace platform {

// The library with this soname, opened once; a missing library ends the
// process with the loader's own reason, as it would have at start-up.
void* lazy_library(const char* soname);
// `name` in that library; a missing one ends the process likewise.
void* lazy_symbol(const char* soname, const char* name);

} // namespace platform

// Defines `ret name params` forwarding to `name` of the library `soname`.
#define PAVO_LAZY_FORWARD(soname, ret, name, params, args)                                                             \
    ret name params {                                                                                                  \
        using Fn = ret(*) params;                                                                                      \
        static const Fn f = reinterpret_cast<Fn>(::platform::lazy_symbol(soname, #name));                              \
        return f args;                                                                                                 \
    }
