// The two keys a form-made Codex provider writes beside its own
// (`model_reasoning_effort`, `disable_response_storage`) leave with it, also
// when the user's own config.toml names its model provider or holds its own
// `[model_providers.*]` table.
#include <gtest/gtest.h>

#include "codex_config/codex_config.h"
#include "json/writer.h"
#include "services/provider/switch.h"
#include "console/tests/services_provider/provider_state.h"

namespace {

using brindle::core::AppType;
namespace sp = brindle::services::provider;
using testing_support::read_file;
using testing_support::write_file;

// Adds nothing to NoProxyHome; TEST_F takes the suite name from the fixture class, so deriving
// gives these cases a suite of their own.
class TemplateKeys : public NoProxyHome {};

// Each round switches from `default` to `cx-two` and back, reading config.toml after both
// switches. The first read proves that the key arrived; without it, its absence in the second read
// could also mean that it was never written.
TEST_F(TemplateKeys, LeaveWithTheProviderThatBroughtThem) {
    const std::string own_files[] = {
        "model = \"gpt-5\"\nmodel_provider = \"openai\"\n",
        "model = \"gpt-5\"\nmodel_provider = \"mine\"\n\n[model_providers.mine]\nname = \"mine\"\n"
        "base_url = \"https://mine/v1\"\n",
        "# note\nmodel = \"gpt-5\"\n\n[model_providers.extra]\nname = \"extra\"\nbase_url = \"https://x/v1\"\n",
    };
    for (const auto& own : own_files) {
        SCOPED_TRACE(own);
        // The live files go in before the first switch and hold the same config text as the stored
        // `default` provider, because both switches run under LiveConflictPolicy::fail().
        write_file(home() / ".codex" / "config.toml", own);
        write_file(home() / ".codex" / "auth.json", "{}");
        brindle::core::Provider mine = make_provider("default", "{}");
        mine.settings_config = brindle::json::Value::object(
            {{"auth", brindle::json::Value(brindle::json::Object{})}, {"config", brindle::json::Value(own)}});
        brindle::core::Provider form = make_provider("cx-two", "{}");
        form.settings_config = brindle::json::Value::object(
            {{"auth", brindle::json::Value::object({{"OPENAI_API_KEY", "sk-cx-two-123456"}})},
             {"config", brindle::json::Value(brindle::codex_config::build_provider_config_text(
                            "custom", "m-two", "https://two/v1", "responses"))}});
        auto state = state_in(home(), AppType::Codex, {mine, form}, "default");
        auto there = sp::switch_provider(*state, AppType::Codex, "cx-two", sp::LiveConflictPolicy::fail());
        // ASSERT leaves the whole test, not just this round, so a failed switch also ends the run
        // for the remaining files.
        ASSERT_TRUE(there) << there.error().to_string();
        const std::string with = read_file(home() / ".codex" / "config.toml");
        EXPECT_NE(with.find("model_reasoning_effort"), std::string::npos) << with;
        auto back = sp::switch_provider(*state, AppType::Codex, "default", sp::LiveConflictPolicy::fail());
        ASSERT_TRUE(back) << back.error().to_string();
        const std::string now = read_file(home() / ".codex" / "config.toml");
        EXPECT_EQ(now.find("model_reasoning_effort"), std::string::npos) << now;
        EXPECT_EQ(now.find("disable_response_storage"), std::string::npos) << now;
        // Finding the user's model line rules out two false passes: a file left empty and one
        // still carrying `m-two`.
        EXPECT_NE(now.find("model = \"gpt-5\""), std::string::npos) << now;
    }
}

} // namespace
