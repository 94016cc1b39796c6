// The value a provider's settings give for its tool's live files: what a plain
// switch writes and what a takeover backup keeps for the release.
#include <gtest/gtest.h>

#include "console/tests/common/no_proxy.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/live.h"

namespace sp = brindle::services::provider;
using brindle::core::AppType;
using testing_support::write_file;

namespace {

brindle::core::Provider provider_with(const char* settings) {
    brindle::core::Provider p;
    p.id = "p";
    p.name = "p";
    p.settings_config = *brindle::json::parse(settings);
    return p;
}

std::string live_value(AppType app, const char* settings, std::optional<std::string> snippet = std::nullopt,
                       bool common_enabled = false) {
    auto p = provider_with(settings);
    if (common_enabled) {
        p.meta.emplace();
        p.meta->common_config_enabled = true;
    }
    auto v = sp::build_live_snapshot(app, p, snippet, true);
    return v ? brindle::json::to_string(*v) : "error: " + v.error().to_string();
}

class LiveValue : public NoProxyHome {};

} // namespace

// The small-fast model key stored by older versions goes out as the three
// default-model keys, in the value a switch writes and a takeover backs up.
TEST_F(LiveValue, ClaudeModelVariablesAreNormalised) {
    EXPECT_EQ(live_value(AppType::Claude, R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_SMALL_FAST_MODEL":"s"}})"),
              R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_DEFAULT_OPUS_MODEL":"m",)"
              R"("ANTHROPIC_DEFAULT_HAIKU_MODEL":"s","ANTHROPIC_DEFAULT_SONNET_MODEL":"m"}})");
    // The common snippet is applied first, and its model keys are normalised too.
    EXPECT_EQ(live_value(AppType::Claude, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"}})",
                         R"({"env":{"ANTHROPIC_SMALL_FAST_MODEL":"s"}})", true),
              R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k","ANTHROPIC_DEFAULT_OPUS_MODEL":"s",)"
              R"("ANTHROPIC_DEFAULT_HAIKU_MODEL":"s","ANTHROPIC_DEFAULT_SONNET_MODEL":"s"}})");
    // Settings without model keys come out as they are.
    EXPECT_EQ(live_value(AppType::Claude, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"},"x":1})"),
              R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"},"x":1})");
}

TEST_F(LiveValue, CodexAndUnsupportedApps) {
    struct Case {
        const char* settings;
        const char* want;
    } cases[] = {
        {R"({"config":"model = \"m\"\n"})", R"({"config":"model = \"m\"\n"})"},
        {R"({"config":42})", R"({"config":""})"},
        {R"({"config":"x","auth":null})", "error"},
        {R"({"config":"  ","auth":[1]})", R"({"auth":[1],"config":"  "})"},
        {R"([1])", "error: 配置错误: Codex 配置必须是 JSON 对象"},
    };
    for (const auto& c : cases) {
        const std::string got = live_value(AppType::Codex, c.settings);
        if (std::string(c.want) == "error") EXPECT_EQ(got.rfind("error:", 0), 0u) << c.settings << " -> " << got;
        else EXPECT_EQ(got, c.want) << c.settings;
    }
    EXPECT_NE(live_value(AppType::OpenCode, "{}").find("OpenCode 不支持代理接管备份"), std::string::npos);
    EXPECT_NE(live_value(AppType::Hermes, "{}").find("Hermes 不支持代理接管备份"), std::string::npos);
    EXPECT_NE(live_value(AppType::OpenClaw, "{}").find("OpenClaw 不支持代理接管备份"), std::string::npos);
}

TEST_F(LiveValue, GeminiConfigAgainstTheLiveSettingsFile) {
    EXPECT_EQ(live_value(AppType::Gemini, R"({"env":{"K":"v"},"config":{}})"), R"({"env":{"K":"v"},"config":{}})");
    EXPECT_EQ(live_value(AppType::Gemini, "[]"), R"({"env":{},"config":{}})");
    EXPECT_NE(live_value(AppType::Gemini, R"({"config":"x"})").find("Gemini"), std::string::npos);
    write_file(home() / ".gemini" / "settings.json", "[1, 2]");
    EXPECT_EQ(live_value(AppType::Gemini, R"({"config":{}})"), R"({"env":{},"config":[1,2]})");
    EXPECT_EQ(live_value(AppType::Gemini, R"({"config":{"a":1}})"), R"({"env":{},"config":{"a":1}})");
    write_file(home() / ".gemini" / "settings.json", R"({"b":2,"a":0})");
    EXPECT_EQ(live_value(AppType::Gemini, R"({"env":5,"config":{"a":1,"c":3}})"),
              R"({"env":5,"config":{"b":2,"a":1,"c":3}})");
}
