// Moments written as text: strftime's forms in either zone, and RFC 3339 in
// UTC with its fraction in groups of three digits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "testing/temp_env.h"
#include "text/clock.h"

namespace text = brindle::text;

namespace {

TEST(Rfc3339Utc, WritesTheFractionInGroupsOfThreeAndOnlyWhereThereIsOne) {
    struct Case {
        std::int64_t seconds, nanos;
        std::optional<std::string> want;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {1'740'805'200, 250'000'000, "2025-03-01T05:00:00.250+00:00"},
        {1'740'805'200, 250'500'000, "2025-03-01T05:00:00.250500+00:00"},
        {1'740'805'200, 1, "2025-03-01T05:00:00.000000001+00:00"},
        // Before the epoch the day counts back; a leap day stays whole.
        {-1, 0, "1969-12-31T23:59:59+00:00"},
        {951'782'400, 0, "2000-02-29T00:00:00+00:00"},
        {-62'135'596'800, 0, "0001-01-01T00:00:00+00:00"},
        {-62'167'219'200 - 86'400, 0, "-0001-12-31T00:00:00+00:00"},
        // The first and last seconds written, and the seconds past them.
        {8'210'266'876'799LL, 0, "262142-12-31T23:59:59+00:00"},
        {-8'334'601'228'800LL, 0, "-262143-01-01T00:00:00+00:00"},
        {8'210'266'876'800LL, 0, std::nullopt},
        {-8'334'601'228'801LL, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(text::rfc3339_utc(c.seconds, c.nanos), c.want);
    }
    // A clock's moment, also one before the epoch with a fraction.
    using std::chrono::system_clock;
    EXPECT_EQ(text::rfc3339_utc(system_clock::time_point(std::chrono::milliseconds(1'740'805'200'250))),
              "2025-03-01T05:00:00.250+00:00");
    EXPECT_EQ(text::rfc3339_utc(system_clock::time_point(std::chrono::milliseconds(-1))),
              "1969-12-31T23:59:59.999+00:00");
}

TEST(FormatTime, WritesTheZoneAskedForAndNothingWhereTheCalendarEnds) {
    const std::int64_t t = 1'740'805'200; // 2025-03-01 05:00:00 UTC
    {
        testing_support::ScopedEnv env;
        env.set("TZ", "IST-5:30");
        tzset();
        EXPECT_EQ(text::format_time(t, "%Y-%m-%dT%H:%M:%SZ", text::Zone::Utc), "2025-03-01T05:00:00Z");
        EXPECT_EQ(text::format_time(t, "%Y/%m/%d %H:%M", text::Zone::Local), "2025/03/01 10:30");
    }
    tzset();
    // A year past what the calendar's int holds, and a text too long to write.
    EXPECT_EQ(text::format_time(std::int64_t{1} << 60, "%Y", text::Zone::Utc), std::nullopt);
    EXPECT_EQ(text::format_time(t, "%Y-%m-%d %Y-%m-%d %Y-%m-%d %Y-%m-%d %Y-%m-%d %Y-%m-%d", text::Zone::Utc),
              std::nullopt);
    EXPECT_EQ(text::format_now("%Y", text::Zone::Utc).size(), 4u);
}

} // namespace
