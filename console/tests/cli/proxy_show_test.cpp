#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(ProxyShow, MatchesTheGoldenPagesInEnglishAndChinese) {
    for (std::string lang : {"en", "zh"}) {
        Sandbox box;
        ASSERT_EQ(box.run({"settings", "language", lang}).status.code, 0);
        auto r = box.run({"proxy", "show"});
        ASSERT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(r.out, testing_support::read_file(std::string(CLI_GOLDEN_DIR) + "/proxy_show." + lang + ".txt"))
            << lang;
        // `proxy config` without options shows the same page.
        EXPECT_EQ(box.run({"proxy", "config"}).out, r.out);
    }
}

}  // namespace
