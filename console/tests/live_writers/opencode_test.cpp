#include "console/tests/common/live_home.h"
#include "json/reader.h"
#include "opencode_config/opencode_config.h"

namespace ocode = brindle::opencode_config;
using testing_support::read_file;
using testing_support::write_file;

// opencode.json holds an object. A document of another kind is never written
// over it (null from settings that did not read would leave OpenCode without
// its configuration), and a file whose root is no object is left byte for byte
// as the user wrote it, even by a removal that finds nothing to remove.
TEST_F(LiveHome, OpenCodeFileIsOnlyEverReplacedByAnObject) {
    const std::string mine = "{\n  \"theme\": \"x\",\n  \"provider\": {\"a\": {}}\n}\n";
    write_file(ocode::get_config_path(), mine);
    for (const char* text : {"null", "5", "[1]"}) {
        auto st = ocode::write_config(*brindle::json::parse(text));
        ASSERT_FALSE(st) << text;
        EXPECT_EQ(st.error().key(), "live.document.not_object") << text;
        EXPECT_EQ(read_file(ocode::get_config_path()), mine) << text;
    }
    for (const char* root : {"[1, 2]", "7", "null"}) {
        write_file(ocode::get_config_path(), root);
        auto st = ocode::remove_provider("a");
        ASSERT_FALSE(st) << root;
        EXPECT_EQ(st.error().key(), "live.document.not_object") << root;
        EXPECT_EQ(read_file(ocode::get_config_path()), root) << root;
    }
}

// A size written as "128k" in a live entry is read as its number, so the
// entry is imported whole and written back as a number OpenCode reads.
TEST_F(LiveHome, OpenCodeLimitWrittenAsASizeIsReadAsItsNumber) {
    write_file(brindle::opencode_config::get_config_path(),
               R"({"provider":{"p":{"models":{"m":{"limit":{"context":"128k","output":"8,192"}},)"
               R"("n":{"limit":{"context":"huge"}}}}}})");
    auto providers = brindle::opencode_config::get_providers();
    ASSERT_TRUE(providers);
    const auto& models = *providers->find("p")->find("models");
    EXPECT_EQ(models.find("m")->find("limit")->find("context")->as_u64(), 128000u);
    EXPECT_EQ(models.find("m")->find("limit")->find("output")->as_u64(), 8192u);
    // No size: kept as it stands, for the record's own check to name.
    EXPECT_EQ(*models.find("n")->find("limit")->find("context")->if_string(), "huge");
}
