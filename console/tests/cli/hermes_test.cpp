#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(HermesMemory, SetFromStandardInputShowAndClearOnlyWithYes) {
    Sandbox box;
    auto set = box.run({"hermes", "memory", "set", "user"}, "likes tea\n");
    ASSERT_EQ(set.status.code, 0) << set.err;
    EXPECT_EQ(set.out, "✓ Wrote 10 bytes to Hermes user memory\n");
    EXPECT_EQ(box.run({"hermes", "memory", "show", "user"}).out, "likes tea\n");
    // The default kind is the agent memory, which is still empty.
    EXPECT_EQ(box.run({"hermes", "memory", "show"}).out, "");

    auto refused = box.run({"hermes", "memory", "clear", "user"});
    EXPECT_EQ(refused.status.code, 0);
    EXPECT_EQ(refused.out, "Refusing to clear Hermes user memory without --yes\n");
    EXPECT_EQ(box.run({"hermes", "memory", "show", "user"}).out, "likes tea\n");
    EXPECT_EQ(box.run({"hermes", "memory", "clear", "user", "--yes"}).out, "✓ Cleared Hermes user memory\n");
    EXPECT_EQ(box.run({"hermes", "memory", "show", "user"}).out, "");
}

}  // namespace
