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
    gc::EnvMap expected{{"GEMINI_MODEL", "gemini-pro"}, {"A", "later"}, {"KEY", ""}, {"Q", "\"quoted\""}, {"X", "1"}};
    EXPECT_EQ(env, expected);
}

// A key written in the shell's `export` form is the same variable to a dotenv
// reader: it is read as that key and replaced (in its own line, its `export`
// kept) or removed by a switch, never left behind for the reader to take over
// the new value.
TEST_F(LiveHome, ExportedKeysAreOwnedInThatFormToo) {
    struct Case {
        const char* old_text;
        gc::EnvMap next;
        const char* written;
    };
    const Case cases[] = {
        {"export GEMINI_API_KEY=old\nexport GOOGLE_GEMINI_BASE_URL=https://a\n",
         {{"GEMINI_API_KEY", "new"}, {"GOOGLE_GEMINI_BASE_URL", "https://a"}},
         "export GEMINI_API_KEY=new\nexport GOOGLE_GEMINI_BASE_URL=https://a\n"},
        {"export\tGEMINI_API_KEY=old\nOTHER=1\n", {{"OTHER", "1"}}, "OTHER=1\n"},
        {"  export  GEMINI_API_KEY = same \n", {{"GEMINI_API_KEY", "same"}}, "  export  GEMINI_API_KEY = same \n"},
        // Not the `export` form: a variable named "export", and one named "exportX".
        {"export=1\nexportX=2\n", {{"export", "1"}}, "export=1\n"},
    };
    for (const auto& c : cases) {
        write_file(gc::get_gemini_env_path(), c.old_text);
        ASSERT_TRUE(gc::write_gemini_env_atomic(c.next)) << c.old_text;
        EXPECT_EQ(read_file(gc::get_gemini_env_path()), c.written) << c.old_text;
        EXPECT_EQ(*gc::read_gemini_env(), c.next) << c.old_text;
    }
    write_file(gc::get_gemini_env_path(), "export GEMINI_API_KEY=k1\nexport GEMINI_MODEL=m\n");
    EXPECT_EQ(*gc::read_gemini_env(), (gc::EnvMap{{"GEMINI_API_KEY", "k1"}, {"GEMINI_MODEL", "m"}}));
}

// A value quoted over two lines whose second line reads like a variable
// stays whole when another variable goes: that line is not written again
// after the file's end, where a dotenv reader took it for a variable.
TEST_F(LiveHome, ALineInsideAQuotedValueStaysInIt) {
    write_file(gc::get_gemini_env_path(), "GEMINI_API_KEY=old\nV0=\"x\nIN0=inner\"\n# a comment\n");
    gc::EnvMap next = *gc::read_gemini_env();
    next.erase("GEMINI_API_KEY");
    ASSERT_TRUE(gc::write_gemini_env_atomic(next));
    EXPECT_EQ(read_file(gc::get_gemini_env_path()), "V0=\"x\nIN0=inner\"\n# a comment\n");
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
