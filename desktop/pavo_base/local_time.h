// Times written in the user's own time zone.
#pragma once

#include <ctime>
#include <string>

namespace pavo_base {

// `when` (by default the present) in the local time zone, written with
// strftime's `format`; "" when the time cannot be read or its text would pass
// 63 bytes.
std::string local_time_text(const char* format, std::time_t when = std::time(nullptr));

} // namespace pavo_base
