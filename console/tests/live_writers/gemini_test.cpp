#include <sys/stat.h>

#include "console/tests/common/live_home.h"
#include "gemini_config/gemini_config.h"
#include "json/reader.h"

namespace gc = brindle::gemini_config;
using testing_support::read_file;
using testing_support::write_file;

TEST(GeminiEnv, LinesAreReadByTheEnvRules) {
    auto env = gc::parse_env_text(
        "  GEMINI_MODEL = gemini-pro  \r\nA=b=c\r\n=x\nA-B=1\nexport X=1\nKEY=\nONLY\n# C=1\nQ=\"quoted\"\nA=later\n");
    gc::EnvMap expected{{"GEMINI_MODEL", "gemini-pro"}, {"A", "later"}, {"KEY", ""}, {"Q", "\"quoted\""}};
    EXPECT_EQ(env, expected);
}

TEST_F(LiveHome, EnvFileIsWrittenSortedWithoutFinalLineFeedAndPrivate) {
    ASSERT_TRUE(gc::write_gemini_env_atomic({{"B", "2"}, {"A", "1"}}));
    EXPECT_EQ(read_file(gc::get_gemini_env_path()), "A=1\nB=2");
    struct stat st {};
    ::stat(gc::get_gemini_env_path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*gc::read_gemini_env(), (gc::EnvMap{{"A", "1"}, {"B", "2"}}));
    ASSERT_TRUE(gc::write_gemini_env_atomic({}));
    EXPECT_EQ(read_file(gc::get_gemini_env_path()), "");
}

TEST(GeminiEnv, SettingsBridgeAndShapeCheck) {
    auto settings = *brindle::json::parse(R"({"env":{"A":"1","B":2,"C":null}})");
    EXPECT_EQ(gc::settings_json_to_env(settings), (gc::EnvMap{{"A", "1"}}));
    EXPECT_TRUE(gc::settings_json_to_env(*brindle::json::parse(R"({"env":"x"})")).empty());
    EXPECT_EQ(gc::validate_gemini_settings(*brindle::json::parse(R"({"env":null})")).error().key(),
              "gemini.validation.invalid_env");
    EXPECT_TRUE(gc::validate_gemini_settings(*brindle::json::parse(R"({"config":null})")));
    EXPECT_EQ(gc::validate_gemini_settings(*brindle::json::parse(R"({"config":[]})")).error().key(),
              "gemini.validation.invalid_config");
    EXPECT_TRUE(gc::validate_gemini_settings(*brindle::json::parse(R"("x")")));
}
