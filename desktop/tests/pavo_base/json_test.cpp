/*
 * Pins the JSON writer to exact bytes and the reader to exact values, error kinds and error
 * messages. One sample value is written in several formats, then strings and numbers are checked
 * on their own; the reader's checks often write the parsed value back and compare that text, so
 * they rely on the writer being right. A failed parse carries a kind, which tells a byte order
 * mark, bad UTF-8 and bad syntax apart, and a message with the position. The expected texts are
 * exact, so a changed space or exponent form in the writer fails here.
 */
#include "pavo_base/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace pb = pavo_base;
using pb::Dict;
using pb::List;
using pb::Value;

namespace {

Value sample() {
    // The keys are deliberately out of alphabetical order, so insertion order and sorted order
    // give different texts. 3 next to 1.0 shows whether integers and doubles stay apart, and the
    // empty list and dict have their own layout when indented.
    return Dict{{"name", "星期一"},
                {"n", 3},
                {"ratio", 1.0},
                {"ok", true},
                {"none", nullptr},
                {"tags", List{"a", 2, 0.5}},
                {"empty_list", List{}},
                {"empty_dict", Dict{}},
                {"nested", Dict{{"x", List{Dict{{"y", "z"}}}}}}};
}

} // namespace

// Byte-exact forms the state files hold for the same value.
TEST(JsonWrite, GoldenFormsAreByteExact) {
    struct Case {
        const char* name;
        pb::JsonFormat format;
        std::string expected;
    };
    // With an indent, empty containers stay on one line as [] and {}, and a comma at a line's end
    // has no space after it. An indent of 0 still breaks lines, just without leading spaces, so it
    // is not the same as the compact form.
    const std::vector<Case> cases = {
        {"compact, non-ASCII kept", pb::kJsonCompact,
         "{\"name\": \"星期一\", \"n\": 3, \"ratio\": 1.0, \"ok\": true, \"none\": null, "
         "\"tags\": [\"a\", 2, 0.5], \"empty_list\": [], \"empty_dict\": {}, \"nested\": {\"x\": [{\"y\": \"z\"}]}}"},
        {"compact, ASCII only",
         {.ensure_ascii = true},
         "{\"name\": \"\\u661f\\u671f\\u4e00\", \"n\": 3, \"ratio\": 1.0, \"ok\": true, \"none\": null, "
         "\"tags\": [\"a\", 2, 0.5], \"empty_list\": [], \"empty_dict\": {}, \"nested\": {\"x\": [{\"y\": \"z\"}]}}"},
        {"tight separators",
         {.item_separator = ",", .key_separator = ":"},
         "{\"name\":\"星期一\",\"n\":3,\"ratio\":1.0,\"ok\":true,\"none\":null,"
         "\"tags\":[\"a\",2,0.5],\"empty_list\":[],\"empty_dict\":{},\"nested\":{\"x\":[{\"y\":\"z\"}]}}"},
        {"indent 2", pb::kJsonIndent2,
         "{\n"
         "  \"name\": \"星期一\",\n"
         "  \"n\": 3,\n"
         "  \"ratio\": 1.0,\n"
         "  \"ok\": true,\n"
         "  \"none\": null,\n"
         "  \"tags\": [\n"
         "    \"a\",\n"
         "    2,\n"
         "    0.5\n"
         "  ],\n"
         "  \"empty_list\": [],\n"
         "  \"empty_dict\": {},\n"
         "  \"nested\": {\n"
         "    \"x\": [\n"
         "      {\n"
         "        \"y\": \"z\"\n"
         "      }\n"
         "    ]\n"
         "  }\n"
         "}"},
        {"indent 2, sorted keys, final newline",
         {.indent = 2, .sort_keys = true, .final_newline = true},
         "{\n"
         "  \"empty_dict\": {},\n"
         "  \"empty_list\": [],\n"
         "  \"n\": 3,\n"
         "  \"name\": \"星期一\",\n"
         "  \"nested\": {\n"
         "    \"x\": [\n"
         "      {\n"
         "        \"y\": \"z\"\n"
         "      }\n"
         "    ]\n"
         "  },\n"
         "  \"none\": null,\n"
         "  \"ok\": true,\n"
         "  \"ratio\": 1.0,\n"
         "  \"tags\": [\n"
         "    \"a\",\n"
         "    2,\n"
         "    0.5\n"
         "  ]\n"
         "}\n"},
        {"indent 0",
         {.indent = 0},
         "{\n\"name\": \"星期一\",\n\"n\": 3,\n\"ratio\": 1.0,\n\"ok\": true,\n"
         "\"none\": null,\n\"tags\": [\n\"a\",\n2,\n0.5\n],\n\"empty_list\": [],\n"
         "\"empty_dict\": {},\n\"nested\": {\n\"x\": [\n{\n\"y\": \"z\"\n}\n]\n}\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(pb::to_json(sample(), c.format), c.expected) << c.name;
}

TEST(JsonWrite, CrLfFormHasCrLfLineEndsAndNoFinalBreak) {
    const Value v = Dict{{"device_id", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"}, {"created_at", 1700000000}};
    EXPECT_EQ(pb::to_json(v, pb::kJsonIndent2Crlf),
              "{\r\n  \"device_id\": \"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\",\r\n  \"created_at\": 1700000000\r\n}");
}

TEST(JsonWrite, StringEscapesAreShortFormsOrLowerCaseUnicode) {
    struct Case {
        std::string in;
        std::string kept;  // ensure_ascii=False
        std::string ascii; // ensure_ascii=True
    };
    // A byte that is not valid UTF-8 is written as U+FFFD instead of failing. In ASCII form a
    // character above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
    // and lower ten bits give d83d and de00. The row with a zero byte passes its length, since the
    // string would otherwise end there, and literals are split after \xff so that a following
    // letter is not read as another hex digit.
    const std::vector<Case> cases = {
        {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\"", R"("\u007f")"},
        {"/", R"("/")", R"("/")"},
        {"é€", "\"é€\"", R"("\u00e9\u20ac")"},
        {"😀", "\"😀\"", R"("\ud83d\ude00")"},
        {"\u2028", "\"\u2028\"", R"("\u2028")"},
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\"",
         R"("a\ufffdb")"},
        // Runs of plain text around every kind of special byte.
        {"ab中\"c\x01"
         "d\xff"
         "e€ tail",
         "\"ab中\\\"c\\u0001d\xEF\xBF\xBD"
         "e€ tail\"",
         R"("ab\u4e2d\"c\u0001d\ufffde\u20ac tail")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pb::to_json(Value(c.in)), c.kept) << c.in;
        EXPECT_EQ(pb::to_json(Value(c.in), {.ensure_ascii = true}), c.ascii) << c.in;
    }
}

TEST(JsonWrite, NumbersAreWrittenInTheShortestRoundTripForm) {
    struct Case {
        Value v;
        const char* expected;
    };
    // A whole double keeps its .0, so it reads back as a double and not an integer. Plain digits
    // run from 0.0001 up to below 1e16; outside that range an exponent of at least two digits is
    // used, as in 1e-05. The smallest 64-bit integer is built by subtraction because its digits
    // without the sign do not fit the type.
    const std::vector<Case> cases = {
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1.5e300, "1.5e+300"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {5e-324, "5e-324"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::nan(""), "NaN"},
        {std::int64_t{-9223372036854775807LL - 1}, "-9223372036854775808"},
        {0, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(pb::to_json(c.v), c.expected);
}

TEST(JsonRead, KeepsOrderKindsAndARepeatedKeysFirstPlaceWithItsLastValue) {
    auto v = pb::parse_json(R"( {"b": 1, "a": [1.0, 2, "x", null, true], "b": 3, "c": {}} )");
    // Stops the test here on failure, as the lines below use the parsed value.
    ASSERT_TRUE(v) << v.error().message;
    const Dict d = v->as_dict();
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(d.at("b").as_int(), 3);
    const List a = d.at("a").as_list();
    EXPECT_TRUE(a[0].is_double());
    EXPECT_TRUE(a[1].is_int());
    EXPECT_TRUE(a[3].is_null());
    EXPECT_EQ(pb::to_json(*v), R"({"b": 3, "a": [1.0, 2, "x", null, true], "c": {}})");
}

TEST(JsonRead, ReportsByteOrderMarkInvalidUtf8AndSyntaxApart) {
    struct Case {
        std::string text;
        pb::JsonError::Kind kind;
    };
    // In the first UTF-8 row, C3 announces a second byte but 28 cannot be one. That is reported as
    // bad encoding, although the JSON around it is well formed.
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF{}", pb::JsonError::Kind::ByteOrderMark},
        {"{\"a\": \"\xC3\x28\"}", pb::JsonError::Kind::InvalidUtf8},
        {"{\"a\": \"\xED\xA0\x80\"}", pb::JsonError::Kind::InvalidUtf8}, // encoded surrogate
        {"{\"a\": ", pb::JsonError::Kind::Syntax},
        {"", pb::JsonError::Kind::Syntax},
        {"{} x", pb::JsonError::Kind::Syntax},
        {"nan", pb::JsonError::Kind::Syntax},
        {"[01]", pb::JsonError::Kind::Syntax},
        {"[1.]", pb::JsonError::Kind::Syntax},
        {"\"a\tb\"", pb::JsonError::Kind::Syntax}, // raw control character
        {"{'a': 1}", pb::JsonError::Kind::Syntax},
        {"[1,]", pb::JsonError::Kind::Syntax},
        {"\"\\x\"", pb::JsonError::Kind::Syntax},
    };
    for (const auto& c : cases) {
        auto v = pb::parse_json(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().kind, c.kind) << c.text;
    }
    // With skip_bom the same three leading bytes are passed over instead of being an error.
    auto skipped = pb::parse_json("\xEF\xBB\xBF[1]", {.skip_bom = true});
    ASSERT_TRUE(skipped);
    EXPECT_EQ(pb::to_json(*skipped), "[1]");
}

TEST(JsonRead, ReadsNonFiniteNumbersHugeIntegersAndLoneSurrogates) {
    // The raw string hands the backslashes to the parser untouched. 18446744073709551615 is beyond
    // a signed 64-bit integer, so it becomes a double; 1e400 overflows to Infinity and 1e-400
    // falls to 0.0, neither being an error. -0 has no fraction or exponent, so it is read as the
    // integer 0 and loses its sign.
    auto v =
        pb::parse_json(R"(["\u00e9\ud83d\ude00\n\/", 18446744073709551615, -5, 1e2, -0, 1E-2, 1e400, -1e400, 1e-400,)"
                       R"( NaN, Infinity, -Infinity, "\ud800x"])");
    ASSERT_TRUE(v) << v.error().message;
    // This must be a reference: the change to l[9] below has to reach v, which is written out
    // afterwards.
    List& l = v->as_list();
    EXPECT_EQ(l[0].as_string(), "é😀\n/");
    EXPECT_TRUE(l[1].is_double());
    EXPECT_DOUBLE_EQ(l[1].as_double(), 18446744073709551615.0);
    EXPECT_EQ(l[2].as_int(), -5);
    // Everything that is not NaN round-trips through the writer in its own form.
    EXPECT_EQ(pb::to_json(v->as_list()[3]), "100.0");
    EXPECT_TRUE(std::isnan(l[9].as_double()));
    l[9] = 0; // NaN never equals itself; compare the rest
    EXPECT_EQ(pb::to_json(*v), R"(["é😀\n/", 1.8446744073709552e+19, -5, 100.0, 0, 0.01, Infinity, -Infinity, 0.0, 0, )"
                               R"(Infinity, -Infinity, ")"
                               "\xEF\xBF\xBD"
                               R"(x"])"); // lone surrogate -> U+FFFD
}

TEST(JsonRead, ErrorMessagesSayWhatWasExpectedAndWhere) {
    // Lines and columns count from 1, char from 0, and all count characters, not bytes: in the row
    // with 中, three bytes long, the 1 is at char 5. In the second row the brace is at char 9 and
    // the line break at char 1, which gives column 8. An unterminated string is reported at its
    // opening quote, not where the text ends.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"{\n  \"a\": }", "Expecting value: line 2 column 8 (char 9)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"{\"中\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"{1: 2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"[\"abc", "Unterminated string starting at: line 1 column 2 (char 1)"},
        {"{} []", "Extra data: line 1 column 4 (char 3)"},
        {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
    };
    for (const auto& [text, message] : cases) {
        auto v = pb::parse_json(text);
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error().message, message) << text;
    }
}

TEST(JsonRead, DeepNestingIsAnErrorNotACrash) {
    // A parser that went one call deeper for each bracket without a limit could exhaust the stack
    // here; the test needs an ordinary error back.
    const std::string deep(100000, '[');
    auto v = pb::parse_json(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, pb::JsonError::Kind::Syntax);
}
