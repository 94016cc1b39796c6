// A folder of the program's own for the files of one step, gone with the step.
#pragma once

#include <filesystem>
#include <string_view>

namespace pavo_base {

// A fresh folder "<prefix>XXXXXX" in `parent` (the system's temporary folder
// when none is given), made by mkdtemp (so no other user's file is taken for
// it), and removed with everything in it when this goes. Throws
// std::filesystem::filesystem_error when it cannot be made.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix);
    TemporaryFolder(const std::filesystem::path& parent, std::string_view prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace pavo_base
