// A user signed in without keeping the login: the login lives in the window
// alone, yet the media server the agent starts and the workers it starts are
// processes of their own. The window hands the turn's login over in an
// owner-only file that goes when the turn ends; the server's workers get it
// in their environment; nothing is stored anywhere else. Real server and
// worker processes against a loopback account service and Agnes service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "pavo_runtime/core/agnes_provider.h"
#include "pavo_runtime/media/mcp/turn_login.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_security/secret_store.h"
#include "server_fixture.h"

namespace fs = std::filesystem;
using mcp_fixture::structured;
using pavo_base::Dict;
using pavo_base::Value;
using testing_support::ScriptedResponse;
namespace mp = pavo_runtime::media::preferences;
namespace mm = pavo_runtime::media::mcp;

namespace {

constexpr const char* kToken = "tok-only-in-the-window-7f3a";

// The window's side: a sign-in without keeping the login, the account
// service on loopback, no stand-in gateway or key.
struct SessionOnlyLogin {
    mcp_fixture::Media media;
    testing_support::HttpServer account;
    SessionOnlyLogin() {
        media.env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", std::nullopt);
        media.env.set("PAVO_MEDIA_KEY_OVERRIDE", std::nullopt);
        media.env.set("PAVO_AGNES_KEY_OVERRIDE", std::nullopt);
        billing_client::reload_data_paths(); // this test's home
        billing_client::BillingSettings settings;
        settings.billing_api_url = account.base_url();
        billing_client::save_billing_settings(settings);
        billing_client::adopt_session_token(kToken);
    }
    ~SessionOnlyLogin() { billing_client::adopt_session_token(""); }
    Dict prepare(const std::string& turn, const std::string& image_model) {
        return media.prepare(turn, Dict(),
                             pavo_state::StateRef::adopt(Dict{{"media_models", Dict{{"image", image_model}}}}));
    }
};

Dict waited(mcp_fixture::Server& server, const Dict& submitted) {
    const std::string task_id = pavo_base::text_form(submitted.get("task_id"));
    EXPECT_FALSE(task_id.empty()) << pavo_base::to_json(Value(submitted));
    return structured(server.tool("pavo_wait_for_media", Dict{{"task_id", task_id}, {"poll_interval_seconds", 0.5}}));
}

std::string everything_written_under(const fs::path& folder) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file(ec) && e.path().extension() != ".login") all += testing_support::read_file(e.path());
    return all;
}

} // namespace

TEST(MediaTurnLogin, TheWindowsLoginReachesTheServersWorkersForTheTurnAndGoesWithIt) {
    SessionOnlyLogin login;
    // The gateway key the account service gives: none bound, so the worker
    // stops right after asking (nothing leaves this machine).
    login.account.on("GET", "/me/media-api-key", ScriptedResponse::json(200, "{}"));
    login.prepare("turn-1", std::string(mp::IMAGE_MODEL));

    const fs::path handed = login.media.dir / "turn.json.login";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(handed)));
    EXPECT_EQ(fs::status(handed).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(billing_client::auth_file())) << "the login is not stored by the hand-over";
    EXPECT_FALSE(billing_client::local_data::has_secret(billing_client::AUTH_TOKEN_REFERENCE));

    mcp_fixture::Server server;
    const Dict failed = waited(server, structured(server.tool("pavo_generate_image", Dict{{"prompt", "一只猫"}})));
    EXPECT_EQ(failed.get("status"), Value("failed")) << pavo_base::to_json(Value(failed));
    EXPECT_EQ(failed.get("error"), Value("当前 Pavo 用户尚未绑定 New API 媒体 Key"))
        << "the worker was signed in: " << pavo_base::to_json(Value(failed));
    const auto asked = login.account.requests();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].path(), "/me/media-api-key");
    EXPECT_EQ(asked[0].header("authorization"), std::optional<std::string>(std::string("Bearer ") + kToken));

    // The turn ends: the file goes, and a call after it has no login.
    mm::withdraw_turn_login("turn-1");
    EXPECT_FALSE(fs::exists(fs::symlink_status(handed)));
    const Dict after = waited(server, structured(server.tool("pavo_generate_image", Dict{{"prompt", "一只狗"}})));
    EXPECT_EQ(after.get("error"), Value("未登录")) << pavo_base::to_json(Value(after));
    EXPECT_EQ(login.account.requests().size(), 1U) << "nothing was sent without the login";

    // The token was written to no log, task or file of the media side or the home.
    EXPECT_EQ(everything_written_under(login.media.dir.path()).find(kToken), std::string::npos);
    EXPECT_EQ(everything_written_under(login.media.home.home()).find(kToken), std::string::npos);
    EXPECT_EQ(server.child().stderr_text().find(kToken), std::string::npos);
}

// The Agnes models need a signed-in user as well as the user's Agnes key: a
// picture is made from start to end with the window's login alone.
TEST(MediaTurnLogin, AnAgnesPictureIsMadeWithTheWindowsLoginAlone) {
    SessionOnlyLogin login;
    testing_support::HttpServer agnes;
    login.media.env.set("PAVO_AGNES_HOST", agnes.base_url());
    pavo_security::save_secret(pavo_runtime::core::AGNES_API_KEY_REFERENCE, "agnes-key-123");
    agnes.on("POST", "/v1/images/generations",
             ScriptedResponse::json(200, R"({"data": [{"b64_json": "UE5HREFUQQ=="}]})"));
    login.prepare("turn-a", std::string(mp::AGNES_IMAGE_MODEL));

    mcp_fixture::Server server;
    const Dict done = waited(server, structured(server.tool("pavo_generate_image", Dict{{"prompt", "一只猫"}})));
    ASSERT_EQ(done.get("status"), Value("completed")) << pavo_base::to_json(Value(done));
    EXPECT_EQ(testing_support::read_file(pavo_base::text_form(done.get("result").get("local_path"))), "PNGDATA");
    ASSERT_EQ(agnes.requests().size(), 1U);
    EXPECT_EQ(agnes.requests()[0].header("authorization"), std::optional<std::string>("Bearer agnes-key-123"));
    mm::withdraw_turn_login("turn-a");
    EXPECT_FALSE(fs::exists(fs::symlink_status(login.media.dir / "turn.json.login")));
}

// A user whose login is stored hands nothing over: every process reads the
// stored one, and a file left by an earlier turn goes at the next send.
TEST(MediaTurnLogin, AStoredLoginIsNotHandedOverAndALeftFileGoes) {
    SessionOnlyLogin login;
    login.prepare("turn-1", std::string(mp::IMAGE_MODEL));
    const fs::path handed = login.media.dir / "turn.json.login";
    ASSERT_TRUE(fs::exists(handed));
    billing_client::save_auth(Dict{{"access_token", kToken}});
    login.prepare("turn-2", std::string(mp::IMAGE_MODEL));
    EXPECT_FALSE(fs::exists(fs::symlink_status(handed)));
    billing_client::adopt_session_token("");
    login.prepare("turn-3", std::string(mp::IMAGE_MODEL));
    EXPECT_FALSE(fs::exists(fs::symlink_status(handed)));
    // At quit every file this process wrote goes.
    billing_client::clear_auth();
    billing_client::adopt_session_token(kToken);
    login.prepare("turn-4", std::string(mp::IMAGE_MODEL));
    ASSERT_TRUE(fs::exists(handed));
    mm::withdraw_turn_logins();
    EXPECT_FALSE(fs::exists(fs::symlink_status(handed)));
}
