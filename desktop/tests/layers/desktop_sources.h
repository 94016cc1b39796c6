// Where the layers tests find the desktop program's sources.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace pavo_layers_test {

inline std::filesystem::path desktop_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "desktop";
}

} // namespace pavo_layers_test
