/*
 * Provides the ways a catch-all handler can finish: log the error's type, pass the error to a
 * display function, or discard it. No state is kept between calls.
 */
#include "pavo_base/errors.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace pavo_base {

void log_dropped(std::source_location where) noexcept {
    std::string_view file = where.file_name();
    // The path from the source tree's desktop folder is enough to find it.
    if (const size_t at = file.rfind("desktop/"); at != std::string_view::npos) file.remove_prefix(at + 8);
    // Reads the exception now being handled, so the call belongs inside the catch block; elsewhere
    // the type is null and "no error" is printed.
    const std::type_info* type = abi::__cxa_current_exception_type();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence the std::free deleter.
    const std::unique_ptr<char, decltype(&std::free)> readable(
        type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr, &std::free);
    const char* name = readable ? readable.get() : type ? type->name() : "no error";
    std::fprintf(stderr, "[pavo] %.*s:%u: carried on after %s\n", static_cast<int>(file.size()), file.data(),
                 static_cast<unsigned>(where.line()), name);
}

void report_error(const std::exception& caught, const ErrorSink& show) {
    show(caught);
}

void drop_error(const std::exception_ptr&, std::string_view) noexcept {}
void drop_error(const std::exception&, std::string_view) noexcept {}

} // namespace pavo_base
