// The console's program files (console/src and console/app) read as text, with
// the macros each one sees expanded, for the rules that walk every one of them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testing/compiled_units.h"
#include "testing/macro_text.h"

namespace program_text {

inline std::filesystem::path console_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "console";
}

// "\n  src/file:finding" for each finding `rule` makes in the text of a
// program file, but those under `skipped` (folders or files, relative to the
// console: "src/text"); `files` counts the files read.
inline std::string findings(const std::vector<std::filesystem::path>& skipped,
                            const std::function<std::vector<std::string>(const std::string&)>& rule, int& files) {
    std::string found;
    for (const char* part : {"src", "app"}) {
        const std::filesystem::path root = console_dir() / part;
        const std::filesystem::path real = std::filesystem::weakly_canonical(root);
        for (const std::filesystem::path& path : testing_support::program_files_under(root)) {
            const std::filesystem::path file = std::filesystem::path(part) / path.lexically_relative(real);
            bool skip = false;
            for (const auto& s : skipped) {
                const auto [end, at] = std::mismatch(s.begin(), s.end(), file.begin(), file.end());
                skip = skip || end == s.end();
            }
            if (skip) continue;
            ++files;
            for (const std::string& f : rule(testing_support::program_text(path)))
                found += "\n  " + file.string() + ":" + f;
        }
    }
    return found;
}

} // namespace program_text
