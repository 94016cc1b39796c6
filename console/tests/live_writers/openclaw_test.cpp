/*
 * Checks that changes to the OpenClaw JSON5 configuration are edits of its text: the changed
 * section is spelled anew, and comments, quoting and number spellings elsewhere stay as they were.
 * The tests write a file, change a section through the oc functions, then compare the exact text
 * or parse it back. A change returns an outcome whose backup_path is empty when nothing was
 * replaced, either because there was no file or because the value was already there. Broken files,
 * array roots and files changed in the middle of a write must be refused with their content
 * untouched. The last test works on text alone, without a file.
 */
#include <cmath>
#include <limits>

#include "console/tests/common/live_home.h"
#include "json/reader.h"
#include "json/writer.h"
#include "json5/document.h"
#include "openclaw_config/openclaw_config.h"

namespace oc = brindle::openclaw_config;
using brindle::json::Value;
using testing_support::read_file;
using testing_support::write_file;

TEST_F(LiveHome, OpenClawNewFileGetsTheDefaultDocumentAndTheSection) {
    brindle::core::OpenClawToolsConfig tools;
    tools.profile = "coding";
    auto out = oc::set_tools_config(tools);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_FALSE(out->backup_path);
    // The unquoted keys and single quotes come from the default document. The new section's key is
    // added in that style, while the members inside it are spelled as JSON.
    EXPECT_EQ(read_file(oc::get_config_path()), "{\n  models: {\n    mode: 'merge',\n    providers: {},\n  },\n  "
                                                "tools: {\n    \"profile\": \"coding\"\n  }\n}\n");
}

TEST_F(LiveHome, OpenClawSectionWriteKeepsCommentsAndQuotingElsewhere) {
    const std::string original =
        "// top\n{\n  /* m */ models: { mode: 'merge', providers: { a: { baseUrl: 'x' } } }, // after models\n"
        "  \"env\": { vars: {} },\n  tools: { profile: 'full' },\n}\n// end\n";
    write_file(oc::get_config_path(), original);
    auto out = oc::write_config_section("env", Value::object({{"vars", Value::object({{"A", "1/2"}})}}));
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_TRUE(out->backup_path);
    EXPECT_EQ(read_file(*out->backup_path), original);
    // Inside the replaced section `vars` keeps its unquoted key because it was there before, and
    // the new `A` gets JSON quotes. The comments before and after `models`, the old quoting of
    // "env" and the trailing commas are unchanged.
    EXPECT_EQ(
        read_file(oc::get_config_path()),
        "// top\n{\n  /* m */ models: { mode: 'merge', providers: { a: { baseUrl: 'x' } } }, // after models\n"
        "  \"env\": {\n    vars: {\n      \"A\": \"1/2\"\n    }\n  },\n  tools: { profile: 'full' },\n}\n// end\n");

    // The same value again changes nothing and makes no backup.
    auto again = oc::write_config_section("env", Value::object({{"vars", Value::object({{"A", "1/2"}})}}));
    ASSERT_TRUE(again);
    // The comparison is by value: the file now spells `vars` without quotes, which is still the
    // same as what is passed in.
    EXPECT_FALSE(again->backup_path);
    EXPECT_EQ(count_files(backups("openclaw")), 1u);
}

// Removal fills the gap with the last member instead of shifting the rest: a, b, c without a
// becomes c, b. Code that relies on the order of providers must allow for this.
TEST_F(LiveHome, OpenClawRemovingAProviderMovesTheLastIntoItsPlace) {
    write_file(oc::get_config_path(), "{\n  models: { mode: 'merge', providers: { a: {}, b: {}, c: {} } },\n}\n");
    ASSERT_TRUE(oc::remove_provider("a"));
    auto providers = oc::get_providers();
    ASSERT_TRUE(providers);
    ASSERT_EQ(providers->size(), 2u);
    EXPECT_EQ(providers->members()[0].first, "c");
    EXPECT_EQ(providers->members()[1].first, "b");
    // Removing an unknown name is a success that changes nothing, hence no backup.
    auto none = oc::remove_provider("zzz");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->backup_path);
}

TEST_F(LiveHome, OpenClawRefusesBrokenFilesAndArrayRoots) {
    write_file(oc::get_config_path(), "{ models: ");
    auto bad = oc::write_config_section("tools", Value::object({}));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_english_string().find("round-trip JSON5 document"), std::string::npos);
    EXPECT_EQ(read_file(oc::get_config_path()), "{ models: ");
    // The health scan succeeds on a file that does not parse: the broken file is its finding,
    // returned as a single warning, where the section write above returned an error.
    auto health = oc::scan_health();
    ASSERT_TRUE(health);
    ASSERT_EQ(health->size(), 1u);
    EXPECT_EQ((*health)[0].code, "config_parse_failed");

    // This text is valid JSON5, so it passes the parser and is refused for its root: a section
    // needs an object to be a member of.
    write_file(oc::get_config_path(), "[1]");
    auto arr = oc::write_config_section("tools", Value::object({}));
    ASSERT_FALSE(arr);
    EXPECT_NE(arr.error().to_english_string().find("OpenClaw config root must be a JSON5 object"), std::string::npos);
}

TEST_F(LiveHome, OpenClawEmptyRootGetsIndentedSection) {
    write_file(oc::get_config_path(), "{} // tail\n");
    ASSERT_TRUE(oc::write_config_section("tools", Value::object({})));
    // An empty root on one line is opened up to hold the indented section, and the comment behind
    // it stays behind the closing brace.
    EXPECT_EQ(read_file(oc::get_config_path()), "{\n  tools: {}\n} // tail\n");
}

TEST_F(LiveHome, OpenClawHealthWarningsAndDefaultsTimeoutRemoval) {
    // Three things to warn about and one that is fine. "Coding" is refused for its capital letter,
    // `timeout` counts by being present even though it is null, and `vars` is a string where an
    // object belongs; the empty `shellEnv` object draws no warning. The document is judged in
    // memory and is not the one on disk.
    auto doc = *brindle::json::parse(
        R"({"tools":{"profile":"Coding"},"agents":{"defaults":{"timeout":null}},"env":{"vars":"A=1","shellEnv":{}}})");
    auto w = oc::collect_health_warnings(doc);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].message, "tools.profile uses unsupported value 'Coding'.");
    EXPECT_EQ(w[1].code, "legacy_agents_timeout");
    EXPECT_EQ(w[2].code, "stringified_env_vars");

    brindle::core::OpenClawAgentsDefaults defaults;
    // A legacy timeout handed in by the caller is dropped on writing, and the other extra members
    // are kept.
    defaults.extra.insert_or_assign("timeout", Value(600));
    defaults.extra.insert_or_assign("workspace", Value("/w"));
    ASSERT_TRUE(oc::set_agents_defaults(defaults));
    auto read = oc::read_config_value();
    ASSERT_TRUE(read);
    EXPECT_EQ(brindle::json::to_string(*read->find("agents")), R"({"defaults":{"workspace":"/w"}})");
}

TEST_F(LiveHome, OpenClawChangedOnDiskIsRefused) {
    write_file(oc::get_config_path(), "{ tools: {} }");
    // The callback runs inside the write, after the file was read and before it is replaced, and
    // plays another program saving the file. The write must notice that the text is no longer the
    // one it read; otherwise `other: 1` would be lost.
    auto r = oc::write_config_section("tools", Value::object({{"profile", "full"}}),
                                      [&] { write_file(oc::get_config_path(), "{ tools: {}, other: 1 }"); });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_english_string().find("OpenClaw config changed on disk. Please reload and try again."),
              std::string::npos);
    EXPECT_EQ(read_file(oc::get_config_path()), "{ tools: {}, other: 1 }");
    // The refusal leaves no backup behind either.
    EXPECT_EQ(count_files(backups("openclaw")), 0u);
}

TEST_F(LiveHome, OpenClawSectionWritesNeverCutAComment) {
    struct Case {
        const char* original;
        const char* written;
    };
    // In each root a comment is the last thing before the closing brace. A new member must go
    // behind the end of a block comment, and on a line of its own after a `//` comment, which
    // would otherwise swallow it.
    const Case cases[] = {
        {"{\n  /* a\n  */}", "{\n  /* a\n  */\n  env: {\n    \"vars\": {\n      \"A\": \"new\"\n    }\n  }\n}"},
        {"{\n  // only a comment\n}\n",
         "{\n  // only a comment\nenv: {\n  \"vars\": {\n    \"A\": \"new\"\n  }\n}\n}\n"},
        {"{ /* x\n y */ }", "{ /* x\n y */ env: {\n  \"vars\": {\n    \"A\": \"new\"\n  }\n}}"},
    };
    for (const Case& c : cases) {
        write_file(oc::get_config_path(), c.original);
        auto out = oc::write_config_section("env", Value::object({{"vars", Value::object({{"A", "new"}})}}));
        ASSERT_TRUE(out) << c.original << ": " << out.error().to_string();
        std::string written = read_file(oc::get_config_path());
        EXPECT_EQ(written, c.written);
        auto env = oc::get_env_config();
        ASSERT_TRUE(env) << written;
        auto back = oc::read_config_value();
        ASSERT_TRUE(back) << written;
        // Parsing back shows that the section is live text: inside a comment it would look right
        // in the file and be missing here.
        EXPECT_EQ(brindle::json::to_string(*back->find("env")), R"({"vars":{"A":"new"}})");
    }
}

TEST_F(LiveHome, OpenClawEditOfARepeatedSectionChangesTheOneReadersSee) {
    // JSON5 readers let the last of two equal keys win, so the second `env` is the one to edit. A
    // change to the first would succeed and have no effect.
    write_file(oc::get_config_path(), "{ env: {vars:{A:\"old\"}}, env: {vars:{A:\"dup\"}} }");
    auto out = oc::write_config_section("env", Value::object({{"vars", Value::object({{"A", "new"}})}}));
    ASSERT_TRUE(out) << out.error().to_string();
    auto back = oc::read_config_value();
    ASSERT_TRUE(back);
    EXPECT_EQ(brindle::json::to_string(*back->find("env")), R"({"vars":{"A":"new"}})");
    // The first spelling is left as it was.
    EXPECT_EQ(read_file(oc::get_config_path()).rfind("{ env: {vars:{A:\"old\"}}, env: ", 0), 0u);
}

// A section write changes what it was given and nothing else: the numbers of
// the other entries that a JSON writer has no spelling for (Infinity, NaN,
// integers past 64 bits, hex) keep the text they were written with, and a
// non-finite number of the new value is spelled as JSON5 spells it.
TEST_F(LiveHome, OpenClawSectionWriteKeepsTheNumbersItDoesNotChange) {
    // These spellings do not survive a trip through a number and a JSON writer: 0x1F would come
    // back as 31, the long integer would lose digits, and 1e400 is beyond a double's range.
    const std::string other = "other: { baseUrl: 'x', models: [{ id: 'm', contextWindow: 0x1F, big: "
                              "12345678901234567890123, inf: Infinity, ninf: -Infinity, nan: NaN, huge: 1e400 }] }";
    write_file(oc::get_config_path(),
               "{\n  models: {\n    mode: 'merge',\n    providers: {\n      " + other + ",\n    },\n  },\n}\n");
    auto doc = oc::read_config_value();
    ASSERT_TRUE(doc);
    // A copy of the section is edited and handed back whole, as a caller would do. The writer has
    // to compare it with the file's own value to find that oc2 is the sole difference.
    Value models = *doc->find("models");
    models.as_object()["providers"].as_object().insert_or_assign(
        "oc2", Value::object({{"baseUrl", "y"}, {"limit", Value(std::numeric_limits<double>::infinity())}}));
    ASSERT_TRUE(oc::write_config_section("models", models));
    const std::string written = read_file(oc::get_config_path());
    EXPECT_NE(written.find(other), std::string::npos) << written;
    EXPECT_NE(written.find("\"limit\": Infinity"), std::string::npos) << written;

    // A change inside the entry re-spells only the member that changed.
    doc = oc::read_config_value();
    ASSERT_TRUE(doc);
    models = *doc->find("models");
    // A reference into `models`, so the change below is made in the value that is then written.
    Value& entry = models.as_object()["providers"].as_object()["other"];
    entry.as_object().insert_or_assign("baseUrl", "z");
    ASSERT_TRUE(oc::write_config_section("models", models));
    const std::string again = read_file(oc::get_config_path());
    // The entry itself is laid out over several lines because one member changed, and that member
    // takes JSON quotes. The nested `models` list did not change and is copied as text.
    EXPECT_NE(again.find("other: {\n        baseUrl: \"z\",\n"), std::string::npos) << again;
    EXPECT_NE(again.find("[{ id: 'm', contextWindow: 0x1F, big: 12345678901234567890123, inf: Infinity, ninf: "
                         "-Infinity, nan: NaN, huge: 1e400 }]"),
              std::string::npos)
        << again;
}

// Zero and negative zero are two numbers to OpenClaw's reader (Object.is, 1/x):
// a zero that changed sign is written anew, never kept in its old spelling.
TEST(OpenClawSectionText, AZeroThatChangedSignIsWrittenWithItsNewSign) {
    // Against the new value below, a and b change sign, while c and d stay the same. Since 0.0 ==
    // -0.0 holds for doubles, a plain comparison would call a and b unchanged and keep their old
    // text.
    const std::string original = "{\n  models: { a: -0.0, b: 0.0, c: -0.0, d: 0.5 },\n}\n";
    auto v = brindle::json::parse("{\"a\":0.0,\"b\":-0.0,\"c\":-0.0,\"d\":0.5}");
    ASSERT_TRUE(v);
    auto text = oc::replace_section_text(original, "models", *v);
    ASSERT_TRUE(text) << text.error().to_string();
    auto back = brindle::json5::parse(*text);
    ASSERT_TRUE(back) << *text;
    const Value* m = back->find("models");
    ASSERT_TRUE(m && m->is_object()) << *text;
    for (const auto& [key, negative] : {std::pair{"a", false}, {"b", true}, {"c", true}}) {
        const Value* x = m->find(key);
        // The zero must come back as a floating-point value: an integer zero has no sign to check.
        ASSERT_TRUE(x && x->is_f64()) << key << "\n" << *text;
        // Holds for both signs; signbit on the next line is what tells them apart.
        EXPECT_EQ(x->as_f64(), 0.0) << key;
        EXPECT_EQ(std::signbit(x->as_f64()), negative) << key << "\n" << *text;
    }
    // What did not change keeps its spelling.
    EXPECT_NE(text->find("c: -0.0"), std::string::npos) << *text;
}
