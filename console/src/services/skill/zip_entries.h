// Checks applied to every ZIP entry before it is unpacked.
#pragma once

#include <zip.h>

#include <sys/stat.h>

#include <string_view>

namespace brindle::services::skill {

// A relative name that stays inside the folder it is unpacked into: no root,
// no drive, no "..", not empty.
inline bool safe_relative_name(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return false;
    if (rel.find('\0') != std::string_view::npos) return false;
    if (rel.size() >= 2 && rel[1] == ':') return false;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rel.size();
        if (rel.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// A symbolic link stored by a Unix archiver; unpacking one would let later
// entries be written through it, outside the target.
inline bool is_link_entry(zip_t* z, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK;
}

} // namespace brindle::services::skill
