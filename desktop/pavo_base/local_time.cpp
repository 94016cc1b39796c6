/*
 * Converts the time with localtime_r into a local struct, then formats it in a stack buffer.
 */
#include "pavo_base/local_time.h"

namespace pavo_base {

std::string local_time_text(const char* format, std::time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local)) return {};
    char text[64];
    return std::strftime(text, sizeof text, format, &local) ? std::string(text) : std::string();
}

} // namespace pavo_base
