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
