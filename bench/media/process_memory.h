// This process's resident memory for the media benchmarks: a field of
// /proc/self/status in KiB ("VmRSS:", "VmHWM:"), and resetting the peak.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench_media {

inline long kib_from_status(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Makes VmHWM the current resident size.
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace bench_media
