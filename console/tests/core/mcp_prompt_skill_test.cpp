/*
 * Checks how the MCP, prompt and skill records treat absent, null, empty and unknown members, in
 * both object and array form. Each case goes through outcome<T>, which gives the record written
 * back as compact JSON when the text reads, and the error text when it does not, so one string
 * comparison covers both results. The rules differ from field to field, and a change to a default
 * or an omit rule shows up as a changed string.
 */
#include <gtest/gtest.h>

#include "console/tests/core/record_outcome.h"
#include "core/records.h"

namespace brindle::core {
namespace {

// `server` takes any JSON value, so null counts as present and the next complaint is about `apps`.
// An empty tags list is left out on writing, and a null one is refused, although a null
// description is accepted and dropped. App flags are written in full even when false, and the
// openclaw flag is discarded because McpApps has no such member.
TEST(McpRecords, ServerAndRootFollowTheirOmitRules) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"{}", "missing field `id` at line 1 column 2"},
        {R"({"id":"a","name":"A"})", "missing field `server` at line 1 column 21"},
        {R"({"id":"a","name":"A","server":null})", "missing field `apps` at line 1 column 35"},
        {R"({"id":"a","name":"A","server":null,"apps":{"openclaw":true},"tags":[],"enabled":true})",
         R"({"id":"a","name":"A","server":null,"apps":{"claude":false,"codex":false,"gemini":false,"opencode":false,"hermes":false}})"},
        {R"({"id":"a","name":"A","server":"x","apps":{},"tags":null})",
         "invalid type: null, expected a sequence at line 1 column 55"},
        {R"({"id":"a","name":"A","server":"x","apps":{},"description":null,"docs":"d"})",
         R"({"id":"a","name":"A","server":"x","apps":{"claude":false,"codex":false,"gemini":false,"opencode":false,"hermes":false},"docs":"d"})"},
        {R"(["a","A",{"type":"stdio"},null])", "invalid type: null, expected struct McpApps at line 1 column 30"},
        {R"(["a","A","s",[true],null,null,null])",
         R"({"id":"a","name":"A","server":"s","apps":{"claude":true,"codex":false,"gemini":false,"opencode":false,"hermes":false}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<McpServer>(c.text), c.result) << c.text;
    EXPECT_EQ(outcome<McpRoot>("{}"), "{}");
    // An empty unified map is written because its presence carries meaning, while an empty per-app
    // section is dropped. A null `servers` counts as absent, so only the codex section with
    // content remains in the next case.
    EXPECT_EQ(outcome<McpRoot>(R"({"servers":{},"claude":{"servers":{}}})"), R"({"servers":{}})");
    EXPECT_EQ(outcome<McpRoot>(R"({"servers":null,"codex":{"servers":{"x":{"command":"c"}}}})"),
              R"({"codex":{"servers":{"x":{"command":"c"}}}})");
    EXPECT_EQ(outcome<McpRoot>("[]"), "invalid length 0, expected struct McpRoot with 7 elements at line 1 column 2");
    // Names without a flag here, known app or not, are ignored without an error. For the same
    // reason only_app(OpenClaw) yields a set in which OpenClaw is not enabled.
    McpApps apps = apps_from_names({"claude", "openclaw", "nope", "hermes"});
    EXPECT_EQ(enabled_apps(apps), (std::vector<AppType>{AppType::Claude, AppType::Hermes}));
    EXPECT_FALSE(is_enabled(only_app(AppType::OpenClaw), AppType::OpenClaw));
}

// `enabled` may be missing, which gives false, but may not be null. Absent and null are not
// interchangeable for fields with a default.
TEST(PromptAndSkillRecords, PresencesAndArrayForms) {
    EXPECT_EQ(outcome<Prompt>(R"({"id":"p","name":"n","content":"c","tags":["x"]})"),
              R"({"id":"p","name":"n","content":"c","enabled":false})");
    EXPECT_EQ(outcome<Prompt>(R"({"id":"p"})"), "missing field `name` at line 1 column 10");
    EXPECT_EQ(outcome<Prompt>(R"({"id":"p","name":"n","content":"c","enabled":null})"),
              "invalid type: null, expected a boolean at line 1 column 49");
    // Four elements are given, yet the length reported is 5. The fifth has a default and is passed
    // over, and the number is the index of the first missing element that has none.
    EXPECT_EQ(outcome<Prompt>(R"(["p","n","c",null])"),
              "invalid length 5, expected struct Prompt with 7 elements at line 1 column 18");
    EXPECT_EQ(outcome<PromptRoot>("[]"), outcome<PromptRoot>("{}"));
    EXPECT_EQ(outcome<InstalledSkill>(R"({"id":"s","directory":"d"})"), "missing field `name` at line 1 column 26");
    EXPECT_EQ(outcome<InstalledSkill>(R"({"id":"s","name":"n","directory":"d","apps":{},"installedAt":1.5})"),
              "invalid type: floating point `1.5`, expected i64 at line 1 column 64");
    EXPECT_EQ(outcome<SkillApps>(R"({"claude":true,"openclaw":true})"),
              R"({"claude":true,"codex":false,"gemini":false,"opencode":false,"hermes":false})");
    EXPECT_EQ(outcome<SkillRepo>(R"({"owner":"o","name":"n","enabled":true})"),
              "missing field `branch` at line 1 column 39");
    // Prompt and skill records store times differently: installedAt in InstalledSkill is an
    // integer, while SkillState wants a date string and refuses one.
    EXPECT_EQ(outcome<SkillState>(R"({"installed":true,"installedAt":5})"),
              "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 33");
    EXPECT_EQ(outcome<AgentsLockSkill>("[null,null,null,null,null]"),
              "invalid length 5, expected struct AgentsLockSkill with 6 elements at line 1 column 26");
    EXPECT_EQ(outcome<CommonConfigSnippets>(R"({"codex":"x","claude":null})"), R"({"codex":"x"})");
}

} // namespace
} // namespace brindle::core
