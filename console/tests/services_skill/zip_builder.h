// Builds ZIP archives in memory for the skill tests, including the hostile
// kinds (names that climb out, link entries).
#pragma once

#include <zip.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_env.h"

namespace skill_test {

struct ZipEntry {
    std::string name;    // ends with "/" for a folder
    std::string content; // file bytes, or the link target
    bool symlink = false;
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
    testing_support::TempDir dir;
    auto path = dir.path() / "a.zip";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& e : entries) {
        if (!e.name.empty() && e.name.back() == '/') {
            zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip copies the data when the archive is written at zip_close; the
        // entries vector outlives that.
        zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) throw std::runtime_error("zip_file_add");
        if (e.symlink)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
    return testing_support::read_file(path);
}

// A ZIP bomb: each entry holds `size` zero bytes (a few hundred KiB of archive
// for hundreds of MiB), read from a sparse file so the test never holds them.
inline std::string make_zero_zip(const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
    testing_support::TempDir dir;
    auto path = dir.path() / "bomb.zip";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    std::size_t n = 0;
    for (const auto& [name, size] : entries) {
        const auto zeros = dir.path() / ("zeros" + std::to_string(n++));
        testing_support::write_file(zeros, "");
        std::filesystem::resize_file(zeros, size);
        zip_source_t* src = zip_source_file(z, zeros.c_str(), 0, -1);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
    return testing_support::read_file(path);
}

inline std::string skill_md(const std::string& name, const std::string& description) {
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n# body\n";
}

} // namespace skill_test
