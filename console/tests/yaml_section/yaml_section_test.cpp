#include <gtest/gtest.h>

#include "../common/pyyaml.h"
#include "json/reader.h"
#include "json/writer.h"
#include "testing/temp_env.h"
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
    // A section named by the long key is found by its `? ` line, and replaced whole.
    EXPECT_EQ(ys::replace_section(yaml, too_long, ys::emit_section(too_long, Value("x")))
                  .rfind("? " + too_long + "\n: x\ncustom_providers:\n", 0),
              0u);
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

// YAML's 1,024-character limit of a short key counts characters: a key of 400
// "中" (1,200 bytes) reads, on its own and next to other long lines; past 1,024
// characters the short form is refused as Hermes's reader refuses it.
TEST(YamlSection, TheShortKeyLimitCountsCharacters) {
    std::string zh;
    for (int i = 0; i < 400; ++i) zh += "中";
    const std::string long_value(1100, 'v');
    struct Case {
        std::string yaml;
        std::string json;
    } cases[] = {
        {zh + ": v\n", "{\"" + zh + "\":\"v\"}"},
        {"a:\n  - " + zh + ": \"é " + zh + "\"\n    b: c\n", "{\"a\":[{\"" + zh + "\":\"é " + zh + "\",\"b\":\"c\"}]}"},
        {"\xEF\xBB\xBF" + zh + ": &x !!str " + zh + "\nb: *x\n",
         "{\"" + zh + "\":\"" + zh + "\",\"b\":\"" + zh + "\"}"},
        {"k: |  # " + zh + "\n  " + long_value + "é\n" + zh + ": 1\n",
         "{\"k\":\"" + long_value + "é\\n\",\"" + zh + "\":1}"},
        {"k: \"ü" + long_value + "\" # ö" + zh + "\n", "{\"k\":\"ü" + long_value + "\"}"},
    };
    for (const auto& c : cases) {
        auto v = ys::parse(c.yaml);
        ASSERT_TRUE(v) << c.yaml.substr(0, 40) << ": " << v.error();
        EXPECT_EQ(brindle::json::to_string(*v), c.json) << c.yaml.substr(0, 40);
    }
    std::string over;
    for (int i = 0; i < 1025; ++i) over += "中";
    EXPECT_FALSE(ys::parse(over + ": v\n"));
    std::string fits;
    for (int i = 0; i < 1024; ++i) fits += "中";
    EXPECT_TRUE(ys::parse(fits + ": 1\n"));
    // The writer takes the long form past 1,024 bytes, which every reader takes.
    const std::string yaml = ys::emit(Value::object({{zh, 1}}));
    EXPECT_EQ(yaml, "? " + zh + "\n: 1\n");
    EXPECT_EQ(brindle::json::to_string(*ys::parse(yaml)), "{\"" + zh + "\":1}");
}

// Texts that YAML 1.1 readers take for something else, or refuse, are written
// so that they read as the same text there and here.
TEST(YamlSection, TextsAreWrittenInAFormEveryReaderTakesAsText) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"=", "\"=\""},
        {"<<", "\"<<\""},
        {"a\u2028b", "\"a\\u2028b\""},
        {"a\u2029b", "\"a\\u2029b\""},
        {"a\u0085b", "\"a\\x85b\""},
        {"a\u0080b\u009f", "\"a\\x80b\\x9F\""},
        {"x\uFEFFy", "\"x\\uFEFFy\""},
        {"a\uFFFEb", "\"a\\uFFFEb\""},
        {"tab\there", "\"tab\\there\""},
        {"Off", "\"Off\""},
        {"0x1F", "\"0x1F\""},
        {"1_000", "\"1_000\""},
        {"1:20", "\"1:20\""},
        {"中文 ok", "中文 ok"},
        {"a=b", "a=b"},
    };
    for (const auto& c : cases) {
        std::string yaml = ys::emit(Value::object({{"k", c.text}}));
        EXPECT_EQ(yaml, std::string("k: ") + c.written + "\n") << c.text;
        auto back = ys::parse(yaml);
        ASSERT_TRUE(back) << yaml;
        EXPECT_EQ(back->find("k")->as_string(), c.text);
    }
    EXPECT_EQ(ys::emit(Value::object({{"=", 1}, {"<<", 2}})), "\"=\": 1\n\"<<\": 2\n");
    // A float keeps a point, which YAML 1.1 needs to see a float.
    EXPECT_EQ(ys::emit(Value::array({1e20, 1.5e-7, 2.0, -0.5})), "- 1.0e+20\n- 1.5e-07\n- 2.0\n- -0.5\n");
}

// A value the section still holds is written in the form the file had it in;
// what changed is written afresh.
TEST(YamlSection, AValueKeptIsWrittenInTheFormItHad) {
    const std::string old_text = "model: m\n"
                                 "custom_providers:\n"
                                 "- name: alpha\n"
                                 "  stream: yes\n"
                                 "  url: http://a\n"
                                 "- name: beta\n"
                                 "  stream: yes\n"
                                 "  verify: on\n"
                                 "  mode: 017\n"
                                 "  quoted: \"yes\"\n"
                                 "  when: 2024-01-01\n"
                                 "  tagged: !!int 017\n"
                                 "  yes: key\n"
                                 "  <<: {merged: 1}\n"
                                 "  folded: a\n\n    b\n"
                                 "- name: gamma\n"
                                 "  on: off\n";
    auto doc = ys::parse(old_text);
    ASSERT_TRUE(doc) << doc.error();
    auto list = doc->find("custom_providers")->as_array();
    // alpha changes its address; gamma goes; beta stays as it was.
    list[0].as_object().insert_or_assign("url", Value("http://b"));
    list.pop_back();
    std::string section = ys::emit_section("custom_providers", Value(list), old_text);
    EXPECT_EQ(section, "custom_providers:\n"
                       "  - name: alpha\n"
                       "    stream: yes\n"
                       "    url: http://b\n"
                       "  - name: beta\n"
                       "    stream: yes\n"
                       "    verify: on\n"
                       "    mode: 017\n"
                       "    quoted: \"yes\"\n"
                       "    when: 2024-01-01\n"
                       "    tagged: !!int \"017\"\n"
                       "    yes: key\n"
                       "    <<:\n"
                       "      merged: 1\n"
                       "    folded: \"a\\nb\"\n");
    auto back = ys::parse(ys::replace_section(old_text, "custom_providers", section));
    ASSERT_TRUE(back);
    EXPECT_EQ(brindle::json::to_string(*back->find("custom_providers")), brindle::json::to_string(Value(list)));

    // A value that changed is written in the form every reader takes alike; a
    // text that does not read leaves nothing to follow.
    list[1].as_object().insert_or_assign("stream", Value("no"));
    section = ys::emit_section("custom_providers", Value(list), old_text);
    EXPECT_NE(section.find("\n    stream: \"no\"\n    verify: on\n"), std::string::npos) << section;
    EXPECT_EQ(ys::emit_section("k", Value("yes"), "k: yes\n"), "k: yes\n");
    EXPECT_EQ(ys::emit_section("k", Value("yes"), "k: [yes\n"), "k: \"yes\"\n");
    // A sequence's items follow the item each one was, not its place.
    EXPECT_EQ(ys::emit_section("l", Value::array({"yes"}), "l:\n- 'yes'\n- yes\n"), "l:\n  - \"yes\"\n");
    EXPECT_EQ(ys::emit_section("l", Value::array({"yes", "yes"}), "l:\n- x\n- yes\n- 'yes'\n"),
              "l:\n  - yes\n  - \"yes\"\n");
}

// An item of a list keeps its form when an item before it leaves, whatever it
// holds (a NaN is the same data as itself), and the rewrite keeps anchors,
// aliases, tags and merge keys of what it leaves alone; an alias outside the
// section of a value the rewrite drops is written out as the value it named.
TEST(YamlSection, ARewriteKeepsTheFormsOfWhatItLeavesAlone) {
    const std::string text = "base: &b {u: 1}\n"
                             "list:\n"
                             "- name: gone\n"
                             "  h: &h {x: 1}\n"
                             "- name: kept\n"
                             "  n: .nan\n"
                             "  on: on\n"
                             "  s: !!set {a}\n"
                             "  <<: *b\n"
                             "  also: *h\n"
                             "after: 1\n";
    auto doc = ys::parse(text);
    ASSERT_TRUE(doc) << doc.error();
    auto list = doc->find("list")->as_array();
    list.erase(list.begin());
    auto out = ys::rewrite_section(text, "list", Value(list));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "base: &b {u: 1}\n"
                    "list:\n"
                    "  - name: kept\n"
                    "    n: .nan\n"
                    "    on: on\n"
                    "    s: !!set\n"
                    "      a: null\n"
                    "    <<: *b\n"
                    "    also:\n"
                    "      x: 1\n"
                    "after: 1\n");
    const std::string aliased = text + "outside: *h\n";
    auto expanded = ys::rewrite_section(aliased, "list", Value(list));
    ASSERT_TRUE(expanded) << expanded.error();
    EXPECT_TRUE(expanded->ends_with("after: 1\noutside:\n  x: 1\n")) << *expanded;
}

// A switch rewrites a section that other entries alias (`fallback_model: *main`,
// a `&u` address used elsewhere): every alias whose anchor the change rewrites
// is written out as the values it named, so each reader reads every other entry
// as it read it; aliases of what is left alone stay aliases.
TEST(YamlSection, AliasesOfARewrittenAnchorAreWrittenOutAsTheirValues) {
    struct Case {
        const char* name;
        std::string text;
        const char* key;
        Value value;
        std::vector<std::string> kept_lines;
    };
    const Case cases[] = {
        {"a whole section aliased",
         "model: &main\n  default: m-old\n  provider: a\nfallback_model: *main\nother: 1\n",
         "model",
         Value::object({{"default", "m-new"}, {"provider", "b"}}),
         {"other: 1"}},
        {"a value inside the section aliased",
         "model:\n  base_url: &u http://old\n  provider: a\nmirror:\n  url: *u\n  keep: &k 5\nlast: *k\n",
         "model",
         Value::object({{"provider", "b"}}),
         {"last: *k", "keep: &k 5"}},
        {"an alias inside a list after the section",
         "model: &m {default: x}\nlist:\n- *m\n- plain\n",
         "model",
         Value::object({{"default", "y"}}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = ys::parse(c.text);
        ASSERT_TRUE(before) << before.error();
        auto out = ys::rewrite_section(c.text, c.key, c.value);
        ASSERT_TRUE(out) << out.error();
        auto after = ys::parse(*out);
        ASSERT_TRUE(after) << after.error() << "\n" << *out;
        for (const auto& [k, v] : before->as_object()) {
            const Value* now = after->find(k);
            ASSERT_TRUE(now) << k << "\n" << *out;
            EXPECT_TRUE(brindle::json::same_data(*now, k == c.key ? c.value : v, true)) << k << "\n" << *out;
        }
        for (const auto& line : c.kept_lines) EXPECT_NE(out->find(line), std::string::npos) << line << "\n" << *out;
    }
}

// The read-back before a rewrite compares every entry's value, not only that
// it is there: text that only looks like a key inside another entry's quoted
// value must never be taken for the section.
TEST(YamlSection, ARewriteThatWouldChangeAnotherEntrysValueIsRefused) {
    const std::string text = "a: \"x\nb: 2\nc: 3\"\nb: 7\n";
    auto before = ys::parse(text);
    if (!before) GTEST_SKIP() << "the reader takes no such text: " << before.error();
    auto out = ys::rewrite_section(text, "b", Value(5));
    if (!out) return; // refused: nothing written
    auto after = ys::parse(*out);
    ASSERT_TRUE(after) << *out;
    EXPECT_TRUE(brindle::json::same_data(*after->find("a"), *before->find("a"), true)) << *out;
    EXPECT_TRUE(brindle::json::same_data(*after->find("b"), Value(5), true)) << *out;
}

// An entry's forms, carried away from its file and followed again for a new
// entry made of its values (a copy, or the same entry written back after it
// left the file), make PyYAML — Hermes's own reader — read the new entry as it
// read the old one: plain scalars YAML 1.1 reads otherwise than the core
// schema, dates, tags on scalars and collections, keys, nested values, an
// alias of an anchor outside the entry and a merge key.
TEST(YamlSection, AnEntrysCarriedFormsWriteItsValuesAgainAsPyyamlReadThem) {
    const char* forms[] = {"017",
                           "1_000",
                           "12:30",
                           "1e3",
                           "on",
                           "No",
                           "0o17",
                           "0x1F",
                           "+12",
                           "0b101",
                           "~",
                           "2024-01-01",
                           "2024-01-01 10:00:00",
                           "!!set {a, b}",
                           "!!omap [{x: 1}, {y: 2}]",
                           "!!pairs [{p: 1}, {p: 2}]",
                           "!!str 017",
                           "!!int \"12\"",
                           "!!float 1",
                           "!!binary aGk=",
                           "{on: off, n: [017, 1_000]}"};
    testing_support::TempDir dir;
    // A set's members print in the order of their hashes: the same in every reader run.
    testing_support::ScopedEnv env;
    env.set("PYTHONHASHSEED", "0");
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        const std::string f(form);
        const std::string text = "top: &t " + f + "\nbase: &b {flag: on, when: 2024-01-01}\ncustom_providers:\n" +
                                 "- name: a\n  k: " + f + "\n  again: *t\n  deep: {inner: " + f + "}\n  seq: [" + f +
                                 "]\n  <<: *b\n";
        auto doc = ys::parse(text);
        ASSERT_TRUE(doc) << doc.error();
        auto carried = ys::item_forms(text, "custom_providers");
        ASSERT_EQ(carried.size(), 1u);
        ASSERT_TRUE(carried[0]);
        // The form is a text of its own: no anchor, alias or merge key of the file.
        EXPECT_EQ(carried[0]->find_first_of("&*"), std::string::npos) << *carried[0];
        EXPECT_EQ(carried[0]->find("<<"), std::string::npos) << *carried[0];

        // The same file without the entry, then given a copy named `b` and the
        // entry itself back at its place: both from the values alone.
        auto list = doc->find("custom_providers")->as_array();
        Value entry = list[0];
        Value copy = entry;
        copy.as_object().insert_or_assign("name", Value("b"));
        const std::string emptied = "top: &t " + f + "\nbase: &b {flag: on, when: 2024-01-01}\ncustom_providers: []\n";
        auto written = ys::rewrite_section(emptied, "custom_providers", Value::array({copy, entry}),
                                           {{0, *carried[0]}, {1, *carried[0]}});
        ASSERT_TRUE(written) << written.error();
        testing_support::write_file(dir / "before.yaml", text);
        testing_support::write_file(dir / "after.yaml", *written);
        auto read = [](int i) {
            return "{k: v for k, v in d['custom_providers'][" + std::to_string(i) + "].items() if k != 'name'}";
        };
        const std::string before = test_common::pyyaml_read(dir / "before.yaml", read(0));
        ASSERT_EQ(before.find("refused"), std::string::npos) << before;
        EXPECT_EQ(test_common::pyyaml_read(dir / "after.yaml", read(0)), before) << *written;
        EXPECT_EQ(test_common::pyyaml_read(dir / "after.yaml", read(1)), before) << *written;

        // A value the copy changed is written afresh, as every reader takes it.
        copy.as_object().insert_or_assign("k", Value("yes"));
        written = ys::rewrite_section(emptied, "custom_providers", Value::array({copy}), {{0, *carried[0]}});
        ASSERT_TRUE(written) << written.error();
        testing_support::write_file(dir / "changed.yaml", *written);
        EXPECT_EQ(test_common::pyyaml_read(dir / "changed.yaml", "d['custom_providers'][0]['k']"), "'yes'\n")
            << *written;
    }
}

// An entry whose every value a fresh write writes as the file did carries no
// form, so its record stays what it was; a text that does not read, or a key
// that is no list, has none either.
TEST(YamlSection, AnOrdinaryEntryCarriesNoForm) {
    const std::string text = "custom_providers:\n"
                             "- name: a\n  base_url: http://a/v1\n  count: 12\n  f: 1.5\n  q: 'x'\n  m: [m1, m2]\n"
                             "  i: .inf\n"
                             "- name: b\n  stream: on\n";
    auto carried = ys::item_forms(text, "custom_providers");
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_FALSE(carried[0]) << *carried[0];
    ASSERT_TRUE(carried[1]);
    EXPECT_EQ(*carried[1], "item:\n  name: b\n  stream: on\n");
    EXPECT_TRUE(ys::item_forms("custom_providers: [a\n", "custom_providers").empty());
    EXPECT_TRUE(ys::item_forms("custom_providers: {a: 1}\n", "custom_providers").empty());
}
