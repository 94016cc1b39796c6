// A moment is written as text one way: through console/src/text's clock
// (text::format_time, format_now, rfc3339_utc). No other product file calls
// strftime or std::put_time, however the call is spelled, so two writers of
// one stamp cannot drift apart again.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/code_tokens.h"
#include "program_text.h"

namespace fs = std::filesystem;

namespace {

// "line N: name" for each call of a time formatter in `source`: the name as a
// token followed by "(" (std::, ::, a using-declaration or a macro's body alike).
std::vector<std::string> time_writers_of(const std::string& source) {
    static const std::set<std::string> writers = {"strftime", "wcsftime", "put_time", "strftime_l"};
    const auto t = testing_support::code_tokens(source);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (writers.contains(t[i].text) && t[i + 1].text == "(")
            out.push_back("line " + std::to_string(t[i].line) + ": " + t[i].text);
    return out;
}

TEST(ClockText, EverySpellingOfATimeFormatterIsFound) {
    struct Case {
        const char* code;
        std::size_t found;
    } cases[] = {
        {"std::strftime(buf, sizeof buf, \"%Y\", &tm);", 1},
        {"::strftime(buf, 8, f, &tm);", 1},
        {"using std::strftime;\nauto n = strftime\n    (buf, 8, f, &tm);", 1},
        {"#define STAMP(b, tm) std::strftime(b, 8, \"%H\", tm)\n", 1},
        {"out << std::put_time(&tm, \"%F\");", 1},
        {"wcsftime(w, 8, L\"%Y\", &tm);", 1},
        // Passed: the words in a comment or a string, SQLite's function in a query, a member named so.
        {"// strftime(buf) is not called here\n", 0},
        {"const char* q = \"strftime('%s', 'now')\";", 0},
        {"text::format_time(t, \"%Y\", text::Zone::Utc);", 0},
        {"int strftime_count = 0;", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(time_writers_of(c.code).size(), c.found);
    }
}

TEST(ClockText, MomentsAreWrittenOnlyThroughTheClock) {
    int files = 0;
    const std::string found = program_text::findings({fs::path("src") / "text" / "clock.cpp"}, time_writers_of, files);
    EXPECT_GT(files, 300) << "the console's sources were not found";
    EXPECT_TRUE(found.empty()) << "a moment is written through console/src/text/clock.h (text::format_time, "
                                  "format_now, rfc3339_utc):"
                               << found;
}

} // namespace
