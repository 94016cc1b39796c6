#include "testing/code_tokens.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "testing/source_tree.h"

namespace testing_support {

namespace {

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Past the blanks and block comments from `i` on one line.
std::size_t past_blanks(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
        } else if (s.substr(i, 2) == "/*") {
            const std::size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

} // namespace

std::vector<Token> code_tokens(std::string_view s) {
    std::vector<Token> tokens;
    int line = 1;
    const std::size_t n = s.size();
    auto skip_to = [&](std::size_t from, std::size_t to) {
        line +=
            static_cast<int>(std::count(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to), '\n'));
        return to;
    };
    for (std::size_t i = 0; i < n;) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (s.substr(i, 2) == "//") {
            i = std::min(n, s.find('\n', i));
        } else if (s.substr(i, 2) == "/*") {
            const std::size_t end = s.find("*/", i + 2);
            i = skip_to(i, end == std::string_view::npos ? n : end + 2);
        } else if (c == 'R' && i + 1 < n && s[i + 1] == '"') {
            const std::size_t open = s.find('(', i + 2);
            const std::string closing =
                open == std::string_view::npos ? "" : ")" + std::string(s.substr(i + 2, open - i - 2)) + "\"";
            const std::size_t end = open == std::string_view::npos ? n : s.find(closing, open);
            i = skip_to(i, end == std::string_view::npos ? n : end + closing.size());
        } else if (c == '"' || c == '\'') {
            std::size_t k = i + 1;
            for (; k < n && s[k] != c && s[k] != '\n'; ++k)
                if (s[k] == '\\') ++k;
            i = std::min(n, k + 1);
        } else if (word_char(c)) {
            std::size_t k = i;
            // A digit separator (1'000) belongs to its number.
            while (k < n && (word_char(s[k]) || (s[k] == '\'' && std::isdigit(static_cast<unsigned char>(s[i]))))) ++k;
            // u8"", L'', R"()" prefixes: the literal that follows is read next.
            if (k < n && (s[k] == '"' || s[k] == '\'') && k - i <= 2 &&
                std::string_view("u8 u U L").find(s.substr(i, k - i)) != std::string_view::npos) {
                i = k;
                continue;
            }
            const std::string_view word = s.substr(i, k - i);
            if (k < n && s[k] == '"' && (word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
                i = k - 1; // the raw string from its 'R'
                continue;
            }
            tokens.push_back({std::string(word), line});
            i = k;
        } else if (s.substr(i, 2) == "::") {
            tokens.push_back({"::", line});
            i += 2;
        } else {
            tokens.push_back({std::string(1, c), line});
            ++i;
        }
    }
    return tokens;
}

std::vector<int> thread_starts(std::string_view source) {
    const std::vector<Token> t = code_tokens(source);
    std::vector<int> lines;
    auto found = [&](int line) {
        if (lines.empty() || lines.back() != line) lines.push_back(line);
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::string& word = t[i].text;
        if (word == "pthread_create" || word == "thrd_create") {
            found(t[i].line);
            continue;
        }
        if (word != "std" || i + 2 >= t.size() || t[i + 1].text != "::") continue;
        const std::string& name = t[i + 2].text;
        if (name == "jthread" || name == "async") found(t[i].line);
        if (name != "thread") continue;
        const bool member = i + 4 < t.size() && t[i + 3].text == "::" &&
                            (t[i + 4].text == "id" || t[i + 4].text == "hardware_concurrency");
        if (!member) found(t[i].line);
    }
    return lines;
}

std::vector<std::string> thread_starts_under(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& skipped) {
    std::vector<std::string> found;
    for (const std::filesystem::path& file : source_files_under(root, skipped)) {
        std::ifstream in(root / file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const int line : thread_starts(text)) found.push_back(file.generic_string() + ":" + std::to_string(line));
    }
    return found;
}

Included included(std::string_view line) {
    Included out;
    std::size_t at = past_blanks(line, 0);
    if (at >= line.size() || line[at] != '#') return out;
    at = past_blanks(line, at + 1);
    if (line.substr(at, 7) != "include") return out;
    at = past_blanks(line, at + 7);
    if (at >= line.size() || (line[at] != '"' && line[at] != '<')) return out;
    out.quoted = line[at] == '"';
    const std::size_t close = line.find(out.quoted ? '"' : '>', at + 1);
    if (close == std::string_view::npos) return out;
    out.path = std::string(line.substr(at + 1, close - at - 1));
    return out;
}

} // namespace testing_support
