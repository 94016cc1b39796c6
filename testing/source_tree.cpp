/*
 * Walks a source tree and reports files or include lines that break a layout rule, as
 * ready-to-print strings. One private walker picks the files by extension and hands back sorted
 * paths relative to the root; each check joins such a path to the root again to open the file, but
 * reports the relative one. The include checks take their lines from includes_of_file, so how a
 * directive is spelled is settled there, while this code judges only the path it names. An empty
 * result means that nothing was found.
 */
#include "testing/source_tree.h"

#include "testing/code_tokens.h"

#include <algorithm>
#include <fstream>
#include <string_view>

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
        // The comparison is on the whole relative path, so skipping "build" leaves "app/build" in
        // the walk. Without disable_recursion_pending the iterator would still descend into the
        // folder, as continue only passes over the entry itself.
        if (it->is_directory() && std::find(skipped.begin(), skipped.end(), relative) != skipped.end()) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (is_cpp_source(ext) || (with_page_sources && is_page_source(ext))))
            files.push_back(relative);
    }
    // Directory iteration has no specified order; sorting keeps reports the same from one machine
    // to the next.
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
        // Counts newline characters, so a last line without one adds nothing: "a\nb" counts as 1.
        // A file with exactly max_lines newlines passes.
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
        for (const auto& [number, line, include] : includes_of_file(root / file)) {
            const std::string_view path = include.path;
            // The start and the middle are tested apart so that a name merely ending in dots does
            // not match: "a/../b.h" contains "/../", while "a../b.h" does not.
            const bool relative = path.starts_with("../") || path.starts_with("./") ||
                                  path.find("/../") != std::string_view::npos ||
                                  path.find("/./") != std::string_view::npos;
            if (relative) found.push_back(file.generic_string() + ":" + std::to_string(number) + ": " + line);
        }
    }
    return found;
}

std::vector<std::string> same_folder_includes(const std::filesystem::path& root,
                                              const std::vector<std::filesystem::path>& skipped,
                                              const std::function<std::string(const std::string&)>& module_of) {
    std::vector<std::string> found;
    for (const auto& file : source_files_under(root, skipped)) {
        const std::string own = module_of(file.generic_string());
        for (const auto& [number, line, include] : includes_of_file(root / file)) {
            const std::string& path = include.path;
            // Only the quoted form is looked up in the including file's own folder first; an
            // angle-bracket include cannot land there that way.
            if (!include.quoted || path.empty()) continue;
            // Normalizing makes the path fit for module_of and the report: "../b/y.h" included
            // from "a/x.cpp" becomes "b/y.h".
            const std::filesystem::path beside = (file.parent_path() / path).lexically_normal();
            if (!std::filesystem::is_regular_file(root / beside)) continue;
            const std::string reached = module_of(beside.generic_string());
            // An empty module name takes part like any other: a file of no module may include
            // another of no module, but is reported when it reaches into a named one.
            if (reached != own)
                found.push_back(file.generic_string() + ":" + std::to_string(number) + ": " + line + " reaches " +
                                beside.generic_string() + " of " + (reached.empty() ? "no module" : reached));
        }
    }
    return found;
}

} // namespace testing_support
