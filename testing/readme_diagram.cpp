#include "testing/readme_diagram.h"

#include <cctype>
#include <fstream>

namespace testing_support {

namespace {

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/' || c == '*';
}

// The words of the first fenced block of `readme`.
std::set<std::string> diagram_words(const std::filesystem::path& readme) {
    std::ifstream in(readme);
    std::set<std::string> words;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) {
            if (inside) break;
            inside = true;
            continue;
        }
        if (!inside) continue;
        for (size_t at = 0; at < line.size();) {
            if (!word_char(line[at])) {
                ++at;
                continue;
            }
            size_t end = at;
            while (end < line.size() && word_char(line[end])) ++end;
            words.insert(line.substr(at, end - at));
            at = end;
        }
    }
    return words;
}

} // namespace

std::vector<std::string> modules_missing_from_diagram(const std::filesystem::path& readme,
                                                      const std::set<std::string>& modules) {
    const std::set<std::string> words = diagram_words(readme);
    std::vector<std::string> missing;
    for (const std::string& module : modules) {
        const size_t slash = module.rfind('/');
        const bool named =
            words.contains(module) || (slash != std::string::npos && words.contains(module.substr(0, slash) + "/*"));
        if (!named) missing.push_back(module);
    }
    return missing;
}

} // namespace testing_support
