// Every error the console makes from a text written in its sources says it in
// both languages: a message written in Chinese carries its English form
// (`.in_english(...)`), and one written in English is written in Chinese with
// the English as its English form. An English session then reads no Chinese
// and a Chinese one no sentence of English. The check reads each error-making
// call's string literals as the compiler reads them (comments out, adjacent
// literals and raw strings whole, a call over many lines one call); a call
// whose text comes only from a variable has nothing to read and is held where
// the variable is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "testing/source_tree.h"

namespace fs = std::filesystem;

namespace {

fs::path console_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "console";
}

struct Token {
    std::string text;
    bool literal = false; // a string literal, `text` its content
    int line = 0;
};

// The end of a quoted literal or character starting at `at` (its quote).
std::size_t quoted_end(std::string_view s, std::size_t at) {
    const char quote = s[at];
    std::size_t k = at + 1;
    while (k < s.size() && s[k] != quote) k += s[k] == '\\' ? 2 : 1;
    return std::min(k, s.size());
}

std::vector<Token> tokens(std::string_view s) {
    std::vector<Token> out;
    int line = 1;
    auto count_lines = [&](std::size_t from, std::size_t to) {
        line +=
            static_cast<int>(std::count(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to), '\n'));
    };
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (s.substr(i, 2) == "//") {
            i = std::min(s.find('\n', i), s.size());
        } else if (s.substr(i, 2) == "/*") {
            const std::size_t end = std::min(s.find("*/", i + 2), s.size() - 2) + 2;
            count_lines(i, end);
            i = end;
        } else if (s.substr(i, 2) == "R\"") {
            const std::size_t open = s.find('(', i);
            const std::string close = ")" + std::string(s.substr(i + 2, open - i - 2)) + "\"";
            const std::size_t end = std::min(s.find(close, open), s.size());
            out.push_back({std::string(s.substr(open + 1, end - open - 1)), true, line});
            count_lines(i, end);
            i = std::min(end + close.size(), s.size());
        } else if (c == '"' || c == '\'') {
            const std::size_t end = quoted_end(s, i);
            if (c == '"') out.push_back({std::string(s.substr(i + 1, end - i - 1)), true, line});
            i = end + 1;
        } else if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            // A number's digit separators (1'000) are part of it.
            const bool number = std::isdigit(static_cast<unsigned char>(c));
            std::size_t end = i;
            while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_' ||
                                      (number && s[end] == '\'' && end + 1 < s.size() &&
                                       std::isalnum(static_cast<unsigned char>(s[end + 1])))))
                ++end;
            out.push_back({std::string(s.substr(i, end - i)), false, line});
            i = end;
        } else if (s.substr(i, 2) == "::") {
            out.push_back({"::", false, line});
            i += 2;
        } else {
            if (!std::isspace(static_cast<unsigned char>(c))) out.push_back({std::string(1, c), false, line});
            ++i;
        }
    }
    return out;
}

bool has_chinese(std::string_view text) {
    // The UTF-8 lead bytes of U+3000..U+9FFF and of the full-width forms.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]), b1 = static_cast<unsigned char>(text[i + 1]);
        if ((b0 >= 0xE3 && b0 <= 0xE9) || (b0 == 0xEF && (b1 == 0xBC || b1 == 0xBD))) return true;
    }
    return false;
}

// A word of English: two letters or more that are not the name of a format,
// a protocol or a tool, which read the same in both languages.
bool has_english_words(std::string_view text) {
    static const std::vector<std::string_view> kNames = {"JSON", "TOML", "IO",   "MCP",  "SQL", "ID",     "id",
                                                         "URL",  "url",  "HTTP", "http", "UTF", "SQLite", "WebDAV"};
    std::string word;
    auto is_word = [&] { return word.size() > 1 && std::find(kNames.begin(), kNames.end(), word) == kNames.end(); };
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            word += c;
            continue;
        }
        if (is_word()) return true;
        word.clear();
    }
    return is_word();
}

// The literals between the parenthesis at `open` and its match; `close` is
// left on the match.
std::vector<std::string> literals_of_call(const std::vector<Token>& t, std::size_t open, std::size_t& close) {
    std::vector<std::string> out;
    int depth = 0;
    for (close = open; close < t.size(); ++close) {
        if (t[close].literal) out.push_back(t[close].text);
        else if (t[close].text == "(") ++depth;
        else if (t[close].text == ")" && --depth == 0) break;
    }
    return out;
}

bool is_error_maker(const std::vector<Token>& t, std::size_t i) {
    static const std::vector<std::string_view> kFree = {"config_error", "db_error", "invalid_input", "message_error"};
    static const std::vector<std::string_view> kMembers = {"config",  "database",       "invalid_input",
                                                           "message", "mcp_validation", "lock"};
    if (t[i].literal || i + 1 >= t.size() || t[i + 1].text != "(") return false;
    const bool member = i >= 2 && t[i - 1].text == "::" && t[i - 2].text == "CoreError";
    if (member) return std::find(kMembers.begin(), kMembers.end(), t[i].text) != kMembers.end();
    // A call of the free makers, not their declaration or a member of that name.
    if (i >= 1 && (t[i - 1].text == "." || t[i - 1].text == ">" || t[i - 1].text == "CoreError")) return false;
    return std::find(kFree.begin(), kFree.end(), t[i].text) != kFree.end();
}

struct OneLanguage {
    int line = 0;
    std::string what;
    std::string text; // the call's literals, joined
};

// Each error-making call of `source` whose text is given in one language only.
std::vector<OneLanguage> one_language_errors(std::string_view source) {
    const std::vector<Token> t = tokens(source);
    std::vector<OneLanguage> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!is_error_maker(t, i)) continue;
        std::size_t close = 0;
        const std::vector<std::string> own = literals_of_call(t, i + 1, close);
        std::string joined;
        for (const auto& l : own) joined += l;
        const bool chinese = std::any_of(own.begin(), own.end(), [](const auto& l) { return has_chinese(l); });
        // Both languages chosen between inside the call (`tr(english, chinese)`).
        const bool both = chinese && std::any_of(own.begin(), own.end(),
                                                 [](const auto& l) { return !has_chinese(l) && has_english_words(l); });
        const bool english = !chinese && has_english_words(joined);
        const bool translated = close + 3 < t.size() && t[close + 1].text == "." && t[close + 2].text == "in_english" &&
                                t[close + 3].text == "(";
        if (translated) {
            std::size_t end = 0;
            for (const auto& l : literals_of_call(t, close + 3, end))
                if (has_chinese(l)) out.push_back({t[i].line, "Chinese in the English form", l});
        }
        if (both || translated) continue;
        if (chinese) out.push_back({t[i].line, "Chinese without its English", joined});
        else if (english) out.push_back({t[i].line, "English without its Chinese", joined});
    }
    return out;
}

// What stays in one language, by the start of its file's path (a folder
// ends in "/") and of its text, with why.
struct Reviewed {
    std::string_view file;
    std::string_view text;
    std::string_view why;
};
const std::vector<Reviewed> kReviewed = {};

bool reviewed(const std::string& file, const OneLanguage& e) {
    return std::any_of(kReviewed.begin(), kReviewed.end(), [&](const Reviewed& r) {
        const bool in_file = r.file.ends_with('/') ? file.starts_with(r.file) : file == r.file;
        return in_file && e.text.starts_with(r.text);
    });
}

TEST(ErrorTexts, EveryErrorMadeFromATextSaysItInBothLanguages) {
    const fs::path src = console_dir() / "src";
    std::vector<std::string> found;
    for (const fs::path& rel : testing_support::source_files_under(src, {})) {
        std::ifstream in(src / rel, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        for (const OneLanguage& e : one_language_errors(text))
            if (!reviewed(rel.generic_string(), e))
                found.push_back(rel.generic_string() + ":" + std::to_string(e.line) + ": " + e.what + ": " + e.text);
    }
    EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(ErrorTexts, TheCheckReadsEveryWayACallIsWritten) {
    struct Case {
        std::string name;
        std::string source;
        std::vector<std::string> found; // "line: what"
    };
    const std::vector<Case> cases = {
        {"Chinese only", R"(auto e = error::config_error("无法读取: " + path);)", {"1: Chinese without its English"}},
        {"English only",
         R"(return CoreError::invalid_input("Provider '" + id + "' not found");)",
         {"1: English without its Chinese"}},
        {"both", R"(config_error("无法读取: " + p).in_english("Cannot read: " + p);)", {}},
        {"a wrong English form",
         R"(config_error("无法读取").in_english("无法读取");)",
         {"1: Chinese in the English form"}},
        {"chosen inside the call", R"(invalid_input(tr("Name cannot be empty", "名称不能为空"));)", {}},
        {"over lines, around a comment, with a blank",
         "x;\nreturn std::unexpected(core::CoreError :: message( // why\n  \"Session \" /* id */ \"was not found\"));",
         {"2: English without its Chinese"}},
        {"a raw string", "message_error(R\"(missing \"name\")\");", {"1: English without its Chinese"}},
        {"data and names only", R"(config_error(path + ": " + "JSON");)", {}},
        {"a comment that names a maker", "// config_error(\"Not a call\")\nint x;", {}},
        {"the declaration", "core::CoreError config_error(std::string text);", {}},
        {"after a number with separators",
         "n = 1'000; message_error(\"too long\");",
         {"1: English without its Chinese"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const OneLanguage& e : one_language_errors(c.source))
            got.push_back(std::to_string(e.line) + ": " + e.what);
        EXPECT_EQ(got, c.found);
    }
}

} // namespace
