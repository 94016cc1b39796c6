// libcurl, opened on the first call (see lazy_library.h): it brings two dozen
// libraries with it (TLS, Kerberos, LDAP, SSH, IDN...), and loading them took
// most of the program's start; only the commands that talk to a server need it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "lazy_library.h"

namespace {

// Forwards libcurl's functions to the real library, which is opened by the first of them to run.
// Functions with fixed arguments come from the shared macro; the four variadic ones are written by
// hand, because C++ cannot pass an unknown "..." on to another function. Those read the single
// argument as the type its option calls for and hand it over again as that type. Nothing is shared
// between the forwarders but the library handle that lazy_library keeps.
constexpr const char* kLibcurl = "libcurl.so.4";

#define BRINDLE_CURL_FORWARD(ret, name, params, args) BRINDLE_LAZY_FORWARD(kLibcurl, ret, name, params, args)

// The one argument after an option, read as the type the option's number
// range says it has, and passed on as that type.
template <typename Ret, typename Handle, typename Option>
Ret forward_option(Ret (*f)(Handle, Option, ...), Handle h, Option option, va_list ap) {
    // Easy and multi options share libcurl's numbering, in which each block of 10000 stands for
    // one argument type. CURLOPT_TIMEOUT is 13, so a long is read; CURLOPT_URL is 10002, a data
    // pointer; CURLOPT_WRITEFUNCTION is 20011, a function pointer; CURLOPT_INFILESIZE_LARGE is
    // 30115, a curl_off_t. The tests must stay in ascending order, since each one relies on the
    // smaller ranges having returned already.
    const long n = static_cast<long>(option);
    // Reading a long means the caller must pass one, as in 1L: va_arg with a type other than the
    // one passed is undefined.
    if (n < CURLOPTTYPE_OBJECTPOINT) return f(h, option, va_arg(ap, long));
    if (n < CURLOPTTYPE_FUNCTIONPOINT) return f(h, option, va_arg(ap, void*));
    if (n < CURLOPTTYPE_OFF_T) return f(h, option, va_arg(ap, void (*)()));
    if (n < CURLOPTTYPE_BLOB) return f(h, option, va_arg(ap, curl_off_t));
    // From CURLOPTTYPE_BLOB upwards the argument is a pointer to a curl_blob, so it travels as a
    // plain data pointer.
    return f(h, option, va_arg(ap, void*));
}

} // namespace

extern "C" {

// These have a fixed argument list, so the macro's typed pointer is enough. The void ones work
// too, as C++ lets a void function return a void expression.
BRINDLE_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
BRINDLE_CURL_FORWARD(CURL*, curl_easy_init, (), ())
BRINDLE_CURL_FORWARD(void, curl_easy_cleanup, (CURL * h), (h))
BRINDLE_CURL_FORWARD(void, curl_easy_reset, (CURL * h), (h))
BRINDLE_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * h), (h))
BRINDLE_CURL_FORWARD(CURLcode, curl_easy_pause, (CURL * h, int bitmask), (h, bitmask))
BRINDLE_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code))
BRINDLE_CURL_FORWARD(void, curl_free, (void* p), (p))
BRINDLE_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
BRINDLE_CURL_FORWARD(void, curl_slist_free_all, (curl_slist * list), (list))
BRINDLE_CURL_FORWARD(CURLM*, curl_multi_init, (), ())
BRINDLE_CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * m), (m))
BRINDLE_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL* h), (m, h))
BRINDLE_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL* h), (m, h))
BRINDLE_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * m, int* left), (m, left))
BRINDLE_CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * m, int* running), (m, running))
BRINDLE_CURL_FORWARD(CURLMcode, curl_multi_poll,
                     (CURLM * m, struct curl_waitfd* extra, unsigned int count, int timeout_ms, int* numfds),
                     (m, extra, count, timeout_ms, numfds))
BRINDLE_CURL_FORWARD(CURLMcode, curl_multi_socket_action, (CURLM * m, curl_socket_t s, int mask, int* running),
                     (m, s, mask, running))
BRINDLE_CURL_FORWARD(CURLU*, curl_url, (), ())
BRINDLE_CURL_FORWARD(void, curl_url_cleanup, (CURLU * u), (u))
BRINDLE_CURL_FORWARD(CURLUcode, curl_url_get, (CURLU * u, CURLUPart part, char** out, unsigned int flags),
                     (u, part, out, flags))
BRINDLE_CURL_FORWARD(CURLUcode, curl_url_set, (CURLU * u, CURLUPart part, const char* text, unsigned int flags),
                     (u, part, text, flags))
BRINDLE_CURL_FORWARD(const char*, curl_url_strerror, (CURLUcode code), (code))
BRINDLE_CURL_FORWARD(CURLSH*, curl_share_init, (), ())
BRINDLE_CURL_FORWARD(CURLSHcode, curl_share_cleanup, (CURLSH * s), (s))

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
    using Fn = CURLcode (*)(CURL*, CURLoption, ...);
    // Fn keeps the "..." because calling a variadic function through a non-variadic type is
    // undefined. The static is set once, even when several threads make the first call together.
    static const Fn f = reinterpret_cast<Fn>(brindle::app::lazy_symbol(kLibcurl, "curl_easy_setopt"));
    va_list ap;
    va_start(ap, option);
    CURLcode rc = forward_option(f, h, option, ap);
    // forward_option has read from ap, which leaves its value indeterminate here; va_end is the
    // one thing still allowed on it.
    va_end(ap);
    return rc;
}

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
    using Fn = CURLMcode (*)(CURLM*, CURLMoption, ...);
    // Each setter keeps its own pointer, so the first use of this one looks up a symbol even if
    // curl_easy_setopt has already opened the library.
    static const Fn f = reinterpret_cast<Fn>(brindle::app::lazy_symbol(kLibcurl, "curl_multi_setopt"));
    va_list ap;
    va_start(ap, option);
    CURLMcode rc = forward_option(f, m, option, ap);
    va_end(ap);
    return rc;
}

// The share options take a lock-data number, a lock function or a pointer.
CURLSHcode curl_share_setopt(CURLSH* s, CURLSHoption option, ...) {
    using Fn = CURLSHcode (*)(CURLSH*, CURLSHoption, ...);
    static const Fn f = reinterpret_cast<Fn>(brindle::app::lazy_symbol(kLibcurl, "curl_share_setopt"));
    va_list ap;
    va_start(ap, option);
    CURLSHcode rc;
    // Share options are numbered 1, 2, 3 and so on with no type ranges, so forward_option would
    // take all of them for longs; the type is picked by name instead. A new option that takes
    // neither an int nor a function needs no case if its argument is a pointer.
    switch (option) {
        case CURLSHOPT_SHARE:
        // The lock-data enum is promoted to int when passed through "...", so int is the type to
        // read.
        case CURLSHOPT_UNSHARE: rc = f(s, option, va_arg(ap, int)); break;
        case CURLSHOPT_LOCKFUNC:
        case CURLSHOPT_UNLOCKFUNC: rc = f(s, option, va_arg(ap, void (*)())); break;
        default: rc = f(s, option, va_arg(ap, void*)); break;
    }
    va_end(ap);
    return rc;
}

// Every information item is written through one pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
    using Fn = CURLcode (*)(CURL*, CURLINFO, ...);
    static const Fn f = reinterpret_cast<Fn>(brindle::app::lazy_symbol(kLibcurl, "curl_easy_getinfo"));
    va_list ap;
    va_start(ap, info);
    // The pointer's target type depends on the item, a long* for one and a char** for another, but
    // only the address is passed on, so no switch is needed.
    void* out = va_arg(ap, void*);
    va_end(ap);
    return f(h, info, out);
}
}
