/*
 * Judges single lines of source text by their characters alone, without parsing C++, so text
 * inside a comment or string counts like code.
 */
#include "testing/source_lines.h"

#include <cctype>

namespace testing_support {

bool identifier_char(char c) {
    // The cast matters: std::isalnum is undefined for a negative char, such as a UTF-8 byte where
    // char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string trimmed(const std::string& line) {
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const size_t end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

bool declaring_line(const std::string& line) {
    if (line.empty()) return false;
    if (std::isalpha(static_cast<unsigned char>(line[0]))) return !line.starts_with("return ");
    return trimmed(line).starts_with("static ");
}

std::vector<std::string> setter_names(const std::string& line) {
    std::vector<std::string> names;
    for (size_t at = line.find("set_"); at != std::string::npos; at = line.find("set_", at + 1)) {
        // A match inside a longer name is passed over: in "reset_x(" the "set_" at index 2 follows
        // 'e'.
        if (at > 0 && identifier_char(line[at - 1])) continue;
        size_t end = at;
        while (end < line.size() && identifier_char(line[end])) ++end;
        size_t next = end;
        while (next < line.size() && line[next] == ' ') ++next;
        if (next < line.size() && line[next] == '(') names.push_back(line.substr(at, end - at));
    }
    return names;
}

} // namespace testing_support
