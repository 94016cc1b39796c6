// Quota figures, reset times, window names and the quota records' JSON.
#include <gtest/gtest.h>

#include <cmath>

#include "json/reader.h"
#include "json/writer.h"
#include "services/subscription/format.h"
#include "services/subscription/records.h"

namespace {

using namespace brindle::services;
using namespace brindle::services::subscription;
using brindle::json::parse;

TEST(QuotaFormat, NumbersWindowLabelsAndNumericTexts) {
    struct Num {
        double v;
        const char* text;
    } nums[] = {{100.0, "100"},  {99.999, "100.00"},    {0.1, "0.10"},          {-3.0, "-3"},      {41.5, "41.50"},
                {12.5, "12.50"}, {std::nan(""), "NaN"}, {-std::nan(""), "NaN"}, {HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"}};
    for (const auto& n : nums) EXPECT_EQ(subscription::format_quota_number(n.v), n.text) << n.v;

    struct Win {
        long long secs;
        const char* label;
    } wins[] = {{18000, "five_hour"},  {18001, "5_hour"}, {86399, "23_hour"}, {86400, "1_day"},
                {604800, "seven_day"}, {604801, "7_day"}, {600, "0_hour"},    {200000, "2_day"}};
    for (const auto& w : wins) EXPECT_EQ(subscription::window_label(w.secs), w.label) << w.secs;

    EXPECT_TRUE(coding_plan::value_is_numeric(*parse("\"1e3\"")));
    EXPECT_TRUE(coding_plan::value_is_numeric(*parse("\"-Infinity\"")));
    EXPECT_FALSE(coding_plan::value_is_numeric(*parse("\" 1\"")));
    EXPECT_FALSE(coding_plan::value_is_numeric(*parse("true")));
    EXPECT_EQ(coding_plan::json_number(*parse("\"100\"")), 100.0);
}

TEST(QuotaFormat, ResetTimesFromSecondsMillisecondsAndTexts) {
    const std::string instant = "2023-11-14T22:13:20+00:00";
    EXPECT_EQ(coding_plan::reset_time_text(*parse("1700000000")), instant);
    EXPECT_EQ(coding_plan::reset_time_text(*parse("1700000000000")), instant);
    EXPECT_EQ(coding_plan::reset_time_text(*parse("1700000000123")), "2023-11-14T22:13:20.123+00:00");
    EXPECT_EQ(coding_plan::reset_time_text(*parse("999999999999")), "33658-09-27T01:46:39+00:00");
    EXPECT_EQ(coding_plan::reset_time_text(*parse("\"soon\"")), "soon");
    EXPECT_FALSE(coding_plan::reset_time_text(*parse("12.5")).has_value());
    EXPECT_FALSE(coding_plan::reset_time_text(*parse("false")).has_value());
    EXPECT_EQ(coding_plan::millis_to_rfc3339(1500), "1970-01-01T00:00:01.500+00:00");
    EXPECT_EQ(subscription::parse_rfc3339_seconds("2023-11-14T23:13:20+01:00"), 1700000000);
    EXPECT_EQ(subscription::parse_naive_utc_seconds("2023-11-14T22:13:20.5"), 1700000000);
    EXPECT_GT(coding_plan::now_millis(), 1700000000000LL);
}

TEST(QuotaRecords, NotFoundAndFailedQuotasWriteEveryKey) {
    auto nf = brindle::json::to_string(subscription::to_json(subscription::not_found_quota("opencode")));
    EXPECT_EQ(nf, R"({"tool":"opencode","credentialStatus":"not_found","credentialMessage":null,"success":false,)"
                  R"("tiers":[],"extraUsage":null,"error":null,"queriedAt":null})");
    auto failed =
        subscription::to_json(subscription::failed_quota("claude", subscription::CredentialStatus::Expired, "gone"));
    EXPECT_EQ(failed.find("credentialMessage")->as_string(), "gone");
    EXPECT_EQ(failed.find("error")->as_string(), "gone");
    EXPECT_TRUE(failed.find("queriedAt")->is_integer());

    subscription::UsageResult r;
    r.success = true;
    EXPECT_EQ(brindle::json::to_string(subscription::to_json(subscription::ProviderUsageQuota{r})),
              R"({"type":"script","quota":{"success":true}})");
}

} // namespace
