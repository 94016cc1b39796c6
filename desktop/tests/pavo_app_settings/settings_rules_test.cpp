/*
 * Exercises the settings calculations with plain values and no window, comparing each result with
 * a table or a fixed list. The wallet figures travel from JSON text through parse_json and
 * wallet_values to money_text, so fallback and rounding are checked together. The label tests turn
 * physical pixels into logical ones. The last two pin the section order and the wording of the
 * pricing catalog, so an edit to those texts can fail here with no logic changed. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "pavo_app/account/display.h"
#include "pavo_app/settings/adaptive_label.h"
#include "pavo_app/settings/operator_names.h"
#include "pavo_app/settings/settings_page.h"
#include "pavo_base/json.h"
#include "pavo_pricing_catalog/pricing_catalog.h"

using namespace pavo_app::settings;

// A readable total wins over the wallets, even a zero one: total 0 with wallets of 5 and 6 shows
// ¥0.00. A missing, null, empty or non-numeric total gives way to the sum, 12.5 + 3 = 15.50. A
// wallet whose balance cannot be read counts as 0.
TEST(SettingsAccountFigures, ThreeFiguresFromTheWalletRecordRoundedAsTheirDoubles) {
    struct Case {
        const char* payload;
        const char *total, *ai, *media;
    } cases[] = {
        {"null", "¥0.00", "¥0.00", "¥0.00"},
        {R"({"wallets": {"ai": {"balance_cny": "12.5"}, "media": {"balance_cny": 3}}})", "¥15.50", "¥12.50", "¥3.00"},
        {R"({"total_balance_cny": "", "wallets": {"ai": {"balance_cny": 1}, "media": {"balance_cny": 2}}})", "¥3.00",
         "¥1.00", "¥2.00"},
        {R"({"total_balance_cny": "abc", "wallets": {"ai": {"balance_cny": 1}}})", "¥1.00", "¥1.00", "¥0.00"},
        {R"({"total_balance_cny": 0, "wallets": {"ai": {"balance_cny": 5}, "media": {"balance_cny": 6}}})", "¥0.00",
         "¥5.00", "¥6.00"},
        {R"({"total_balance_cny": 99, "wallets": {"ai": {"balance_cny": 5}}})", "¥99.00", "¥5.00", "¥0.00"},
        {R"({"wallets": {"ai": {"balance_cny": "many"}, "media": {"balance_cny": 4}}})", "¥4.00", "¥0.00", "¥4.00"},
        {R"({"wallets": [1, 2]})", "¥0.00", "¥0.00", "¥0.00"},
        {R"({"wallets": null, "total_balance_cny": null})", "¥0.00", "¥0.00", "¥0.00"},
        {R"({"total_balance_cny": -1.25})", "¥-1.25", "¥0.00", "¥0.00"},
        {R"({"total_balance_cny": 12345.6})", "¥12345.60", "¥0.00", "¥0.00"},
        // Rounded from the double: 2.675 lies below, 12.345 above.
        {R"({"total_balance_cny": 2.675, "wallets": {"ai": {"balance_cny": 0.125}, "media": {"balance_cny": "12.345"}}})",
         "¥2.67", "¥0.12", "¥12.35"},
        {R"({"wallets": {"ai": {"balance_cny": true}, "media": {"balance_cny": false}}})", "¥1.00", "¥1.00", "¥0.00"},
        {R"([1])", "¥0.00", "¥0.00", "¥0.00"},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so each payload has to be valid JSON; bad
        // figures belong inside the document, as "abc" and "many" do.
        const WalletFigures f = wallet_values(*pavo_base::parse_json(c.payload));
        EXPECT_EQ(pavo_app::account::money_text(f.total), c.total) << c.payload;
        EXPECT_EQ(pavo_app::account::money_text(f.ai), c.ai) << c.payload;
        EXPECT_EQ(pavo_app::account::money_text(f.media), c.media) << c.payload;
    }
}

// Without options the padding is 36: 900 / 1.5 = 600, less 36 gives 564, and a reserved 92 more
// gives 472. A result that is too small is raised to 140 (100 - 36 = 64), widths of 1 and 2 give
// no wrap, and a scale of 0 counts as 1.
TEST(SettingsAdaptiveLabel, WrapFollowsThePhysicalWidthDividedByTheScaling) {
    struct Case {
        int width_px;
        double scale;
        AdaptiveLabelOptions o;
        std::optional<int> wrap;
    } cases[] = {
        {900, 1.0, {}, 864},
        {900, 1.5, {}, 564},
        {900, 1.5, {.horizontal_padding = 36, .reserved_width = 92}, 472},
        {900, 1.5, {.horizontal_padding = 0}, 600},
        {100, 1.0, {}, 140},
        {2, 1.0, {}, std::nullopt},
        {1, 1.5, {}, std::nullopt},
        {900, 0.0, {}, 864},
        {901, 1.5, {}, 564}, // the quotient is truncated before the paddings go
    };
    for (const auto& c : cases)
        EXPECT_EQ(adaptive_wrap(c.width_px, c.scale, c.o), c.wrap) << c.width_px << " at " << c.scale;
}

// The margin is 2: 60 becomes 62, and 37 / 1.25 = 29.6 plus 2 is 31.6, which gives 32. Heights
// stop at 24 from below, and a scale of 0 counts as 1.
TEST(SettingsAdaptiveLabel, HeightIsTheLogicalTextHeightPlusAMargin) {
    EXPECT_EQ(adaptive_height(37, 1.25), 32);
    EXPECT_EQ(adaptive_height(0, 1.0), 24);
    EXPECT_EQ(adaptive_height(60, 1.0), 62);
    EXPECT_EQ(adaptive_height(60, 0.0), 62);
}

TEST(SettingsSections, TenSectionsInSidebarOrder) {
    std::vector<std::string> ids;
    for (const Section& s : SETTINGS_SECTIONS) ids.emplace_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"pricing", "account", "recharge", "refund", "feedback", "privacy", "ai",
                                             "service", "minor", "about"}));
}

// Every text that sends the user to the WeChat official account names the
// same account as the settings page's own cards.
TEST(SettingsOperatorNames, EveryCatalogTextNamesTheSameOfficialAccount) {
    std::vector<std::string_view> texts;
    for (const auto& [title, text] : pavo_pricing_catalog::RECHARGE_NOTES) texts.push_back(text);
    for (const auto& [title, text] : pavo_pricing_catalog::REFUND_RULES) texts.push_back(text);
    for (const auto& [key, page] : pavo_pricing_catalog::SETTINGS_LEGAL_CONTENT)
        for (const auto& section : page.sections)
            for (std::string_view paragraph : section.paragraphs) texts.push_back(paragraph);
    // Counts the texts that mention an official account; without it the loop would also pass when
    // none of them did.
    int naming = 0;
    for (std::string_view text : texts) {
        if (text.find("公众号") == std::string_view::npos) continue;
        ++naming;
        EXPECT_NE(text.find(WECHAT_OFFICIAL_ACCOUNT), std::string_view::npos) << text;
    }
    EXPECT_GE(naming, 2); // the recharge notes and the refund rules at least
}
