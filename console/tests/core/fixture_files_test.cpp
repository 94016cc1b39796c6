// The fixture files read and write back byte for byte in the indented form.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/multi_app_config.h"
#include "core/hermes.h"
#include "core/openclaw.h"
#include "core/opencode.h"
#include "json/reader.h"
#include "json/writer.h"

namespace brindle::core {
namespace {

// Reads in binary mode so that line ends reach the byte-for-byte comparisons unchanged. A file
// that cannot be opened gives an empty string and no error here; the JSON read in the calling test
// then fails.
std::string fixture(const char* name) {
    std::ifstream in(std::string(CORE_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The round trip proves that nothing is lost or reordered, and the checks after it prove that
// values landed in the right fields, which equal text alone would not show.
TEST(FixtureFiles, LegacyConfigRoundTripsByteForByte) {
    std::string text = fixture("config.json");
    auto config = json::from_text<MultiAppConfig>(text);
    ASSERT_TRUE(config) << config.error().to_string();
    // The writer ends without a line break and the fixture has one, hence the added newline.
    EXPECT_EQ(json::to_pretty_text(*config) + "\n", text);

    // find_manager returns a pointer that is null for an app without a section, so it is asserted
    // before the dereference below.
    ASSERT_NE(config->find_manager(AppType::Claude), nullptr);
    const ProviderManager& claude = *config->find_manager(AppType::Claude);
    ASSERT_EQ(claude.providers.size(), 2u);
    EXPECT_EQ(claude.providers.begin()->first, "zeta-relay"); // file order, not id order
    const Provider& relay = claude.providers.begin()->second;
    EXPECT_EQ(relay.meta->usage_script->timeout, 10u);
    EXPECT_EQ(relay.meta->custom_endpoints.find("https://relay2.example.com")->last_used, 1735690000);
    EXPECT_EQ(*config->common_config_snippets.codex, "disable_response_storage = true\n");
    // Compared as parsed times and not as text, with the fraction .12 included, so a reader that
    // dropped fractions of a second on both sides would be caught only by the round trip above.
    EXPECT_EQ(config->skills.skills.find("pdf")->installed_at,
              *json::from_text<json::DateTime>("\"2025-01-02T03:04:05.12Z\""));
    EXPECT_EQ(config->mcp.gemini.servers.size(), 1u);
}

// An empty object is a valid old config: the version becomes 2, four skill repos are filled in,
// and the written text contains sections the input never had.
TEST(FixtureFiles, EmptyLegacyConfigGetsDefaultSections) {
    auto config = json::from_text<MultiAppConfig>("{}");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->version, 2u);
    EXPECT_EQ(config->skills.repos.size(), 4u);
    // With `mcp` absent the section's default holds an empty unified map. That differs from an
    // `mcp` given as {}, checked at the end of this test.
    EXPECT_TRUE(config->mcp.servers.has_value());
    std::string written = json::to_text(*config);
    // rfind with position 0 can match only at the start, so this is a prefix test that fixes the
    // order of the leading keys. The later find includes the closing brace after the empty
    // snippets, so no key may follow them in that object.
    EXPECT_EQ(written.rfind(R"({"version":2,"mcp":{"servers":{}},"prompts":{"claude":{"prompts":{}})", 0), 0u)
        << written;
    EXPECT_NE(written.find(R"("common_config_snippets":{}})"), std::string::npos) << written;
    // `mcp` given as {} has no unified map and writes none back.
    auto explicit_mcp = json::from_text<MultiAppConfig>(R"({"mcp":{}})");
    ASSERT_TRUE(explicit_mcp);
    EXPECT_FALSE(explicit_mcp->mcp.servers.has_value());
}

// At the top level an unknown key is taken for an app and its value read as a ProviderManager, so
// a stray "$schema" fails the whole file and is not skipped as unknown keys are in AppSettings.
TEST(FixtureFiles, LegacyConfigRefusesStrayTopLevelKeys) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"$schema":"x"})", "invalid type: string \"x\", expected struct ProviderManager at line 1 column 15"},
        {R"({"claude":{}})", "missing field `providers` at line 1 column 13"},
        {R"({"claude":{"providers":{}}})", "missing field `current` at line 1 column 27"},
        {R"({"claude":{"providers":{"a":{"id":"a","name":"A","settingsConfig":{},"inFailoverQueue":null}},"current":""}})",
         "invalid type: unit value, expected a boolean at line 1 column 108"},
        {R"({"claude":[{},"",1]})", "invalid length 3, expected 2 elements in sequence at line 1 column 20"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"skills":{"skills":{}}})", "missing field `repos` at line 1 column 23"},
        {"[]", "invalid type: sequence, expected struct MultiAppConfig at line 1 column 0"},
    };
    // The column tells the two paths apart. An error in an app section is reported at the end of
    // the document, as in {"claude":{}}, 13 characters long and refused at column 13. An error in
    // a listed field is reported where it occurs: -1 for version ends at column 13 of 14. A null
    // inside an app section is also called "unit value" there.
    for (const auto& c : cases) {
        auto r = json::from_text<MultiAppConfig>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}

// Times are normalised to UTC when read: 13:06:07 at +08:00 is written back as 05:06:07Z, so the
// original offset is not kept.
TEST(FixtureFiles, SkillsFileReadsAsStoreAndKeepsUtcTimes) {
    std::string text = fixture("skills.json");
    auto store = json::from_text<SkillStore>(text);
    ASSERT_TRUE(store) << store.error().to_string();
    EXPECT_EQ(json::to_pretty_text(*store) + "\n", text);
    auto shifted = json::from_text<SkillState>(R"({"installed":true,"installedAt":"2025-03-04T13:06:07+08:00"})");
    ASSERT_TRUE(shifted);
    EXPECT_EQ(json::to_text(*shifted), R"({"installed":true,"installedAt":"2025-03-04T05:06:07Z"})");
    // The store insists on `skills`, while the index below accepts even an empty array and falls
    // back to version 1. The lock file has one element with no default, so its empty array is
    // refused.
    auto empty = json::from_text<SkillStore>("{}");
    EXPECT_EQ(empty.error().to_string(), "missing field `skills` at line 1 column 2");
    auto index = json::from_text<SkillsIndex>("[]");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->version, 1u);
    EXPECT_EQ(json::from_text<SkillsIndex>(R"({"syncMethod":"link"})").error().message,
              "unknown variant `link`, expected one of `auto`, `symlink`, `copy`");
    EXPECT_EQ(json::from_text<AgentsLockFile>("[]").error().message,
              "invalid length 0, expected struct AgentsLockFile with 1 element");
}

// Only one provider entry passes through the typed record; the rest of the document stays a plain
// value. Comparing the whole document then shows that the entry came back with its unknown keys in
// place.
TEST(FixtureFiles, OpenCodeEntryKeepsUnknownKeysInReadOrder) {
    std::string text = fixture("opencode.json");
    auto doc = json::parse(text);
    ASSERT_TRUE(doc);
    // A reference into doc: assigning to it further down replaces the entry inside the document,
    // which is what the final comparison relies on.
    json::Value& entry = (*doc)["provider"]["relay"];
    auto provider = json::from_value<OpenCodeProviderConfig>(entry);
    ASSERT_TRUE(provider) << provider.error().to_string();
    EXPECT_EQ(provider->models.find("gpt-5")->limit->extra.size(), 1u);
    entry = json::to_value(*provider);
    EXPECT_EQ(json::to_pretty_string(*doc) + "\n", text);
    auto minimal = json::from_text<OpenCodeProviderConfig>(R"({"npm":"x"})");
    ASSERT_TRUE(minimal);
    // options and models are written even when empty, so a minimal entry grows by two keys on its
    // first save. npm has no default and must be given.
    EXPECT_EQ(json::to_text(*minimal), R"({"npm":"x","options":{},"models":{}})");
    EXPECT_EQ(json::from_text<OpenCodeProviderConfig>("{}").error().message, "missing field `npm`");
    EXPECT_EQ(json::from_text<OpenCodeModelLimit>("[1,2]")->output, 2u);
}

// These errors are compared by message alone, which leaves out the line and column that
// to_string() would add.
TEST(FixtureFiles, OpenClawSectionKeepsUnknownKeys) {
    std::string text = fixture("openclaw_section.json");
    auto section = json::from_text<OpenClawProviderConfig>(text);
    ASSERT_TRUE(section) << section.error().to_string();
    EXPECT_EQ(json::to_pretty_text(*section) + "\n", text);
    auto defaults = json::from_text<OpenClawAgentsDefaults>(R"({"model":"x"})");
    EXPECT_EQ(defaults.error().message, "invalid type: string \"x\", expected struct OpenClawDefaultModel");
    EXPECT_EQ(json::from_text<OpenClawAgentsDefaults>(R"({"model":{}})").error().message, "missing field `primary`");
    // Only the snake_case key is removed, and contextWindow keeps its value. An element that is
    // not an object, such as "x", passes through unchanged and stays in the list.
    auto models = json::parse(R"([{"id":"m","context_window":8192,"contextWindow":8192},"x"])");
    EXPECT_EQ(json::to_string(strip_context_window(*models)), R"([{"id":"m","contextWindow":8192},"x"])");
}

// A round trip is exact only when the file already has the record's order. With provider read
// before default, the writer still puts default first.
TEST(FixtureFiles, HermesModelSectionKeepsUnknownKeys) {
    std::string text = fixture("hermes_model.json");
    auto model = json::from_text<HermesModelConfig>(text);
    ASSERT_TRUE(model) << model.error().to_string();
    EXPECT_EQ(json::to_pretty_text(*model) + "\n", text);
    auto reordered = json::from_text<HermesModelConfig>(R"({"provider":"p","default":"d","api_key":"k"})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(json::to_text(*reordered), R"({"default":"d","provider":"p","api_key":"k"})");
}

} // namespace
} // namespace brindle::core
