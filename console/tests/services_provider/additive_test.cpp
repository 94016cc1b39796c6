#include <gtest/gtest.h>

#include "console/tests/live_writers/fixture.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/live.h"

namespace sp = brindle::services::provider;
using brindle::AppType;
using brindle::Provider;
using testing_support::read_file;
using testing_support::write_file;

namespace {
Provider make(const char* id, const char* settings) {
  Provider p;
  p.id = id;
  p.name = id;
  p.settings_config = *brindle::json::parse(settings);
  return p;
}
}  // namespace

class Additive : public LiveHome {};

TEST_F(Additive, OpenClawProviderGoesIntoModelsKeepingCommentsElsewhere) {
  write_file(home() / ".openclaw" / "openclaw.json",
             "// mine\n{\n  models: { mode: 'merge', providers: {} },\n  tools: { profile: 'full' }, // keep\n}\n");
  auto p = make("proxy", R"({"baseUrl":"https://x/v1","apiKey":"k","api":"openai-completions","models":[{"id":"m"}]})");
  ASSERT_TRUE(sp::write_provider_to_live(AppType::OpenClaw, p, sp::LiveConflictPolicy::fail()));
  EXPECT_EQ(read_file(home() / ".openclaw" / "openclaw.json"),
            "// mine\n{\n  models: {\n    \"mode\": \"merge\",\n    \"providers\": {\n      \"proxy\": {\n"
            "        \"baseUrl\": \"https://x/v1\",\n        \"apiKey\": \"k\",\n        \"api\": \"openai-completions\",\n"
            "        \"models\": [\n          {\n            \"id\": \"m\"\n          }\n        ]\n      }\n    }\n  },\n"
            "  tools: { profile: 'full' }, // keep\n}\n");
  auto legacy = sp::write_provider_to_live(AppType::OpenClaw, make("p", R"({"base_url":"u","models":[]})"),
                                           sp::LiveConflictPolicy::fail());
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().key(), "provider.openclaw.settings.invalid");
  EXPECT_TRUE(sp::write_provider_to_live(AppType::OpenClaw, make("p", R"({"apiKey":"only"})"), sp::LiveConflictPolicy::fail()));
}

TEST_F(Additive, OpenCodeProviderIsAddedOrMergedBesideOthers) {
  write_file(home() / ".config" / "opencode" / "opencode.json",
             R"({"theme":"x","provider":{"a":{"npm":"@ai-sdk/openai","name":"A","options":{"baseURL":"u"}}}})");
  ASSERT_TRUE(sp::write_provider_to_live(AppType::OpenCode, make("b", R"({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"v"}})"),
                                         sp::LiveConflictPolicy::fail()));
  auto doc = *brindle::json::parse(read_file(home() / ".config" / "opencode" / "opencode.json"));
  EXPECT_EQ(doc.find("theme")->as_string(), "x");
  ASSERT_EQ(doc.find("provider")->as_object().size(), 2u);
  EXPECT_EQ(doc.find("provider")->as_object().members()[1].first, "b");
  // Keys the provider owns but no longer names are taken out of the live entry.
  ASSERT_TRUE(sp::write_provider_to_live(AppType::OpenCode, make("a", R"({"npm":"@ai-sdk/openai","options":{"baseURL":"u"}})"),
                                         sp::LiveConflictPolicy::fail()));
  doc = *brindle::json::parse(read_file(home() / ".config" / "opencode" / "opencode.json"));
  EXPECT_EQ(doc.find("provider")->find("a")->find("name"), nullptr);
  EXPECT_EQ(doc.find("provider")->find("a")->find("options")->find("baseURL")->as_string(), "u");
}
