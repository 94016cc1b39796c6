/*
 * Pins the JSON reader, the writer, the value tree and the ordered containers through literal
 * texts. Most cases parse a text into a Value, or write a Value with to_string, and compare exact
 * results, so a change in number format, member order or error wording shows up here. The record
 * pair, to_record_string and parse_record, is set against the plain pair, which must go on
 * refusing what the record pair takes. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace brindle::json {
namespace {

// The spelling decides the kind: plain digits give an unsigned integer, a minus sign a signed one,
// and a decimal point a float even when the amount is whole.
TEST(JsonValue, NumbersKeepTheirKind) {
    auto one = parse("1");
    auto one_f = parse("1.0");
    auto neg = parse("-1");
    ASSERT_TRUE(one && one_f && neg);
    EXPECT_TRUE(one->is_u64());
    EXPECT_TRUE(one_f->is_f64());
    EXPECT_EQ(neg->type(), Type::Int);
    // Equality looks at the kind as well as the amount, so 1 and 1.0 differ.
    EXPECT_NE(*one, *one_f);
    EXPECT_EQ(*one, Value(1));
    EXPECT_EQ(to_string(*one_f), "1.0");
    // Both ends of the integer range must come back digit for digit. A detour through double would
    // turn 18446744073709551615 into 18446744073709551616.
    EXPECT_EQ(to_string(*parse("18446744073709551615")), "18446744073709551615");
    EXPECT_EQ(to_string(*parse("-9223372036854775808")), "-9223372036854775808");
    // -0 and integers beyond 64 bits become floats.
    EXPECT_TRUE(parse("-0")->is_f64());
    // One past the largest unsigned 64-bit number becomes a float; it neither wraps to 0 nor
    // fails.
    EXPECT_TRUE(parse("18446744073709551616")->is_f64());
}

TEST(JsonValue, FloatsAreWrittenShortestWithPointZero) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{1.0, "1.0"},       {0.1, "0.1"},   {1.7e12, "1700000000000.0"}, {1e16, "1e16"},   {1.5e-7, "1.5e-7"},
                 {0.0001, "0.0001"}, {-2.5, "-2.5"}, {123456.789, "123456.789"},  {1e300, "1e300"}, {0.0, "0.0"}};
    // The rows bracket where the text changes form: 1.7e12 is still spelled out but 1e16 takes an
    // exponent, and 0.0001 is spelled out but 1.5e-7 is not.
    for (const auto& c : cases) EXPECT_EQ(to_string(Value(c.v)), c.text) << c.text;
    EXPECT_EQ(to_string(Value(std::nan(""))), "null");
}

// A stored record keeps the numbers JSON has no text for, as the tools' own
// files (JSON5, YAML) hold them; plain JSON still neither writes nor reads them.
TEST(JsonRecord, NonFiniteNumbersAreKeptAsWordsAndReadBack) {
    const double inf = std::numeric_limits<double>::infinity();
    const Value record = Value::object({{"maxTokens", Value(inf)},
                                        {"cost", Value::object({{"output", Value(-inf)}, {"input", Value(0.5)}})},
                                        {"ratio", Value(std::nan(""))},
                                        {"name", Value("Infinity")}});
    const std::string text = to_record_string(record);
    EXPECT_EQ(text, R"({"maxTokens":Infinity,"cost":{"output":-Infinity,"input":0.5},"ratio":NaN,"name":"Infinity"})");
    auto back = parse_record(text);
    ASSERT_TRUE(back) << back.error().message;
    // isinf holds for both signs, so the comparison with 0 is what tells Infinity from -Infinity.
    EXPECT_TRUE(std::isinf(back->find("maxTokens")->as_f64()) && back->find("maxTokens")->as_f64() > 0);
    EXPECT_EQ(back->find("cost")->find("output")->as_f64(), -inf);
    // NaN is unequal to itself, so an equality check would fail even on a right result.
    EXPECT_TRUE(std::isnan(back->find("ratio")->as_f64()));
    // The quotes decide the kind: a string that spells one of the words stays a string.
    EXPECT_EQ(*back->find("name")->if_string(), "Infinity");
    EXPECT_EQ(to_record_string(*back), text);
    // Plain JSON, what the tools' strict readers take: no words either way.
    EXPECT_EQ(to_string(record),
              R"({"maxTokens":null,"cost":{"output":null,"input":0.5},"ratio":null,"name":"Infinity"})");
    EXPECT_FALSE(parse(text));
    // Only the three words: anything close to them is still refused.
    for (const char* bad : {"Inf", "-NaN", "infinity", "Infinityx", "[NaN,]", "- Infinity", "+Infinity"})
        EXPECT_FALSE(parse_record(bad)) << bad;
}

TEST(JsonValue, ObjectOrderRules) {
    Object o{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
    o.insert_or_assign("b", 20); // replaced in place
    o.insert_or_assign("e", 5);  // appended
    EXPECT_EQ(to_string(Value(o)), R"({"a":1,"b":20,"c":3,"d":4,"e":5})");
    Object swapped = o;
    // Order changes here: with e moved into b's slot, a b c d e becomes a e c d. Code that needs
    // the written order kept has to call erase_ordered.
    swapped.erase("b"); // last member takes the place
    EXPECT_EQ(to_string(Value(swapped)), R"({"a":1,"e":5,"c":3,"d":4})");
    Object shifted = o;
    shifted.erase_ordered("b");
    EXPECT_EQ(to_string(Value(shifted)), R"({"a":1,"c":3,"d":4,"e":5})");
    // Repeated keys while reading: first place, last value.
    EXPECT_EQ(to_string(*parse(R"({"x":1,"y":2,"x":3})")), R"({"x":3,"y":2})");
}

TEST(JsonValue, LargeObjectsLookUpThroughTheIndex) {
    Object o;
    for (int i = 0; i < 1000; ++i) o.insert_or_assign("k" + std::to_string(i), i);
    for (int i = 0; i < 1000; i += 7) ASSERT_EQ(*o.find("k" + std::to_string(i)), Value(i));
    // Removing k0 moves k999 from position 999 to 0. The lookups below fail if the index still
    // holds the old position or still knows the removed key.
    o.erase("k0");
    EXPECT_EQ(o.members()[0].first, "k999");
    EXPECT_EQ(*o.find("k999"), Value(999));
    EXPECT_EQ(o.find("k0"), nullptr);
    // k5 is already present, so this replaces its value and the count stays at 1000 - 1 = 999.
    o.insert_or_assign("k5", 55);
    EXPECT_EQ(o.size(), 999u);
}

TEST(JsonValue, LargeOrderedMapsKeepFirstPlaceAndLastValue) {
    std::string text = "{";
    for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The 201st entry repeats a key: the map must hold 200 entries, with k7 still at index 7 but
    // now worth 700.
    text += "\"k7\":700}";
    auto m = from_text<json::OrderedMap<u32>>(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 200u);
    EXPECT_EQ(*m->find("k7"), 700u);
    EXPECT_EQ(std::next(m->begin(), 7)->first, "k7");
    // Each later entry moves down by one, k199 from 199 to 198, so the stored positions have to
    // move along for its lookup below to work.
    EXPECT_TRUE(m->erase("k0"));
    EXPECT_EQ(m->begin()->first, "k1"); // ordered removal
    EXPECT_EQ(*m->find("k199"), 199u);
    (*m)["new"] = 1;
    EXPECT_EQ(std::prev(m->end())->first, "new");
    json::OrderedMap<u32> copy = *m;
    EXPECT_EQ(*copy.find("k150"), 150u);
}

TEST(JsonWriter, StringsEscapeOnlyQuotesBackslashesAndControls) {
    // The line feed has a short escape, while the other two control bytes take four lower-case hex
    // digits. The slash and the non-ASCII letters pass unchanged.
    Value v(std::string("a\"b\\c\n\x01\x1f/é中"));
    EXPECT_EQ(to_string(v), "\"a\\\"b\\\\c\\n\\u0001\\u001f/é中\"");
}

// Long strings are scanned in blocks: a special byte at any offset of a block,
// or right after one, must still be seen by the writer and the reader.
TEST(JsonStrings, SpecialBytesAreFoundAtEveryOffsetOfLongStrings) {
    // The last three rows need no escape. They guard the limits of the scan: 0x7f lies above the
    // control range, and the bytes of é would look smaller than a space if compared as signed
    // chars.
    struct Special {
        std::string byte;
        std::string escaped;
    } specials[] = {{"\"", "\\\""},   {"\\", "\\\\"},           {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
                    {"\x7f", "\x7f"}, {"\xc3\xa9", "\xc3\xa9"}, {" ", " "}};
    for (const auto& sp : specials) {
        for (std::size_t at = 0; at < 140; ++at) { // blocks of 64 bytes and of 16 after them
            // The tail shrinks as the offset grows, so the length holds still for seven offsets
            // and then jumps: offsets 0 to 6 give 37 bytes besides the special one, offset 7 gives
            // 44.
            std::string text = std::string(at, 'x') + sp.byte + std::string(37 - at % 7, 'y');
            std::string written = to_string(Value(text));
            EXPECT_EQ(written, "\"" + std::string(at, 'x') + sp.escaped + std::string(37 - at % 7, 'y') + "\"")
                << "offset " << at;
            auto back = parse(written);
            ASSERT_TRUE(back) << written;
            EXPECT_EQ(back->as_string(), text) << "offset " << at;
        }
    }
    // Raw control bytes and broken UTF-8 deep inside a long string are refused,
    // broken UTF-8 also inside a block with nothing else to stop at.
    for (std::size_t at : {0u, 15u, 16u, 17u, 31u, 33u, 63u, 64u, 65u, 100u, 127u, 128u, 129u}) {
        std::string raw = "\"" + std::string(at, 'x') + "\x02" + std::string(20, 'x') + "\"";
        auto r = parse(raw);
        ASSERT_FALSE(r);
        // Columns count from 1 and the opening quote takes the first, so a control byte at offset
        // 0 is reported at column 2.
        EXPECT_EQ(r.error().to_string(),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                      std::to_string(at + 2));
        for (std::size_t after : {20u, 64u, 150u}) {
            EXPECT_FALSE(parse("\"" + std::string(at, 'x') + "\xff" + std::string(after, 'x') + "\""))
                << at << " " << after;
            // At offset 63 the two bytes of é are the 64th and 65th of the content; a check made
            // block by block must not refuse a character split over a border.
            EXPECT_TRUE(parse("\"" + std::string(at, 'x') + "\xc3\xa9" + std::string(after, 'x') + "\""))
                << at << " " << after;
        }
    }
}

TEST(JsonWriter, PrettyUsesTwoSpaces) {
    auto v = parse(R"({"a":[1,{"b":null}],"c":{},"d":[]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_pretty_string(*v),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(JsonReader, SyntaxErrorsCarryExactMessagesAndPositions) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {"-", "invalid number at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1ex", "invalid number at line 1 column 3"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.message) << c.text;
    }
}

TEST(JsonReader, NestingLimitIs127) {
    // Both texts are balanced, so depth is the only thing that can be wrong with the second one.
    std::string ok = std::string(127, '[') + std::string(127, ']');
    std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse(ok));
    auto r = parse(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(JsonReader, EscapesAndSurrogatePairsDecode) {
    auto r = parse(R"("\u00e9\ud83d\ude00\/\t")");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->as_string(), "é😀/\t");
}

TEST(JsonValue, AccessorsFollowTheObjectRules) {
    Value v;
    v["a"]["b"] = 1; // null becomes an object on member access
    v["a"]["c"] = Value::array({true, "x"});
    EXPECT_EQ(to_string(v), R"({"a":{"b":1,"c":[true,"x"]}})");
    EXPECT_EQ(v.find("a")->find("c")->at(1)->as_string(), "x");
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(Value(-5).type(), Type::Int);
    EXPECT_EQ(Value(5L), Value(5ULL));
    // This asks whether the amount fits a signed 64-bit integer, not how it was given: 5 fits,
    // 2^64 - 1 below does not.
    EXPECT_TRUE(Value(5).is_i64());
    EXPECT_FALSE(Value(18446744073709551615ULL).is_i64());
    EXPECT_EQ(Value(2.5).as_f64(), 2.5);
    Value copy = v;
    // The write goes two levels down, so an inner object shared between copy and v would show the
    // 2 in v as well.
    copy["a"]["b"] = 2;
    EXPECT_EQ(v.find("a")->find("b")->as_u64(), 1u); // deep copy
}

TEST(JsonRoundTrip, TextSurvivesReadAndWrite) {
    // The text is already in the writer's form, with no spaces and the shortest float, so it can
    // be compared whole. Having b before a shows that keys are not sorted.
    const char* text = R"({"b":1,"a":[true,false,null,-5,2.5,"x"],"z":{"y":{}}})";
    EXPECT_EQ(to_string(*parse(text)), text);
}

} // namespace
} // namespace brindle::json
