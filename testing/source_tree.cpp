#include "testing/source_tree.h"

#include <algorithm>
#include <fstream>

namespace testing_support {

namespace {

bool is_cpp_source(const std::string& ext) {
    return ext == ".cpp" || ext == ".h" || ext == ".cc" || ext == ".hpp";
}

// A web page's own hand-written parts: its template, style sheets and scripts.
bool is_page_source(const std::string& ext) {
    return ext == ".html" || ext == ".css" || ext == ".js" || ext == ".mjs";
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& root,
                                               const std::vector<std::filesystem::path>& skipped,
                                               bool with_page_sources) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        if (it->is_directory() && std::find(skipped.begin(), skipped.end(), relative) != skipped.end()) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (is_cpp_source(ext) || (with_page_sources && is_page_source(ext))))
            files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

std::vector<std::filesystem::path> source_files_under(const std::filesystem::path& root,
                                                      const std::vector<std::filesystem::path>& skipped) {
    return files_under(root, skipped, false);
}

std::vector<std::string> files_longer_than(const std::filesystem::path& root,
                                           const std::vector<std::filesystem::path>& skipped, std::size_t max_lines) {
    std::vector<std::string> found;
    for (const auto& file : files_under(root, skipped, true)) {
        std::ifstream in(root / file, std::ios::binary);
        const auto lines = static_cast<std::size_t>(
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
        if (lines > max_lines) found.push_back(file.generic_string() + ": " + std::to_string(lines) + " lines");
    }
    return found;
}

std::vector<std::string> relative_includes(const std::filesystem::path& root,
                                           const std::vector<std::filesystem::path>& skipped) {
    std::vector<std::string> found;
    for (const auto& file : source_files_under(root, skipped)) {
        std::ifstream in(root / file, std::ios::binary);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::size_t at = line.find_first_not_of(" \t");
            if (at == std::string::npos || line[at] != '#') continue;
            at = line.find_first_not_of(" \t", at + 1);
            if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
            const std::size_t open = line.find_first_of("\"<", at + 7);
            if (open == std::string::npos) continue;
            const std::size_t close = line.find(line[open] == '"' ? '"' : '>', open + 1);
            const std::string path = line.substr(open + 1, close == std::string::npos ? close : close - open - 1);
            const bool relative = path.starts_with("../") || path.starts_with("./") ||
                                  path.find("/../") != std::string::npos || path.find("/./") != std::string::npos;
            if (relative) found.push_back(file.generic_string() + ":" + std::to_string(number) + ": " + line);
        }
    }
    return found;
}

} // namespace testing_support
