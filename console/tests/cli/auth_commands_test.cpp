/*
 * Runs the built program's `auth` commands as a user would and compares their output, exit status
 * and account file with exact text. Tests that need a terminal start the program under a
 * PtyProcess, and the others capture its streams through `box.run`. State passes between the
 * commands of one test through the files in its box, so the order of the calls matters. Listing,
 * removal and logout start from accounts that `seed` writes straight to disk, while the sign-in
 * tests talk to a fake service living in the test process.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../services_sign_in/fake_sign_in.h"
#include "json/reader.h"
#include "pty_driver.h"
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
        // Account b has no email, so its login has to be built from the id. a and c share the time
        // 100, which leaves their order to the tie-break. Each refresh token begins with
        // rt-secret, so one search for that prefix finds a leak of any of them.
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
    // Nothing was seeded, so this also covers logout with no stored accounts: it still succeeds.
    auto logout = box.run({"auth", "logout", "--yes"});
    EXPECT_EQ(logout.status.code, 0) << logout.err;
    EXPECT_EQ(logout.out, "ChatGPT Codex OAuth authentication data removed.\n");
}

TEST(AuthCommands, AccountsAreListedDefaultFirstWithoutTokens) {
    AuthBox box;
    box.seed();
    auto status = box.run({"auth", "status"});
    ASSERT_EQ(status.status.code, 0) << status.err;
    // The prefix pins the column alignment and the blank line between the summary and the table.
    EXPECT_TRUE(status.out.starts_with("Provider:      ChatGPT (Codex OAuth)\nAuthenticated: yes\nDefault:       b\n"
                                       "Accounts:      3\n\n"))
        << status.out;
    // A bare "b" would also match the summary's Default line, so b's row is found by its "yes"
    // cell together with its login.
    auto b = status.out.find("│ yes     ┆ ChatGPT (b)"), a = status.out.find("a@example.com"),
         c = status.out.find("c@example.com");
    ASSERT_NE(b, std::string::npos) << status.out;
    EXPECT_LT(b, a);
    EXPECT_LT(a, c); // equal sign-in times: by login
    EXPECT_EQ(status.out.find("rt-secret"), std::string::npos);

    const std::string table = box.run({"auth", "list"}).out;
    EXPECT_TRUE(table.ends_with("┘\n")) << table;
    EXPECT_FALSE(table.ends_with("\n\n")) << table;
    auto json = box.run({"auth", "list", "--json"}).out;
    // The prefix ends with "}," to show that the default account comes first and that another
    // entry follows it.
    EXPECT_TRUE(json.starts_with(
        "[\n  {\n    \"id\": \"b\",\n    \"provider\": \"codex_oauth\",\n    \"login\": \"ChatGPT (b)\",\n"
        "    \"avatar_url\": null,\n    \"authenticated_at\": 200,\n    \"is_default\": true\n  },"))
        << json;
    EXPECT_EQ(json.find("rt-secret"), std::string::npos);
}

TEST(AuthCommands, DefaultRemoveAndLogoutChangeTheStore) {
    AuthBox box;
    box.seed();
    // The id is trimmed before the lookup, so " ghost " is reported as ghost.
    EXPECT_EQ(box.run({"auth", "default", " ghost "}).err, "Error: Account not found: ghost\n");
    // Two spaces trim to nothing, which is an input error and not an unknown account.
    EXPECT_EQ(box.run({"auth", "remove", "  "}).err, "Error: Invalid input: account id cannot be empty\n");
    // c is older than b, so from here on the default comes from the stored choice and no longer
    // from the sign-in time.
    ASSERT_EQ(box.run({"auth", "default", "c"}).out, "Default ChatGPT account updated.\n");
    EXPECT_NE(read_file(box.store()).find("\"default_account_id\": \"c\""), std::string::npos);
    // The store holds refresh tokens, so the mode must be exactly 0600 after the rewrite.
    EXPECT_EQ(fs::status(box.store()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // An empty line takes the capital N of (y/N): nothing is removed, and declining still counts
    // as success.
    auto kept = box.run({"auth", "remove", "c"}, "\n");
    EXPECT_EQ(kept.status.code, 0);
    EXPECT_EQ(kept.out, "Remove ChatGPT account 'c'? (y/N) Cancelled.\n");
    // Removing the default hands it to the newest remaining sign-in.
    EXPECT_EQ(box.run({"auth", "remove", "c"}, "y\n").out,
              "Remove ChatGPT account 'c'? (y/N) ChatGPT account removed.\n");
    // With c gone, a (100) and b (200) are left, so b is written as the new default.
    EXPECT_NE(read_file(box.store()).find("\"default_account_id\": \"b\""), std::string::npos);

    EXPECT_EQ(box.run({"auth", "logout"}, "\n").out,
              "Remove all ChatGPT Codex OAuth authentication data? (y/N) Cancelled.\n");
    EXPECT_TRUE(fs::exists(box.store()));
    EXPECT_EQ(box.run({"auth", "logout", "--yes"}).status.code, 0);
    EXPECT_FALSE(fs::exists(box.store()));

    // The sign-in service's failure in the Chinese session is Chinese.
    ASSERT_EQ(box.run({"settings", "language", "zh"}).status.code, 0);
    EXPECT_EQ(box.run({"auth", "default", "ghost"}).err, "Error: 账号不存在: ghost\n");
}

// On a terminal, Esc and Ctrl-C at the question answer no: "Cancelled.",
// status 0 and the store kept; "y" removes.
TEST(AuthCommands, EscAndCtrlCAtTheQuestionCancel) {
    AuthBox box;
    box.seed();
    // The PtyProcess gets its environment from this list, which must name the box's own
    // directories so that the program finds the seeded store. NO_COLOR keeps colour codes out of
    // the text that is matched.
    const cli_test::PtyProcess::Env env = {
        {"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
    struct {
        std::vector<std::string> args;
        std::string question, key;
    } cases[] = {
        {{"auth", "remove", "a"}, "Remove ChatGPT account 'a'? (y/N)", "\x1b"},
        {{"auth", "remove", "a"}, "Remove ChatGPT account 'a'? (y/N)", "\x03"},
        {{"auth", "logout"}, "Remove all ChatGPT Codex OAuth authentication data? (y/N)", "\x1b"},
        {{"auth", "logout"}, "Remove all ChatGPT Codex OAuth authentication data? (y/N)", "\x03"},
    };
    // One copy serves all four cases: each must leave the store as it was, so the next case starts
    // from the same accounts.
    const std::string before = read_file(box.store());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + (c.key == "\x03" ? " Ctrl-C" : " Esc"));
        std::vector<std::string> argv{BRINDLE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        cli_test::PtyProcess pty(argv, env, box.dir.path());
        // The key is sent only once the question is on screen. A Ctrl-C that came earlier could
        // reach a terminal still in its normal mode and end the program by a signal.
        ASSERT_TRUE(pty.expect(c.question)) << pty.screen();
        pty.send(c.key);
        ASSERT_TRUE(pty.expect("Cancelled.")) << pty.screen();
        // Status 0 tells a cancelled question from a process that the key killed.
        EXPECT_EQ(pty.wait(), 0);
        EXPECT_EQ(read_file(box.store()), before);
    }
    // The same question answered with y does remove the account, so the unchanged store above was
    // due to the keys.
    cli_test::PtyProcess yes({BRINDLE_BIN, "auth", "remove", "a"}, env, box.dir.path());
    ASSERT_TRUE(yes.expect("Remove ChatGPT account 'a'? (y/N)")) << yes.screen();
    yes.line("y");
    ASSERT_TRUE(yes.expect("ChatGPT account removed.")) << yes.screen();
    EXPECT_EQ(yes.wait(), 0);
    // The search is for the account's JSON key, because a lone letter a would match other text.
    EXPECT_EQ(read_file(box.store()).find("\"a\":"), std::string::npos);
}

// The device sign-in against a loopback authorization server: the prompt
// lines, polling until the fake approves, and the account afterwards.
TEST(AuthCommands, DeviceSignInShowsTheCodeAndCompletesOnceApproved) {
    AuthBox box;
    sign_in_fakes::Services fake;
    // The replies are consumed in this order: the code, one 404 meaning not approved yet, then the
    // approval.
    fake.in_order([&] {
        // The interval is a string here and a number in the JSON test below, so both forms have to
        // be accepted.
        fake.user_code(R"({"device_auth_id":"dev-1","user_code":"ABCD-1234","interval":"0","expires_in":120})");
        fake.device_poll(404);
        fake.approve();
    });
    fake.token_endpoint(200, sign_in_fakes::Services::token_reply("acct-1", "me@example.com", 3600, "rt-secret-new"));
    fs::create_directories(box.home());
    cli_test::PtyProcess pty(
        {BRINDLE_BIN, "auth", "login"},
        {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}},
        box.dir.path());
    ASSERT_TRUE(pty.expect("Open this URL: " + fake.server.url("/auth/codex/device"))) << pty.screen();
    ASSERT_TRUE(pty.expect("Enter code:    ABCD-1234"));
    ASSERT_TRUE(pty.expect("Expires in:    120 seconds"));
    ASSERT_TRUE(pty.expect("Waiting for authorization..."));
    // This line gets a longer limit because a second poll and the token request come before it.
    ASSERT_TRUE(pty.expect("Signed in as me@example.com (acct-1).", 60000)) << pty.screen();
    EXPECT_EQ(pty.wait(), 0);
    // Two polls: the one answered 404 and the one that was approved. A third would mean polling
    // went on after approval.
    EXPECT_EQ(fake.count("/auth/api/accounts/deviceauth/token"), 2u);
    EXPECT_EQ(pty.screen().find("rt-secret"), std::string::npos);

    // A new process reports the account, so the sign-in was written to disk and not just printed.
    auto status = box.run({"auth", "status", "--json"});
    EXPECT_EQ(status.status.code, 0);
    EXPECT_NE(status.out.find(R"("id": "acct-1")"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(R"("login": "me@example.com")"), std::string::npos);
    EXPECT_EQ(status.out.find("rt-secret"), std::string::npos);
}

TEST(AuthCommands, JsonSignInLeavesOnlyTheFinalDocumentOnStandardOutput) {
    AuthBox box;
    sign_in_fakes::Services fake;
    fake.user_code(R"({"device_auth_id":"dev-2","user_code":"WXYZ","interval":1})");
    fake.approve();
    fake.token_endpoint(200, sign_in_fakes::Services::token_reply("acct-2", "two@example.com", 3600));
    auto r = box.run({"auth", "login", "--json"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    // With --json the prompt moves to standard error, so that a script can parse all of standard
    // output as one document.
    EXPECT_EQ(r.err, "Open " + fake.server.url("/auth/codex/device") + " and enter code WXYZ.\n");
    auto doc = brindle::json::parse(r.out);
    ASSERT_TRUE(doc) << r.out;
    // The service sent 1 but the document says 4, so this is the program's own polling interval
    // and not the raw value. The reply had no expires_in at all, and 900 is what the program fills
    // in.
    EXPECT_EQ(doc->find("device")->find("interval")->as_u64(), 4u);
    EXPECT_EQ(doc->find("device")->find("expires_in")->as_u64(), 900u);
    EXPECT_EQ(doc->find("account")->find("id")->as_string(), "acct-2");
    // The first account becomes the default without any `auth default` call.
    EXPECT_TRUE(doc->find("account")->find("is_default")->as_bool());

    // A refused start is reported with the service's text.
    fake.route("POST", "/auth/api/accounts/deviceauth/usercode", testing_support::ScriptedResponse::text(500, "down"));
    auto refused = box.run({"auth", "login"});
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_EQ(refused.err, "Error: Network error: Device code request failed: 500 Internal Server Error - down\n");
}

} // namespace
