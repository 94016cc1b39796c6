// The token helpers of the sign-ins, case by case: the device-code poll
// interval, the claims of a token's payload, the access-token expiry line.
#include <gtest/gtest.h>

#include <cstdint>

#include "json/reader.h"
#include "services/sign_in/token_claims.h"
#include "console/tests/common/json_text.h"

namespace {

using brindle::json::Value;

// The expected values follow one rule: the given seconds, raised to at least 1, plus 3. So 0 gives
// 4 and 30 gives 33, and a missing or unusable value counts as 5 and gives 8.
TEST(PollInterval, TextAndNumberFormsAndUnusableValues) {
    using brindle::services::sign_in::poll_interval_secs;
    auto of = [](const char* json) {
        Value v = J(json);
        return poll_interval_secs(&v);
    };
    EXPECT_EQ(poll_interval_secs(nullptr), 8u);
    EXPECT_EQ(of("0"), 4u);
    EXPECT_EQ(of("5"), 8u);
    EXPECT_EQ(of("30"), 33u);
    EXPECT_EQ(of(R"("10")"), 13u);
    EXPECT_EQ(of(R"("+7")"), 10u);
    EXPECT_EQ(of(R"("007")"), 10u);
    // Number forms with a fraction are refused even when whole, as 5.0 is. The last text is one
    // more than a 64-bit unsigned number can hold.
    for (const char* bad : {R"("-1")", R"("1.5")", R"(" 7")", R"("")", R"("+")", "2.5", "5.0", "-3", "true", "[]", "{}",
                            R"("18446744073709551616")"})
        EXPECT_EQ(of(bad), 8u) << bad;
    // Adding 3 here would wrap round to 2, a very short wait, so the sum stays at the maximum.
    EXPECT_EQ(of("18446744073709551615"), UINT64_MAX); // saturates
}

TEST(JwtClaims, PayloadMustBeUnpaddedBase64UrlJson) {
    using brindle::services::sign_in::decode_jwt_claims;
    // {"email":"a@b.c","https://api.openai.com/auth":{"chatgpt_account_id":"acc"}}
    const std::string payload =
        "eyJlbWFpbCI6ImFAYi5jIiwiaHR0cHM6Ly9hcGkub3BlbmFpLmNvbS9hdXRoIjp7ImNoYXRncHRfYWNjb3VudF9pZCI6ImFjYyJ9fQ";
    // The header and signature may be empty, but both dots must be there: two parts or four are
    // refused below.
    auto claims = decode_jwt_claims("." + payload + ".");
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->email, "a@b.c");
    ASSERT_TRUE(claims->openai_auth);
    EXPECT_EQ(claims->openai_auth->chatgpt_account_id, "acc");
    EXPECT_TRUE(claims->organizations.empty());
    EXPECT_FALSE(decode_jwt_claims("h." + payload));
    EXPECT_FALSE(decode_jwt_claims("h." + payload + ".s.x"));
    EXPECT_FALSE(decode_jwt_claims("h.e30=.s"));            // "{}" with padding
    EXPECT_TRUE(decode_jwt_claims("h.e30.s"));              // "{}"
    EXPECT_FALSE(decode_jwt_claims("h.e30gYQ.s"));          // "{} a": trailing characters
    EXPECT_FALSE(decode_jwt_claims("h.eyJlbWFpbCI6NX0.s")); // {"email":5}
}

// Both arguments are in milliseconds, expiry first and current time second. Exactly 60'000 left is
// not yet soon, while 59'999 is, and so is a time already past.
TEST(AccessTokenExpiry, SixtySecondsIsTheLine) {
    using brindle::services::sign_in::access_token_expires_soon;
    EXPECT_FALSE(access_token_expires_soon(1'000'060'000, 1'000'000'000));
    EXPECT_TRUE(access_token_expires_soon(1'000'059'999, 1'000'000'000));
    EXPECT_TRUE(access_token_expires_soon(1, 1'000'000'000));
    // The plain difference of these extremes does not fit in a signed 64-bit number. The two cases
    // require the right answer even so.
    EXPECT_TRUE(access_token_expires_soon(INT64_MIN, INT64_MAX));
    EXPECT_FALSE(access_token_expires_soon(INT64_MAX, INT64_MIN));
}

} // namespace
