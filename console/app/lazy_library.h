// Shared libraries opened on the first call instead of at start-up. Every
// library the program links costs its loading and symbol binding on each
// start, whether the command uses it or not; the few that only some commands
// use are reached through forwarding functions defined in the program under
// the library's own names (lazy_*.cpp). Each one resolves its namesake once and
// calls it; the link (with --as-needed) then no longer lists the library as
// needed at start-up.
//
// A function of such a library that the program starts calling must be added
// to its lazy_*.cpp, or the library is loaded at start again (make bench shows
// which libraries a start loads).
#pragma once

namespace brindle::app {

// The library with this soname, opened once; a missing library ends the
// process with the loader's own reason, as it would have at start-up.
void* lazy_library(const char* soname);
// `name` in that library; a missing one ends the process likewise.
void* lazy_symbol(const char* soname, const char* name);

} // namespace brindle::app

// Defines `ret name params` forwarding to `name` of the library `soname`.
#define BRINDLE_LAZY_FORWARD(soname, ret, name, params, args)                                                          \
    ret name params {                                                                                                  \
        using Fn = ret(*) params;                                                                                      \
        static const Fn f = reinterpret_cast<Fn>(::brindle::app::lazy_symbol(soname, #name));                          \
        return f args;                                                                                                 \
    }
