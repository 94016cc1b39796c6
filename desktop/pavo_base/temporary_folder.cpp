/*
 * Creates a uniquely named folder on construction and deletes its whole tree on destruction.
 */
#include "pavo_base/temporary_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace pavo_base {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder(std::string_view prefix) : TemporaryFolder(fs::temp_directory_path(), prefix) {}

TemporaryFolder::TemporaryFolder(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern must be writable and then holds
    // the real name.
    if (!::mkdtemp(pattern.data()))
        throw fs::filesystem_error("cannot create a temporary folder", pattern,
                                   std::error_code(errno, std::generic_category()));
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // With an error_code a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

} // namespace pavo_base
