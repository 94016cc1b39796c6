#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(AuthCommands, BlankAccountIdsAreRefusedBeforeTheMissingServiceIsNamed) {
  Sandbox box;
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"auth", "remove", "  "}, "Error: 无效输入: account id cannot be empty\n"},
      {{"auth", "default", ""}, "Error: 无效输入: account id cannot be empty\n"},
  };
  for (const auto& c : cases) {
    auto r = box.run(c.args);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.err, c.err);
  }
  for (auto op : {"status", "list", "login", "logout"}) {
    auto r = box.run({"auth", op});
    EXPECT_EQ(r.status.code, 1) << op;
    EXPECT_NE(r.err.find("the ChatGPT sign-in service"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
