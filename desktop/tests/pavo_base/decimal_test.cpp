/*
 * Checks decimal numbers through parsing, rounding to fixed places, conversion from JSON values,
 * ordering and addition. Nearly all the checks start from written text and compare the text that
 * comes back, so a detour through a binary double would show as a wrong digit. Input or sums that
 * cannot be held exactly give a result that tests false, not a nearby number.
 */
#include "pavo_base/decimal.h"

#include <gtest/gtest.h>

#include <cmath>

using pavo_base::Decimal;
using pavo_base::Value;

TEST(Decimal, ReadsWhatUsersAndRepliesWriteAndRefusesTheRest) {
    // The last rows mark the limits: 1e-28 is read but 1e-29 is refused, and so is a whole number
    // of 29 digits. A comma is refused both as grouping and as a decimal mark.
    struct Case {
        const char* text;
        const char* plain; // nullptr: refused
    } cases[] = {
        {"12.345", "12.345"},
        {" 10 ", "10"},
        {"+5", "5"},
        {"-3.50", "-3.5"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1e3", "1000"},
        {"2.5E-2", "0.025"},
        {"0.000", "0"},
        {"-0", "0"},
        {"007.10", "7.1"},
        {"1000000", "1000000"},
        {"1e-28", "0.0000000000000000000000000001"},
        {"", nullptr},
        {"  ", nullptr},
        {"nan", nullptr},
        {"inf", nullptr},
        {"-Infinity", nullptr},
        {"1e400", nullptr},
        {"1e", nullptr},
        {"0x10", nullptr},
        {"1,000", nullptr},
        {"1_000", nullptr},
        {"10,5", nullptr},
        {".", nullptr},
        {"1.2.3", nullptr},
        {"--1", nullptr},
        {"¥5", nullptr},
        {"12345678901234567890123456789", nullptr},
        {"1e-29", nullptr},
    };
    for (const auto& c : cases) {
        auto d = Decimal::parse(c.text);
        if (!c.plain) {
            EXPECT_FALSE(d) << c.text << " read as " << d->to_string();
        } else {
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(d->to_string(), c.plain) << c.text;
        }
    }
}

TEST(Decimal, RoundsTiesToTheEvenDigitOnTheExactValue) {
    // A tie goes to the even neighbour: 0.125 gives 0.12 but 0.135 gives 0.14. 2.6751 is past the
    // tie and goes up, and -0.001 drops its sign when it rounds to zero.
    struct Case {
        const char* text;
        const char* two_places;
    } cases[] = {
        {"2.675", "2.68"},  {"0.125", "0.12"},  {"12.345", "12.34"}, {"12.355", "12.36"}, {"0.135", "0.14"},
        {"2.6751", "2.68"}, {"2.6749", "2.67"}, {"-3.5", "-3.50"},   {"-2.675", "-2.68"}, {"-0.001", "0.00"},
        {"1e3", "1000.00"}, {"0", "0.00"},      {"0.005", "0.00"},   {"0.015", "0.02"},   {"99999.995", "100000.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decimal::parse(c.text)->to_fixed(2), c.two_places) << c.text;
}

TEST(Decimal, JsonNumbersKeepTheDigitsTheyWereWrittenWith) {
    // The double nearest 2.675 lies below it; its shortest text does not.
    EXPECT_EQ(Decimal::from_value(Value(2.675))->to_fixed(2), "2.68");
    EXPECT_EQ(Decimal::from_value(Value(0.1))->to_string(), "0.1");
    EXPECT_EQ(Decimal::from_value(Value(1e-05))->to_string(), "0.00001");
    EXPECT_EQ(Decimal::from_value(Value(12))->to_string(), "12");
    EXPECT_EQ(Decimal::from_value(Value(" 1.5 "))->to_string(), "1.5");
    EXPECT_FALSE(Decimal::from_value(Value(std::nan(""))));
    EXPECT_FALSE(Decimal::from_value(Value(INFINITY)));
    // Null, a bool and a list are refused, so true is not taken as 1 nor null as 0.
    EXPECT_FALSE(Decimal::from_value(Value()));
    EXPECT_FALSE(Decimal::from_value(Value(true)));
    EXPECT_FALSE(Decimal::from_value(Value(pavo_base::List())));
}

TEST(Decimal, ComparesExactlyAcrossScalesAndSigns) {
    auto d = [](const char* t) { return *Decimal::parse(t); };
    EXPECT_EQ(d("0.01"), d("0.010"));
    // As doubles these two would be equal, so the check needs all the digits compared.
    EXPECT_LT(d("0.0099999999999999999999"), d("0.01"));
    EXPECT_GT(d("1000000.01"), d("1000000"));
    EXPECT_LE(d("1000000"), d("1e6"));
    EXPECT_GT(d("100000.000000000000000000001"), d("100000"));
    EXPECT_LT(d("-5"), d("-4.99"));
    EXPECT_LT(d("-0.5"), d("0"));
    EXPECT_EQ(d("-0"), Decimal());
    EXPECT_DOUBLE_EQ(d("12.345").to_double(), 12.345);
}

TEST(Decimal, AddsExactlyAndRefusesSumsBeyondItsDigits) {
    auto d = [](const char* t) { return *Decimal::parse(t); };
    EXPECT_EQ(Decimal::add(d("0.1"), d("0.2"))->to_string(), "0.3");
    EXPECT_EQ(Decimal::add(d("10"), d("2.5"))->to_string(), "12.5");
    EXPECT_EQ(Decimal::add(d("-1.25"), d("1.25"))->to_string(), "0");
    // The exact sum needs 29 digits. So does the next one, with 19 whole digits and 10 decimals,
    // though it is far smaller.
    EXPECT_FALSE(Decimal::add(d("9999999999999999999999999999"), d("1")));
    EXPECT_FALSE(Decimal::add(d("1000000000000000000"), d("0.0000000001")));
}
