// Every kind of error, and every error said around another one, as the command
// line and the terminal UI show it in each language: an English session shows
// no Chinese at all, and a Chinese session's text has no English words of the
// program's own (the user's paths and the libraries' own texts are data, and
// stay as they are). A Chinese session may add the English text in brackets
// after the whole Chinese one, never in the middle of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/base/i18n.h"
#include "config_dir/config.h"
#include "core/error.h"
#include "database/database.h"
#include "database/open_errors.h"
#include "database/schema.h"
#include "database/sqlite.h"
#include "json/reader.h"
#include "mcp/mcp.h"
#include "services/webdav/webdav.h"
#include "console/tests/cli/language_session.h"

namespace {

namespace i18n = brindle::cli::base::i18n;
using brindle::core::CoreError;

// The data an error carries: what the user gave and what a library said.
const std::string kPath = "/9/8.json";
const std::string kJsonText = "expected value at line 1 column 2";
const std::string kTomlText = "TOML parse error at line 1, column 3";
const std::string kSqliteText = "no such table: providers";
const std::string kNotUtf8Text = "stream did not contain valid UTF-8";

std::string io_text() {
    return CoreError::io_text(std::error_code(ENOENT, std::generic_category()));
}

bool has_chinese(const std::string& text) {
    // The UTF-8 lead bytes of U+3000..U+9FFF (CJK punctuation, kana, the
    // ideographs) and of the full-width forms U+FF00..U+FF7F.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]), b1 = static_cast<unsigned char>(text[i + 1]);
        if ((b0 >= 0xE3 && b0 <= 0xE9) || (b0 == 0xEF && (b1 == 0xBC || b1 == 0xBD))) return true;
    }
    return false;
}

// The English words left in a Chinese text once its data is taken out; the
// names of formats, protocols, tools and a file's keys are the same in both languages.
std::vector<std::string> english_words(std::string text) {
    // A command to type is code.
    for (auto at = text.find('`'); at != std::string::npos; at = text.find('`')) {
        const auto end = text.find('`', at + 1);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    // The user's paths, and the names of files made beside them, are data.
    for (auto at = text.find("/9/"); at != std::string::npos; at = text.find("/9/")) {
        auto end = at;
        while (end < text.size() && text[end] != ' ' && static_cast<unsigned char>(text[end]) < 0x80) ++end;
        text.erase(at, end - at);
    }
    // A server's status phrases and the WebDAV settings' keys and addresses.
    namespace dav = brindle::services::webdav;
    for (const std::string& data :
         {dav::status_text(401), dav::status_text(404), dav::status_text(405), dav::status_text(409),
          dav::status_text(500), dav::status_text(302), std::string("base_url"), std::string("remote_root/profile"),
          std::string("https://dav.jianguoyun.com/dav/..."), std::string("https://dav.nutstore.net/dav/..."),
          std::string("/dav/"), std::string("Nutstore")})
        for (auto at = text.find(data); at != std::string::npos; at = text.find(data)) text.erase(at, data.size());
    for (const std::string& data : {kPath, kJsonText, kTomlText, kSqliteText, kNotUtf8Text, io_text()})
        for (auto at = text.find(data); at != std::string::npos; at = text.find(data)) text.erase(at, data.size());
    static const std::vector<std::string> kNames = {"JSON",    "TOML",   "IO",       "MCP",  "SQL",      "live",
                                                    "Brindle", "Codex",  "OpenClaw", "ID",   "id",       "claude",
                                                    "codex",   "type",   "stdio",    "http", "sse",      "command",
                                                    "url",     "WebDAV", "GET",      "PUT",  "PROPFIND", "MKCOL"};
    std::vector<std::string> out;
    std::string word;
    auto flush = [&] {
        if (word.size() > 1 && std::find(kNames.begin(), kNames.end(), word) == kNames.end()) out.push_back(word);
        word.clear();
    };
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) word += c;
        else flush();
    }
    flush();
    return out;
}

struct Case {
    std::string name;
    std::function<CoreError()> make;
};

// One error of each kind, its message only data.
std::vector<Case> kinds() {
    const std::error_code missing(ENOENT, std::generic_category());
    return {
        {"config", [] { return CoreError::config(kPath); }},
        {"database", [] { return CoreError::database(kPath); }},
        {"invalid input", [] { return CoreError::invalid_input(kPath); }},
        {"io", [missing] { return CoreError::io(kPath, missing); }},
        {"io not UTF-8", [] { return CoreError::io_not_utf8(kPath); }},
        {"json",
         [] {
             return CoreError::json(kPath, brindle::json::Error{"expected value", 1, 2});
         }},
        {"json serialise", [] { return CoreError::json_serialize(kJsonText); }},
        {"toml", [] { return CoreError::toml(kPath, kTomlText); }},
        {"lock", [] { return CoreError::lock(kPath); }},
        {"mcp validation", [] { return CoreError::mcp_validation(kPath); }},
        {"message", [] { return CoreError::message(kPath); }},
        {"localized", [] { return CoreError::localized("test.key", "无法读取 " + kPath, "Cannot read " + kPath); }},
        {"missing file", [] { return CoreError::missing_file(kPath); }},
    };
}

std::vector<Case> every_case() {
    std::vector<Case> all = kinds();
    // Every kind said inside another error.
    for (const Case& inner : kinds())
        all.push_back({"wrapping " + inner.name,
                       [make = inner.make] { return CoreError::wrapping("保存失败: ", "Saving failed: ", make()); }});
    all.push_back({"wrapping a wrapping", [] {
                       return CoreError::wrapping(
                           "外层失败: ", "Outer failed: ",
                           CoreError::wrapping("内层失败: ", "Inner failed: ", CoreError::missing_file(kPath)));
                   }});
    // The MCP server definition's checks, each of its refusals.
    for (const char* spec : {R"([])", R"({"type":1})", R"({"type":"ws"})", R"({"command":" "})", R"({"type":"http"})",
                             R"({"type":"sse"})"})
        all.push_back({std::string("the MCP definition ") + spec, [spec] {
                           auto st = brindle::mcp::check_server_spec(*brindle::json::parse(spec));
                           return st ? CoreError::message("accepted") : st.error();
                       }});
    // The configuration folder's refusals of a path with "..".
    all.push_back({"a configuration folder with ..", [] {
                       auto r = brindle::config_dir::resolve_config_dir("/9/../8");
                       return r ? CoreError::message("accepted") : r.error();
                   }});
    all.push_back({"a canonical configuration folder with ..", [] {
                       auto r = brindle::config_dir::canonicalize_config_dir("/9/../8");
                       return r ? CoreError::message("accepted") : r.error();
                   }});
    // The WebDAV client's refusals: each status with its advice, for the
    // services that have their own and for any other, and a request that got
    // no answer.
    namespace dav = brindle::services::webdav;
    for (const char* base : {"https://dav.jianguoyun.com/dav/", "https://dav.nutstore.net/dav/", "https://x.example/"})
        for (const auto& [method, status] : std::vector<std::pair<std::string, long>>{
                 {"GET", 401}, {"GET", 404}, {"PROPFIND", 302}, {"MKCOL", 409}, {"MKCOL", 405}, {"PUT", 500}})
            all.push_back({std::string("WebDAV ") + method + " " + std::to_string(status) + " at " + base,
                           [base, method, status] { return dav::status_error(base, method, status, kPath); }});
    for (const char* base : {"https://dav.jianguoyun.com/dav/", "https://x.example/"})
        all.push_back({std::string("a WebDAV request without an answer at ") + base, [base] {
                           return dav::hinted_error(base, "WebDAV 连接测试失败: " + kSqliteText,
                                                    "WebDAV connection test failed: " + kSqliteText);
                       }});
    // The database's own texts.
    all.push_back({"a library error under a label", [] {
                       return brindle::database::sql_error(brindle::database::sqlite::SqlError{1, kSqliteText},
                                                           "查询供应商失败: ");
                   }});
    all.push_back({"a version no migration starts from", [] {
                       auto conn = brindle::database::sqlite::Connection::open_memory();
                       auto st = brindle::database::schema::run_schema_migrations(*conn, -1);
                       return st ? CoreError::message("migrated") : st.error();
                   }});
    all.push_back({"the open error around a failed migration", [] {
                       auto conn = brindle::database::sqlite::Connection::open_memory();
                       auto st = brindle::database::schema::run_schema_migrations(*conn, -1);
                       return brindle::database::unreadable_database_error(kPath, st ? CoreError::message("migrated")
                                                                                     : st.error());
                   }});
    return all;
}

using ErrorLanguages = cli_test::LanguageSession;

TEST_F(ErrorLanguages, EveryErrorIsWholeInTheSessionsLanguage) {
    for (const Case& c : every_case()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(i18n::set_language(i18n::Language::English));
        const std::string english = i18n::error_for_ui(c.make());
        EXPECT_FALSE(has_chinese(english)) << english;
        EXPECT_NE(english, "migrated");
        EXPECT_NE(english, "accepted");

        ASSERT_TRUE(i18n::set_language(i18n::Language::Chinese));
        const CoreError e = c.make();
        const std::string chinese_half = e.to_chinese_string();
        EXPECT_EQ(english_words(chinese_half), std::vector<std::string>{}) << chinese_half;
        // The Chinese session shows the Chinese text, or it whole with the English after it.
        const std::string shown = i18n::error_for_ui(e);
        EXPECT_TRUE(shown == chinese_half || shown == chinese_half + " (" + e.to_english_string() + ")") << shown;
    }
}

TEST_F(ErrorLanguages, TheCheckCatchesAMixedText) {
    // What a wrapper built from the other language's text looks like.
    const CoreError inner = CoreError::missing_file(kPath);
    const CoreError mixed = CoreError::message("Saving failed: " + inner.to_string());
    ASSERT_TRUE(i18n::set_language(i18n::Language::English));
    EXPECT_TRUE(has_chinese(i18n::error_for_ui(mixed)));
    EXPECT_EQ(english_words(CoreError::message("保存失败: " + inner.to_english_string()).to_chinese_string()),
              (std::vector<std::string>{"Config", "error", "File", "not", "found"}));
}

} // namespace
