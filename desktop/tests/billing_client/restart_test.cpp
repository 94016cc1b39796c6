/*
 * Runs the client in separate processes that share one home folder, to show which logins outlive
 * the process that made them. The peer program signs in or loads the stored login and prints the
 * token, which is compared with the expected line.
 */
#include "billing_fixture.h"

#include "testing/child_process.h"

using namespace billing_client;
using namespace billing_test;
using testing_support::run_process;
using testing_support::write_file;

namespace {

// Each call is a fresh process of the client with this test's HOME and data folder.
class LoginAcrossRestarts : public BillingTest {
protected:
    // The program's path goes in front as argv[0]. A non-zero exit is reported with the peer's
    // stderr, and its output is still returned.
    std::string peer(std::vector<std::string> args) {
        args.insert(args.begin(), BILLING_LOGIN_PEER);
        auto result = run_process({.argv = args}, {}, std::chrono::seconds(60));
        EXPECT_EQ(result.status.code, 0) << result.err;
        return result.out;
    }
};

} // namespace

TEST_F(LoginAcrossRestarts, ARememberedLoginSurvivesARestart) {
    server.on("POST", "/auth/login",
              ScriptedResponse::json(200, R"({"access_token": "kept-token", "user": {"id": 1}})"));
    EXPECT_EQ(peer({"login", "1"}), "token=kept-token\n");
    EXPECT_EQ(peer({"show"}), "token=kept-token\n");
    // The token must not stand in the file as plain text.
    EXPECT_EQ(testing_support::read_file(auth_file()).find("kept-token"), std::string::npos);
}

TEST_F(LoginAcrossRestarts, ALoginWithoutRememberEndsWithItsProcess) {
    server.on("POST", "/auth/login", ScriptedResponse::json(200, R"({"access_token": "session-token"})"));
    write_file(legacy_auth_file(), R"({"access_token": "legacy-token"})");
    EXPECT_EQ(peer({"login", "0"}), "token=session-token\n");
    // The older file held a usable token before the login, so the empty result shows that signing
    // in without "remember" retires that one too.
    EXPECT_EQ(peer({"show"}), "token=\n");
}

TEST_F(LoginAcrossRestarts, TheLegacyTokenIsMovedIntoTheSecretStoreOnce) {
    write_file(legacy_auth_file(), R"({"user": {"id": 9}, "access_token": " legacy-token "})");
    EXPECT_EQ(peer({"show"}), "token=legacy-token\n");
    auto stored = testing_support::read_file(auth_file());
    EXPECT_EQ(stored.find("legacy-token"), std::string::npos);
    EXPECT_NE(stored.find("pavo.account.access_token"), std::string::npos);
    // With the older file gone, the next process can only get the token from the new store.
    std::filesystem::remove(legacy_auth_file());
    EXPECT_EQ(peer({"show"}), "token=legacy-token\n");
}
