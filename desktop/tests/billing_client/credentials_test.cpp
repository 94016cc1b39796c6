/*
 * Scripts replies for the two key endpoints on the loopback server and checks the credential
 * records the client builds from them. A typical test signs in, registers a reply and calls the
 * client, then looks at the request the server recorded and the time-out the fixture noted. The
 * address rules are also tested alone, through the two normalising functions. The model fallback
 * comes from the saved settings, so it is the gateway address that the fixture's point_at wrote.
 */
#include "billing_fixture.h"

#include "billing_client/credentials.h"
#include "billing_client/errors.h"

using namespace billing_client;
using namespace billing_test;

using Credentials = BillingTest;

// "api_key" is blank and "key" is null, so the search goes on to "token", whose text is trimmed.
// In the address the scheme is lower-cased but the host keeps its capitals, and the last slash,
// query and fragment go. The number 3 becomes the text "3", and the absent mask becomes "".
TEST_F(Credentials, BuildsTheModelRecordFromTheFirstNonBlankKeyField) {
    sign_in("tok");
    server.on(
        "GET", "/me/api-key",
        ScriptedResponse::json(
            200,
            R"({"api_key": "  ", "key": null, "token": " sk-model ", "base_url": "HTTPS://Gateway.Example.com/v1/?x=1#f", "model": " gpt ", "group_name": 3})"));
    EXPECT_EQ(
        pavo_base::to_json(Value(billing.get_model_credentials())),
        R"({"api_key": "sk-model", "base_url": "https://Gateway.Example.com/v1", "model": "gpt", "group_name": "3", "api_key_mask": ""})");
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok");
    // This is the time-out the client asked for, in seconds. The fixture records it and hands back
    // step_timeout instead. One element means it was asked for once.
    EXPECT_EQ(nominal_timeouts, std::vector<double>{15});
}

// The loopback address in the reply gives way to the default media address. The user id stays the
// number 42, unlike a group name, which is turned into text.
TEST_F(Credentials, BuildsTheMediaRecordKeepingTheUserIdAsReceived) {
    sign_in(" tok ");
    server.on("GET", "/me/media-api-key",
              ScriptedResponse::json(
                  200, R"({"value": "sk-media", "newapi_user_id": 42, "base_url": "http://127.0.0.1:3000/v1"})"));
    EXPECT_EQ(
        pavo_base::to_json(Value(billing.get_media_credentials())),
        R"({"api_key": "sk-media", "base_url": "https://media.pavo-desktop.example/v1", "group_name": "", "api_key_mask": "", "newapi_user_id": 42})");
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(nominal_timeouts, std::vector<double>{20});
}

TEST_F(Credentials, ReportsAMissingKeyBeforeABadAddressAndSignedOutWithoutSending) {
    EXPECT_EQ(failure([this] { billing.get_model_credentials(); }), "未登录");
    sign_in("   ");
    EXPECT_EQ(failure([this] { billing.get_media_credentials(); }), "未登录");
    // Counted here because the next call does send a request; both refusals above came before any
    // traffic.
    EXPECT_EQ(server.request_count(), 0u);
    // A blank token still counts for the model key request, as stored.
    server.on("GET", "/me/api-key", ScriptedResponse::json(200, R"({"base_url": "ftp://x"})"));
    // The reply has no key and also an ftp address; the text about the key shows that the key is
    // checked first.
    EXPECT_EQ(failure([this] { billing.get_bound_api_key(); }), "当前 Pavo 用户尚未绑定 Sub2API API Key");
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer");
    sign_in("tok");
    server.on("GET", "/me/media-api-key", ScriptedResponse::json(200, "{}"));
    EXPECT_EQ(failure([this] { billing.get_media_credentials(); }), "当前 Pavo 用户尚未绑定 New API 媒体 Key");
}

TEST_F(Credentials, NormalisesGatewayAddresses) {
    struct Case {
        Value address;
        std::string model; // result or failure text
        std::string media;
    } cases[] = {
        {"https://g.example.com", "https://g.example.com/v1", "https://g.example.com/v1"},
        {"https://g.example.com/v1/", "https://g.example.com/v1", "https://g.example.com/v1"},
        {"https://g.example.com/api", "https://g.example.com/api", "https://g.example.com/api"},
        {" https://u:p@G.example.com:8443/x/?q#f ", "https://u:p@G.example.com:8443/x",
         "https://u:p@G.example.com:8443/x"},
        {Value(), "https://gateway.example.com/v1", "https://media.pavo-desktop.example/v1"},
        {"http://127.0.0.1:8080/v1", "https://gateway.example.com/v1", "https://media.pavo-desktop.example/v1"},
        {"http://[::ffff:127.0.0.1]/v1", "https://gateway.example.com/v1", "https://media.pavo-desktop.example/v1"},
        {"ftp://g.example.com", "模型服务地址必须是有效的 http:// 或 https:// URL",
         "媒体服务地址必须是有效的 http:// 或 https:// URL"},
        {"g.example.com/v1", "模型服务地址必须是有效的 http:// 或 https:// URL",
         "媒体服务地址必须是有效的 http:// 或 https:// URL"},
        {"https://[::1/v1", "模型服务地址格式不正确", "媒体服务地址格式不正确"},
        {"http://g.example.com/v1", "模型服务地址必须使用 https://", "媒体服务地址必须使用 https://"},
    };
    for (const auto& c : cases) {
        // The result is thrown as an error, so failure() gives back either the normalised address
        // or the normaliser's own message, and one column can hold both.
        EXPECT_EQ(failure([&] { throw std::runtime_error(normalize_model_base_url(c.address)); }), c.model)
            << pavo_base::to_repr(c.address);
        EXPECT_EQ(failure([&] { throw std::runtime_error(normalize_media_base_url(c.address)); }), c.media)
            << pavo_base::to_repr(c.address);
    }
}

// An address that cannot be split fails with the split's own failure as the
// cause of the Chinese text, for each kind of gateway.
TEST_F(Credentials, AnAddressThatCannotBeSplitCarriesTheSplitsFailure) {
    struct Case {
        std::string address, cause;
    } cases[] = {
        {"https://[::1/v1", "the brackets of the host in \"[::1\" are not closed"},
        {"https://g]/v1", "the brackets of the host in \"g]\" are not closed"},
        {"https://[g.example.com]/v1", "\"g.example.com\" in brackets is no IPv6 address"},
    };
    for (const auto& c : cases)
        for (auto normalize : {normalize_model_base_url, normalize_media_base_url}) {
            SCOPED_TRACE(c.address);
            std::string cause;
            try {
                normalize(Value(c.address));
                ADD_FAILURE() << "the address was taken";
            } catch (const pavo_base::RuntimeError& e) {
                // Only the ending is compared, because the start of the text names the kind of
                // gateway.
                EXPECT_TRUE(std::string(e.what()).ends_with("服务地址格式不正确")) << e.what();
                try {
                    // Does nothing when no cause is nested; `cause` then stays empty and the
                    // comparison below fails.
                    std::rethrow_if_nested(e);
                } catch (const pavo_base::ArgumentError& split) {
                    cause = split.what();
                }
            }
            EXPECT_EQ(cause, c.cause);
        }
}

// An empty address falls back like null does. The configured "/openai/" loses its last slash and
// gets no "/v1".
TEST_F(Credentials, ModelFallbackIsTheConfiguredAddressWithItsOwnPath) {
    billing_client::save_billing_settings(
        {.billing_api_url = server.base_url(), .model_api_url = "https://mine.example.com/openai/"});
    EXPECT_EQ(normalize_model_base_url(""), "https://mine.example.com/openai");
}
