/*
 * Checks how the client words its failures, without a server or a fixture. A code is looked up in
 * a fixed table of user messages, ClientAPIError falls back to the general service text, and
 * response_error picks the code out of a reply. The last tests cover unwrapping a reply's data and
 * listing the texts of nested exceptions.
 */
#include "billing_client/errors.h"

#include "pavo_base/json.h"

#include <gtest/gtest.h>
#include "tests/support/json_text.h"

using namespace billing_client;
using pavo_base::Value;

TEST(ErrorMessages, HoldsTheFifteenCodesInOrder) {
    ASSERT_EQ(ERROR_MESSAGES.size(), 15u);
    EXPECT_EQ(ERROR_MESSAGES.front().first, "INVALID_EMAIL");
    EXPECT_EQ(ERROR_MESSAGES.back(),
              (std::pair<std::string_view, std::string_view>{"SERVICE_ERROR", "服务暂时不可用，请稍后重试。"}));
    EXPECT_EQ(error_message_for("NETWORK_TIMEOUT"), "网络请求超时，请稍后重试。");
    EXPECT_EQ(error_message_for("NETWORK_UNAVAILABLE"), "暂时无法连接服务，请检查网络后重试。");
    // The lookup itself has no fallback; ClientAPIError supplies the general text for codes the
    // table lacks.
    EXPECT_EQ(error_message_for("UNKNOWN"), std::nullopt);
}

// Null and "" become SERVICE_ERROR, whereas an unknown code keeps its own name and only borrows
// that message: "made_up" gives MADE_UP. A number is turned into text, and a message passed in
// wins over the table's.
TEST(ClientAPIError, UpperCasesTheCodeAndTakesItsMessageFromTheTable) {
    struct Case {
        Value code;
        std::string message;
        std::string want_code;
        std::string want_message;
    } cases[] = {
        {"invalid_code", "", "INVALID_CODE", "验证码不正确。"},
        {Value(), "", "SERVICE_ERROR", "服务暂时不可用，请稍后重试。"},
        {"", "", "SERVICE_ERROR", "服务暂时不可用，请稍后重试。"},
        {"INVALID_CODE", "请输入 6 位数字验证码。", "INVALID_CODE", "请输入 6 位数字验证码。"},
        {401, "", "401", "服务暂时不可用，请稍后重试。"},
        {"made_up", "", "MADE_UP", "服务暂时不可用，请稍后重试。"},
    };
    for (const auto& c : cases) {
        auto e = ClientAPIError::from_value(c.code, c.message);
        EXPECT_EQ(e.code(), c.want_code) << pavo_base::to_repr(c.code);
        EXPECT_EQ(e.user_message(), c.want_message);
        EXPECT_STREQ(e.what(), c.want_message.c_str());
        EXPECT_EQ(e.status(), std::nullopt);
    }
}

// An empty string, 0 and null all count as no code, so the search moves on to "error_code" and
// then to the fallback. A reply that is no object goes straight to the fallback. The reply's
// "message" is dropped even when the code is unknown.
TEST(ResponseError, TakesCodeThenErrorCodeThenFallbackAndNeverTheReplysText) {
    struct Case {
        const char* payload;
        const char* fallback;
        const char* code;
        const char* message;
    } cases[] = {
        {R"({"code": "invalid_email", "message": "bad address"})", "SERVICE_ERROR", "INVALID_EMAIL",
         "邮箱格式不正确。"},
        {R"({"code": "", "error_code": "ip_rate_limited"})", "SERVICE_ERROR", "IP_RATE_LIMITED",
         "当前网络操作过于频繁。"},
        {R"({"code": "NOPE", "message": "服务器爆炸了"})", "SERVICE_ERROR", "NOPE", "服务暂时不可用，请稍后重试。"},
        {R"({"code": 0, "error_code": null})", "RESET_FAILED", "RESET_FAILED", "密码重置失败，请稍后重试。"},
        {R"([1, 2])", "RESET_FAILED", "RESET_FAILED", "密码重置失败，请稍后重试。"},
        {R"("text")", "SERVICE_ERROR", "SERVICE_ERROR", "服务暂时不可用，请稍后重试。"},
    };
    for (const auto& c : cases) {
        auto e = response_error(json(c.payload), c.fallback);
        EXPECT_EQ(e.code(), c.code) << c.payload;
        EXPECT_EQ(e.user_message(), c.message) << c.payload;
    }
}

// A plain truth test would be wrong here: false, [] and 0 are real data and come back as they are.
// With null data the whole reply is returned.
TEST(UnwrapApiResponse, ReturnsDataUnlessMissingOrNull) {
    struct Case {
        const char* payload;
        const char* want;
    } cases[] = {
        {R"({"data": {"id": 1}, "ok": true})", R"({"id": 1})"},
        {R"({"data": null, "ok": true})", R"({"data": null, "ok": true})"},
        {R"({"data": false})", "false"},
        {R"({"data": []})", "[]"},
        {R"({"data": 0})", "0"},
        {R"([1])", "[1]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pavo_base::to_json(unwrap_api_response(json(c.payload))), c.want) << c.payload;
}

TEST(ErrorChainTexts, ListsNestedCauses) {
    try {
        try {
            throw ConnectionError(ConnectionFailure::reset, "Recv failure: Connection reset by peer");
        } catch (...) {
            // Must run inside the handler, since it nests the exception being handled at that
            // moment.
            std::throw_with_nested(ClientAPIError("NETWORK_UNAVAILABLE"));
        }
    } catch (const ClientAPIError& e) {
        // The outermost text comes first, then its cause.
        EXPECT_EQ(error_chain_texts(e), (std::vector<std::string>{"暂时无法连接服务，请检查网络后重试。",
                                                                  "Recv failure: Connection reset by peer"}));
    }
}
