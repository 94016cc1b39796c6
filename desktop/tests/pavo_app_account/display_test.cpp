/*
 * Runs small JSON records through the functions that write the account's name, its balance and the
 * sidebar entry, and compares the exact strings or figures. The first three tests are tables of a
 * record and its expected result, where odd kinds of value matter as much as plain ones. The last
 * test joins these rules in the entry's full text. No window or service is needed, since each call
 * works on values alone.
 */
#include "pavo_app/account/display.h"

#include <gtest/gtest.h>

#include <optional>

#include "pavo_base/json.h"
#include "testing/quiet_stderr.h"
#include "tests/support/json_text.h"

using namespace pavo_app::account;
using pavo_base::Value;

// The nested phone comes first, then the top-level phone, then the top-level username. Empty text,
// 0 and an empty list count as missing, so a phone of 0 with username "li" gives "li". A nested
// username is not consulted.
TEST(AccountTexts, TheAccountIsTheFirstNonEmptyPhoneOrName) {
    struct Case {
        const char* record;
        const char* shown;
    } cases[] = {
        {R"({"user": {"phone": "138"}, "phone": "139"})", "138"},
        {R"({"user": {"phone": ""}, "phone": "139"})", "139"},
        {R"({"user": "138", "phone": "139"})", "139"},
        {R"({"phone": 0, "username": "li"})", "li"},
        {R"({"phone": 13800000000})", "13800000000"},
        {R"({"user": {"username": "nested"}})", "未登录"},
        // A name of another kind shows in its text form.
        {R"({"user": {"phone": ["a"]}, "phone": {"n": 1}, "username": "li"})", "['a']"},
        {R"({"phone": [], "username": true})", "True"},
        {R"([1])", "未登录"},
        {R"(null)", "未登录"},
    };
    for (const auto& c : cases) EXPECT_EQ(phone_text(json(c.record)), c.shown) << c.record;
}

// A zero or false balance_cny is a real figure and hides a balance of 5 or 9, while blank, null or
// unparsable values and ones that are not finite pass the search on. 0.125 is an exact tie in
// binary and goes to the even cent, 0.12.
TEST(AccountTexts, BalancesAreTheDoubleRoundedToCentsAsPrintfRoundsIt) {
    struct Case {
        const char* record;
        const char* shown;
    } cases[] = {
        // The double of 2.675 lies below it, that of 12.345 above it.
        {R"({"balance_cny": "2.675"})", "¥2.67"},
        {R"({"balance_cny": 2.675})", "¥2.67"},
        {R"({"balance_cny": 0.125})", "¥0.12"},
        {R"({"balance_cny": "12.345"})", "¥12.35"},
        {R"({"balance_cny": " 1e3 "})", "¥1000.00"},
        {R"({"balance_cny": -3.5})", "¥-3.50"},
        {R"({"balance_cny": true})", "¥1.00"},
        {R"({"balance_cny": false, "balance": 9})", "¥0.00"},
        {R"({"balance_cny": 0, "balance": 5})", "¥0.00"},
        {R"({"balance_cny": "", "balance": "ten", "credit": 5})", "¥5.00"},
        {R"({"balance_cny": "  "})", "¥0.00"},
        {R"({"balance_cny": "1,000", "amount": "7"})", "¥7.00"},
        {R"({"balance_cny": "nan", "balance": "inf", "credit": "0x10", "amount": "+4"})", "¥4.00"},
        {R"({"balance_cny": null, "balance": "1e400", "credit": "0.005"})", "¥0.01"},
        {R"({"balance_cny": [], "balance": {}, "credit": "12345.6"})", "¥12345.60"},
        {R"({})", "¥0.00"},
        {R"("12")", "¥0.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(money(json(c.record)), c.shown) << c.record;
    // money_value takes the figure itself, not a record, and has no other field to turn to.
    EXPECT_EQ(money_value(Value()), "¥0.00");
    EXPECT_EQ(money_value(Value("no")), "¥0.00");
    EXPECT_EQ(money_value(Value("2.675")), "¥2.67");
    EXPECT_EQ(money_value(Value(12.345)), "¥12.35");
}

// No usable figure gives nullopt, which must stay distinct from a total of 0.0: only the former
// lets the entry fall back to the account's own balance.
TEST(AccountTexts, WalletTotalPrefersTheTotalThenSumsUsableWallets) {
    struct Case {
        const char* record;
        std::optional<double> total;
    } cases[] = {
        {R"({"total_balance_cny": "12.5"})", 12.5},
        {R"({"total_balance_cny": 0})", 0.0},
        {R"({"total_balance_cny": "x", "wallets": {"ai": {"balance_cny": 1.5}, "media": {"balance_cny": "2"}}})", 3.5},
        {R"({"wallets": {"ai": {"balance_cny": 0.1}, "media": {"balance_cny": 0.2}}})", 0.1 + 0.2},
        {R"({"wallets": {"ai": {"balance_cny": "10"}, "media": {"balance_cny": " "}}})", 10.0},
        {R"({"wallets": {}})", std::nullopt},
        {R"({"wallets": {"ai": 5, "media": {"balance_cny": null}}})", std::nullopt},
        {R"({"wallets": [1]})", std::nullopt},
        {R"([])", std::nullopt},
    };
    // The comparison is exact, so the table writes 0.1 + 0.2; that sum of doubles differs from
    // 0.3.
    for (const auto& c : cases) EXPECT_EQ(wallet_total_cny(json(c.record)), c.total) << c.record;
}

TEST(AccountTexts, TheEntryNamesTheAccountAndTheWalletTotalFirst) {
    const Value me = json(R"({"user": {"phone": "13800000000"}, "balance_cny": "3"})");
    EXPECT_EQ(account_button_text(me, json(R"({"total_balance_cny": "12.5"})"), true), "●  13800000000    ¥12.50");
    // Without wallet data the record's own 3 is shown.
    EXPECT_EQ(account_button_text(me, Value(), true), "●  13800000000    ¥3.00");
    EXPECT_EQ(account_button_text(
                  me, json(R"({"wallets": {"ai": {"balance_cny": 10}, "media": {"balance_cny": 2.5}}})"), true),
              "●  13800000000    ¥12.50");
    // Neither record names an account, so the last argument's login state picks the prompt.
    EXPECT_EQ(account_button_text(Value(), Value(), true), "●  已登录，点击刷新");
    EXPECT_EQ(account_button_text(json("{}"), Value(), false), "●  登录/注册");
}
