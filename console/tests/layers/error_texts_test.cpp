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

// A path, a file's suffix, a key, a code or a method ("/proc/self/exe", ".sql",
// "provider.claude.api_key.missing", "EMPTY_ARCHIVE", "PROPFIND"): one word of
// data, in no language. A sentence has a blank.
bool is_name_or_path(std::string_view literal) {
    if (literal.empty() || literal.find(' ') != std::string_view::npos) return false;
    if (literal.starts_with('/') || literal.starts_with('.')) return true;
    return std::all_of(literal.begin(), literal.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    });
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

bool qualified_by(const std::vector<Token>& t, std::size_t i, std::string_view scope) {
    return i >= 2 && t[i - 1].text == "::" && t[i - 2].text == scope;
}

// The makers that take a Chinese label and say the English with the library's
// own text alone: their literals are Chinese or names.
const std::vector<std::string_view> kChineseLabelled = {"sql_error", "db_failure"};
// The makers given both texts as their arguments (a message key, the Chinese,
// the English): the English may come from a variable.
const std::vector<std::string_view> kGivenBoth = {"core_error_localized", "localized"};

bool is_error_maker(const std::vector<Token>& t, std::size_t i) {
    static const std::vector<std::string_view> kFree = {
        "config_error", "db_error",  "invalid_input", "message_error",
        "io_context",   "sql_error", "db_failure",    "core_error_localized"};
    static const std::vector<std::string_view> kMembers = {"config",         "database", "invalid_input", "message",
                                                           "mcp_validation", "lock",     "io_context",    "localized"};
    // The plain string errors, and the language module's pickers they are
    // written through.
    static const std::vector<std::string_view> kPickers = {"text", "step_failed"};
    // The modules' own one-argument makers of an error or a failed result.
    static const std::vector<std::string_view> kWrappers = {"msg",     "failed",         "fail",
                                                            "failure", "failed_quota",   "failed_quota_result",
                                                            "err",     "terminal_error", "auth_failed_quota"};
    if (t[i].literal || i + 1 >= t.size() || t[i + 1].text != "(") return false;
    if (qualified_by(t, i, "std")) return t[i].text == "unexpected";
    if (qualified_by(t, i, "language")) return std::find(kPickers.begin(), kPickers.end(), t[i].text) != kPickers.end();
    const bool member = qualified_by(t, i, "CoreError");
    if (member) return std::find(kMembers.begin(), kMembers.end(), t[i].text) != kMembers.end();
    // A call of the free makers, not their declaration or a member of that name.
    if (i >= 1 && (t[i - 1].text == "." || t[i - 1].text == ">" || t[i - 1].text == "CoreError")) return false;
    if (std::find(kWrappers.begin(), kWrappers.end(), t[i].text) != kWrappers.end()) {
        // After a type it is the maker's declaration.
        static const std::vector<std::string_view> kBeforeACall = {"return", "else", "co_return", "throw"};
        const std::string& before = i >= 1 ? t[i - 1].text : std::string();
        const bool after_type = !before.empty() && (std::isalnum(static_cast<unsigned char>(before.back())) ||
                                                    before.back() == '_' || before == "&" || before == "*");
        return !after_type || std::find(kBeforeACall.begin(), kBeforeACall.end(), before) != kBeforeACall.end();
    }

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
        // A string error made of another error takes its text in the session's
        // language (`language::shown_text`), not its Chinese form.
        if (t[i].text == "unexpected")
            for (std::size_t k = i + 2; k < close; ++k)
                if (t[k].text == "error_text" && qualified_by(t, k, "error")) {
                    out.push_back({t[i].line, "an error in its Chinese form", ""});
                    break;
                }
        // An error made by another maker inside is judged there.
        bool holds_maker = false;
        for (std::size_t k = i + 2; k < close && !holds_maker; ++k) holds_maker = is_error_maker(t, k);
        if (holds_maker) continue;

        std::string joined;
        for (const auto& l : own)
            if (!is_name_or_path(l)) joined += l;
        if (std::find(kGivenBoth.begin(), kGivenBoth.end(), t[i].text) != kGivenBoth.end()) continue;
        if (std::find(kChineseLabelled.begin(), kChineseLabelled.end(), t[i].text) != kChineseLabelled.end()) {
            if (!has_chinese(joined) && has_english_words(joined))
                out.push_back({t[i].line, "English in a Chinese label", joined});
            continue;
        }

        const bool chinese = std::any_of(own.begin(), own.end(), [](const auto& l) { return has_chinese(l); });
        // Both languages chosen between inside the call (`tr(english, chinese)`).
        const bool both = chinese && std::any_of(own.begin(), own.end(), [](const auto& l) {
                              return !has_chinese(l) && !is_name_or_path(l) && has_english_words(l);
                          });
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
const std::vector<Reviewed> kReviewed = {
    {"json/", "",
     "the JSON reader's account of where a text breaks, said after the error's own label in the "
     "session's language, as the system's I/O error texts are"},
    {"toml_edit/", "", "the TOML reader's account of a text it refuses, said after the error's own label"},
    {"json5/", "", "the JSON5 reader's account of where a text breaks, said after the error's own label"},

    {"database/sqlite.cpp", "", "SQLite's own error texts, which a database error shows as the library's"},
    {"proxy/request/", "", "the proxy's answer to a client, in the format of the client's upstream"},
    {"proxy/wire/", "", "the proxy's answer to a client, in the format of the client's upstream"},
    {"proxy_transform/", "", "the proxy's answer to a client, in the format of the client's upstream"},
    {"proxy/server/forward_sign_in.cpp", "", "the sign-in failure a proxied request answers its client with"},
    {"proxy/server/forward_answer.cpp", "", "the proxy's answer to a client, in the format of the client's upstream"},

    {"services/sign_in_proxy/", "", "the sign-in failure a proxied request answers its client with"},
    {"cli/tui/data/usage_figures.h", "not loaded", "the placeholder of an answer, set by every load before it is read"},
    {"cli/tui/work/data_workers.cpp", "not loaded",
     "the placeholder of an answer, set by every load before it is read"},
};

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
    // One line each: the list is long when a module is new to the check.
    for (const std::string& f : found) ADD_FAILURE() << f;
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
        {"a string error in one language",
         R"(if (!ok) return std::unexpected("proxy server is not running");)",
         {"1: English without its Chinese"}},
        {"a string error made by a format",
         R"(return std::unexpected(fmt::format("load {} failed: {}", id, why));)",
         {"1: English without its Chinese"}},
        {"a string error in Chinese",
         R"(return std::unexpected("供应商不存在: " + id);)",
         {"1: Chinese without its English"}},
        {"a string error picked by the session",
         R"(return std::unexpected(language::text("not running: " + id, "未运行: " + id));)",
         {}},
        {"a picker given one language twice",
         R"(std::unexpected(language::step_failed("load provider", "load provider", e));)",
         {"1: English without its Chinese"}},
        {"a failed step in both", R"(std::unexpected(language::step_failed("load provider", "读取供应商", e));)", {}},
        {"an error judged by the maker inside",
         R"(return std::unexpected(error::config_error("无法读取: " + p));)",
         {"1: Chinese without its English"}},
        {"a Chinese label naming a table", R"(sql_error(r.error(), "读取 user_version 失败: ");)", {}},
        {"an English label where a Chinese one goes",
         R"(std::unexpected(sql_error(r.error(), "Migrate prompt failed: "));)",
         {"1: English in a Chinese label"}},
        {"codes, keys, methods and paths",
         R"(std::unexpected(skill_error("EMPTY_ARCHIVE", {}, "checkRepoUrl")); std::unexpected(status_error(b, "PROPFIND"));
            std::unexpected(core::CoreError::io("/proc/self/exe", ec)); std::unexpected(missing_key("provider.claude.api_key.missing"));)",
         {}},
        {"an I/O context in Chinese only",
         R"(std::unexpected(error::io_context("创建临时数据库文件失败", ec));)",
         {"1: Chinese without its English"}},
        {"an I/O context in both",
         R"(error::io_context("创建临时数据库文件失败", ec).in_english("Failed to create the temporary database file");)",
         {}},
        {"a localized error given both",
         R"(core_error_localized("provider.store_lock", "无法使用: " + f, english);)",
         {}},
        {"a string error of another error's Chinese form",
         R"(if (!cfg) return std::unexpected(error::error_text(cfg.error()));)",
         {"1: an error in its Chinese form"}},
        {"a module's own maker of a failed result",
         R"(return failed_quota(tool, CredentialStatus::Valid, "Network error: " + answer.error);)",
         {"1: English without its Chinese"}},
        {"a module's own maker given both",
         R"(return msg(language::text("Invalid archive path", "无效的压缩包路径"));)",
         {}},
        {"a module's own maker declared",
         "SubscriptionQuota failed_quota(const std::string& tool, std::string why);",
         {}},
        {"a string error of another error as the session says it",

         R"(if (!cfg) return std::unexpected(language::shown_text(cfg.error()));)",
         {}},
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
