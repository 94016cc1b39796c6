#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "yaml_section/yaml_section.h"

namespace ys = brindle::yaml_section;
using brindle::json::Value;

TEST(YamlSection, PlainScalarsAreTypedByTheCoreSchema) {
    struct Case {
        const char* yaml;
        const char* json;
    } cases[] = {
        {"a: ~", R"({"a":null})"},
        {"a:", R"({"a":null})"},
        {"a: Null", R"({"a":null})"},
        {"a: TRUE", R"({"a":true})"},
        {"a: yes", R"({"a":"yes"})"},
        {"a: off", R"({"a":"off"})"},
        {"a: 0o17", R"({"a":15})"},
        {"a: 0x1F", R"({"a":31})"},
        {"a: -42", R"({"a":-42})"},
        {"a: +7", R"({"a":7})"},
        {"a: 012", R"({"a":12})"},
        {"a: 1.5", R"({"a":1.5})"},
        {"a: .5e3", R"({"a":500.0})"},
        {"a: -.inf", R"({"a":null})"},
        {"a: 1_000", R"({"a":"1_000"})"},
        {"a: '12'", R"({"a":"12"})"},
        {"a: \"true\"", R"({"a":"true"})"},
        {"a: !!str 3", R"({"a":"3"})"},
        {"a: 2024-01-01", R"({"a":"2024-01-01"})"},
        {"a: [1, x, null]", R"({"a":[1,"x",null]})"},
        {"1: one", R"({"1":"one"})"},
    };
    for (const auto& c : cases) {
        auto v = ys::parse(c.yaml);
        ASSERT_TRUE(v) << c.yaml << ": " << v.error();
        EXPECT_EQ(brindle::json::to_string(*v), c.json) << c.yaml;
    }
}

TEST(YamlSection, BrokenYamlAndDuplicateKeysAreErrors) {
    EXPECT_FALSE(ys::parse("a: [1, 2"));
    EXPECT_FALSE(ys::parse("a: 1\na: 2\n"));
    EXPECT_FALSE(ys::parse("a:\n  - x\n y: 1\n"));
}

TEST(YamlSection, EmittedSectionsReadBackToTheSameValue) {
    const char* values[] = {
        R"({"provider":"custom","default":"gpt-5","base_url":"https://x/v1"})",
        R"([{"name":"a b","base_url":"http://h:1/v1","models":{"m-1":{"context_length":200000}}},{"name":"yes"}])",
        R"({"s":["true","1.5","null","~","-x","a: b","c #d","#e","","  pad","multi\nline","quote\"back\\","中文"]})",
        R"({"empty_map":{},"empty_list":[],"nested":[[1,2],[]],"f":1.0,"neg":-3,"big":18446744073709551615})",
        R"("just text")",
    };
    for (const char* text : values) {
        auto v = brindle::json::parse(text);
        ASSERT_TRUE(v);
        std::string yaml = ys::emit_section("sec", *v);
        EXPECT_EQ(yaml.rfind("sec:", 0), 0u) << yaml;
        EXPECT_EQ(yaml.back(), '\n');
        auto back = ys::parse(yaml);
        ASSERT_TRUE(back) << yaml << back.error();
        EXPECT_EQ(brindle::json::to_string(*back->find("sec")), brindle::json::to_string(*v)) << yaml;
    }
    EXPECT_EQ(ys::emit_section("model", Value::object({{"default", "m"}, {"provider", "p"}})),
              "model:\n  default: m\n  provider: p\n");
    EXPECT_EQ(ys::emit_section("l", Value::array({Value::object({{"a", 1}, {"b", 2}})})), "l:\n  - a: 1\n    b: 2\n");
}

// YAML reads a key in the short `key:` form only up to 1,024 characters: a key
// whose written form is longer (control bytes grow when escaped) is written in
// the long form, and the text reads back, sections and all.
TEST(YamlSection, KeysLongerThanTheShortFormTakesAreWrittenInTheLongForm) {
    const std::string fits(1024, 'k'), too_long(1025, 'k'), tabs(600, '\t');
    Value inner = Value::object({{fits, 1}, {too_long, 2}, {tabs, Value::object({{"nested", true}})}});
    Value doc = Value::object({{too_long, "top"}, {"custom_providers", Value::array({inner})}, {"model", "m"}});
    const std::string yaml = ys::emit(doc);
    EXPECT_NE(yaml.find("\n  - " + fits + ": 1\n"), std::string::npos) << "a key that fits keeps the short form";
    EXPECT_NE(yaml.find("\n    ? " + too_long + "\n    : 2\n"), std::string::npos);
    EXPECT_EQ(yaml.rfind("? " + too_long + "\n: top\n", 0), 0u);
    auto back = ys::parse(yaml);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(brindle::json::to_string(*back), brindle::json::to_string(doc));
    // The long key's lines are its own section's, not the one before it.
    std::string replaced = ys::replace_section(yaml, "custom_providers", "custom_providers: []\n");
    auto r = ys::parse(replaced);
    ASSERT_TRUE(r) << replaced;
    EXPECT_EQ(brindle::json::to_string(*r->find(too_long)), "\"top\"");
    EXPECT_EQ(brindle::json::to_string(*r->find("model")), "\"m\"");
    EXPECT_EQ(ys::find_section("? k\n: 1\nmodel: m\n", "model")->begin, 8u);
    EXPECT_EQ(ys::find_section("model: m\n? k\n: 1\n", "model")->end, 9u);
}

TEST(YamlSection, ReplacingASectionTakesItsIndentedBlankAndCommentLines) {
    std::string text = "# head\nmodel: old\n  a: 1\n  b: 2\n\n# note\ncustom_providers:\n- name: x\nmodelx: 1\n";
    std::string out = ys::replace_section(text, "model", "model:\n  default: new\n");
    EXPECT_EQ(out, "# head\nmodel:\n  default: new\ncustom_providers:\n- name: x\nmodelx: 1\n");
}

TEST(YamlSection, SectionStartsAndEndsOnlyAtTopLevelKeyLines) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        // A key that only begins with the name, and an indented line, are not the section.
        {"modelx: 1\nother:\n  model: 2\n", "modelx: 1\nother:\n  model: 2\nmodel: N\n"},
        // A colon followed by a letter does not end a section; "-" and "#" lines neither.
        {"model: a\nx:y\n- item\n#c: d\nnext: 1\n", "model: N\nnext: 1\n"},
        // First colon followed by a space ends it even if a later colon is not.
        {"model: a\nurl: http://x\n", "model: N\nurl: http://x\n"},
        // No final line feed: one is added before the appended section.
        {"other: 1", "other: 1\nmodel: N\n"},
        {"", "model: N\n"},
        // CRLF files: old lines keep their carriage returns.
        {"a: 1\r\nmodel:\r\n  x: 1\r\nb: 2\r\n", "a: 1\r\nmodel: N\nb: 2\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ys::replace_section(c.text, "model", "model: N\n"), c.expected) << c.text;
}

TEST(YamlSection, ReplacingWithTheSameTextChangesNothing) {
    std::string text = "a: 1\nmodel:\n  default: m\nb: 2\n";
    EXPECT_EQ(ys::replace_section(text, "model", "model:\n  default: m\n"), text);
}

TEST(YamlSection, AliasBombsAreRefusedQuickly) {
    // Nine levels of aliases, each doubling nine-fold: 10^9 values from a few
    // hundred bytes.
    std::string bomb = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
    for (char c = 'b'; c <= 'i'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        bomb += std::string(1, c) + ": &" + std::string(1, c) + " [";
        for (int k = 0; k < 9; ++k) bomb += (k ? ",*" : "*") + prev;
        bomb += "]\n";
    }
    ASSERT_LT(bomb.size(), 500u);
    auto v = ys::parse(bomb);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find("aliases"), std::string::npos) << v.error();
    // An alias inside the node it names would expand without end.
    auto cycle = ys::parse("c: &c [1, *c]\n");
    ASSERT_FALSE(cycle);
    EXPECT_NE(cycle.error().find("alias"), std::string::npos) << cycle.error();
    // Aliases that stay small read as usual.
    auto small = ys::parse("base: &b {x: 1, y: [1, 2]}\nuse: *b\nlist: [*b, *b]\n");
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(brindle::json::to_string(*small->find("list")), R"([{"x":1,"y":[1,2]},{"x":1,"y":[1,2]}])");
}

TEST(YamlSection, KeysAndTextsStartingWithAByteOrderMarkKeepIt) {
    const std::string bom = "\xEF\xBB\xBF";
    auto v = Value::object({{bom + "key", bom + "value"}, {"list", Value::array({bom})}});
    std::string yaml = ys::emit(v);
    EXPECT_EQ(yaml.rfind("\"\\uFEFFkey\":", 0), 0u) << yaml;
    auto back = ys::parse(yaml);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(brindle::json::to_string(*back), brindle::json::to_string(v));
    // Bytes that are not UTF-8 at the start of a document would read as a
    // UTF-16 mark: such text is quoted too.
    auto raw = ys::parse("\"\xFE\xFF\xFF\xFF*l\"");
    ASSERT_TRUE(raw) << raw.error();
    auto raw_back = ys::parse(ys::emit(*raw));
    ASSERT_TRUE(raw_back) << raw_back.error();
    EXPECT_EQ(raw_back->as_string(), raw->as_string());
}
