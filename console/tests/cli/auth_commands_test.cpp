#include <gtest/gtest.h>

#include <filesystem>

#include "run_brindle.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;
using testing_support::read_file;
using testing_support::write_file;

struct AuthBox : Sandbox {
    fs::path store() const { return config() / "codex_oauth_auth.json"; }
    // Three accounts, no stored default: the newest sign-in (b) is the default.
    void seed() const {
        write_file(store(), R"({"version":1,"accounts":{
      "a":{"account_id":"a","email":"a@example.com","refresh_token":"rt-secret-a","authenticated_at":100},
      "b":{"account_id":"b","refresh_token":"rt-secret-b","authenticated_at":200},
      "c":{"account_id":"c","email":"c@example.com","refresh_token":"rt-secret-c","authenticated_at":100}}})");
    }
};

TEST(AuthCommands, StatusAndListWithoutAccounts) {
    AuthBox box;
    EXPECT_EQ(box.run({"auth", "status"}).out,
              "Provider:      ChatGPT (Codex OAuth)\nAuthenticated: no\nDefault:       -\nAccounts:      0\n");
    EXPECT_EQ(box.run({"auth", "list", "--json"}).out, "[]\n");
    EXPECT_EQ(box.run({"auth", "list"}).out, "No ChatGPT accounts are signed in.\n");
    auto logout = box.run({"auth", "logout", "--yes"});
    EXPECT_EQ(logout.status.code, 0) << logout.err;
    EXPECT_EQ(logout.out, "ChatGPT Codex OAuth authentication data removed.\n");
}

TEST(AuthCommands, AccountsAreListedDefaultFirstWithoutTokens) {
    AuthBox box;
    box.seed();
    auto status = box.run({"auth", "status"});
    ASSERT_EQ(status.status.code, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with("Provider:      ChatGPT (Codex OAuth)\nAuthenticated: yes\nDefault:       b\n"
                                       "Accounts:      3\n\n"))
        << status.out;
    auto b = status.out.find("│ yes     ┆ ChatGPT (b)"), a = status.out.find("a@example.com"),
         c = status.out.find("c@example.com");
    ASSERT_NE(b, std::string::npos) << status.out;
    EXPECT_LT(b, a);
    EXPECT_LT(a, c); // equal sign-in times: by login
    EXPECT_EQ(status.out.find("rt-secret"), std::string::npos);

    auto json = box.run({"auth", "list", "--json"}).out;
    EXPECT_TRUE(json.starts_with(
        "[\n  {\n    \"id\": \"b\",\n    \"provider\": \"codex_oauth\",\n    \"login\": \"ChatGPT (b)\",\n"
        "    \"avatar_url\": null,\n    \"authenticated_at\": 200,\n    \"is_default\": true\n  },"))
        << json;
    EXPECT_EQ(json.find("rt-secret"), std::string::npos);
}

TEST(AuthCommands, DefaultRemoveAndLogoutChangeTheStore) {
    AuthBox box;
    box.seed();
    EXPECT_EQ(box.run({"auth", "default", " ghost "}).err, "Error: 账号不存在: ghost\n");
    EXPECT_EQ(box.run({"auth", "remove", "  "}).err, "Error: 无效输入: account id cannot be empty\n");
    ASSERT_EQ(box.run({"auth", "default", "c"}).out, "Default ChatGPT account updated.\n");
    EXPECT_NE(read_file(box.store()).find("\"default_account_id\": \"c\""), std::string::npos);
    EXPECT_EQ(fs::status(box.store()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto kept = box.run({"auth", "remove", "c"}, "\n");
    EXPECT_EQ(kept.status.code, 0);
    EXPECT_EQ(kept.out, "Remove ChatGPT account 'c'? (y/N) Cancelled.\n");
    // Removing the default hands it to the newest remaining sign-in.
    EXPECT_EQ(box.run({"auth", "remove", "c"}, "y\n").out,
              "Remove ChatGPT account 'c'? (y/N) ChatGPT account removed.\n");
    EXPECT_NE(read_file(box.store()).find("\"default_account_id\": \"b\""), std::string::npos);

    EXPECT_EQ(box.run({"auth", "logout"}, "\n").out,
              "Remove all ChatGPT Codex OAuth authentication data? (y/N) Cancelled.\n");
    EXPECT_TRUE(fs::exists(box.store()));
    EXPECT_EQ(box.run({"auth", "logout", "--yes"}).status.code, 0);
    EXPECT_FALSE(fs::exists(box.store()));
}

TEST(AuthCommands, SignInNamesTheMissingService) {
    AuthBox box;
    auto r = box.run({"auth", "login"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find("the ChatGPT device sign-in service"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
