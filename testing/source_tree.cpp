#include "testing/source_tree.h"

#include <algorithm>
#include <fstream>

namespace testing_support {

std::vector<std::filesystem::path> source_files_under(const std::filesystem::path& root,
                                                      const std::vector<std::filesystem::path>& skipped) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        if (it->is_directory() && std::find(skipped.begin(), skipped.end(), relative) != skipped.end()) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".cc" || ext == ".hpp"))
            files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> files_longer_than(const std::filesystem::path& root,
                                           const std::vector<std::filesystem::path>& skipped, std::size_t max_lines) {
    std::vector<std::string> found;
    for (const auto& file : source_files_under(root, skipped)) {
        std::ifstream in(root / file, std::ios::binary);
        const auto lines = static_cast<std::size_t>(
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
        if (lines > max_lines) found.push_back(file.generic_string() + ": " + std::to_string(lines) + " lines");
    }
    return found;
}

} // namespace testing_support
