/*
 * Checks the helpers behind a WeChat recharge with literal inputs, needing neither a window nor a
 * server. Most tests are tables: JSON text is parsed, passed to one helper and compared with the
 * expected value, with the input or a case name printed on failure. They cover finding the payment
 * method in a reply, taking an order out of its envelopes, counting the seconds until it expires,
 * and turning its code into a matrix with a pixel layout. The tests share no state and can run in
 * any order.
 */
#include "pavo_app/account/recharge_helpers.h"

#include <gtest/gtest.h>

#include "pavo_app/account/qr.h"
#include "pavo_base/json.h"
#include "tests/support/json_text.h"

using namespace pavo_app::account;
using pavo_base::Value;

// An entry is refused for available false, but not for null, 0 or the text "false". With no usable
// entry, an object reply still gives an empty record unless payment_enabled is exactly false;
// lists, text and null give none. The too-deep case sets payment_enabled to false for that reason:
// otherwise the fallback's {} would look the same as finding the nested {}.
TEST(WeChatMethod, FoundInEveryReplyShapeTheServiceUses) {
    struct Case {
        const char* name;
        const char* reply;
        const char* info; // expected record; nullptr: none
    } cases[] = {
        {"record in a methods list", R"({"methods": [{"type": "alipay"}, {"type": "wxpay", "enabled": true}]})",
         R"({"type": "wxpay", "enabled": true})"},
        {"member of nested methods", R"({"data": {"methods": {"WeChat-Pay": {"available": true, "fee": 0}}}})",
         R"({"available": true, "fee": 0})"},
        {"member flag true", R"({"weixin": true})", R"({"available": true})"},
        {"member flag text", R"({"wxpay": "on"})", R"({"available": true})"},
        {"available null counts", R"({"channels": [{"payment_type": "wxpay", "available": null}]})",
         R"({"payment_type": "wxpay", "available": null})"},
        {"available 0 counts", R"({"providers": [{"code": " WXPAY_direct ", "available": 0}]})",
         R"({"code": " WXPAY_direct ", "available": 0})"},
        {"available text false counts", R"([{"name": "wechat", "available": "false"}])",
         R"({"name": "wechat", "available": "false"})"},
        {"available wins over enabled",
         R"({"methods": [{"type": "wxpay", "available": false, "enabled": true}], "payment_enabled": false})", nullptr},
        {"first available in member order", R"({"wxpay": {"available": false}, "wechat": {"id": 2}})", R"({"id": 2})"},
        {"only a disabled entry falls back", R"({"methods": [{"type": "wxpay", "enabled": false}]})", "{}"},
        {"payment switched off", R"({"payment_enabled": false, "methods": [{"type": "alipay"}]})", nullptr},
        {"payment_enabled 0 is not off", R"({"payment_enabled": 0})", "{}"},
        {"payment_enabled null is not off", R"({"payment_enabled": null})", "{}"},
        {"list without wechat", R"([{"type": "alipay"}])", nullptr},
        {"text", R"("wxpay")", nullptr},
        {"null", "null", nullptr},
        {"depth 6 is searched", R"({"a":{"b":{"c":{"d":{"e":{"wxpay":{"n":6}}}}}}})", R"({"n": 6})"},
        {"deeper than 6 is not", R"({"payment_enabled": false, "a":{"b":{"c":{"d":{"e":{"f":{"g":{"wxpay":{}}}}}}}}})",
         nullptr},
        {"preferred keys first", R"({"other": {"wxpay": {"from": "other"}}, "data": {"wxpay": {"from": "data"}}})",
         R"({"from": "data"})"},
    };
    for (const auto& c : cases) {
        const MethodInfo found = method_info(json(c.reply));
        EXPECT_EQ(found.method, "wxpay") << c.name;
        // No record and an empty record are different answers: nullptr expects the first, "{}" the
        // second.
        if (c.info == nullptr) {
            EXPECT_FALSE(found.info.has_value()) << c.name;
        } else {
            ASSERT_TRUE(found.info.has_value()) << c.name;
            EXPECT_EQ(*found.info, json(c.info)) << c.name;
        }
    }
}

TEST(WeChatMethod, NamesNormalise) {
    EXPECT_EQ(normalize_method_name(Value("WeChat-Pay")), "wechat_pay");
    EXPECT_EQ(normalize_method_name(Value("  wechat_pay ")), "wechat_pay");
    // A value that is not text becomes empty, not "0".
    EXPECT_EQ(normalize_method_name(Value(0)), "");
    EXPECT_EQ(normalize_method_name(Value()), "");
}

// The payload with five nested data members loses four and keeps {"data": {"id": 5}}. A member
// that is no object, such as "data": "x", is passed over for the next envelope, and a payload that
// is no object gives {}.
TEST(OrderRecord, EnvelopesAreRemovedUpToFourLevels) {
    struct Case {
        const char* payload;
        const char* order;
    } cases[] = {
        {R"({"data": {"order": {"id": 1}}})", R"({"id": 1})"},
        {R"({"data": "x", "order": {"id": 2}})", R"({"id": 2})"},
        {R"({"id": 3, "status": "PENDING"})", R"({"id": 3, "status": "PENDING"})"},
        {R"([{"id": 4}])", "{}"},
        {R"("text")", "{}"},
        {R"({"data":{"data":{"data":{"data":{"data":{"id":5}}}}}})", R"({"data": {"id": 5}})"},
        {R"({"payment_order": {"data": {"id": 6}}})", R"({"id": 6})"},
    };
    for (const auto& c : cases) EXPECT_EQ(unwrap_order(json(c.payload)), json(c.order)) << c.payload;
}

TEST(OrderRecord, SecondsUntilExpiryAreCappedAndReadInUtc) {
    using namespace std::chrono;
    // 2026-01-01T10:00:00Z
    const system_clock::time_point now{seconds(1767261600)};
    struct Case {
        const char* value; // JSON
        int seconds;
    } cases[] = {
        {"null", 300},
        {R"("")", 300},
        {"false", 300},
        {R"("2026-01-01T10:10:00Z")", 300},
        {R"("2026-01-01T10:02:00Z")", 120},
        {R"("2026-01-01T10:02:00+00:00")", 120},
        {R"("2026-01-01T10:02:00")", 120},
        {R"("2026-01-01 18:02:00.750+08:00")", 120},
        {R"("2026-01-01T10:02:00.9Z")", 120},
        {R"("2026-01-01T05:02:00-05:00")", 120},
        {R"("2026-01-01T09:00:00Z")", 0},
        {R"("2026-01-01")", 0},
        {R"("soon")", 300},
        {R"("2026-02-30T10:00:00Z")", 300},
        {"12", 300},
    };
    // Unreadable values, including the impossible 30 February, give the cap of 300, while past
    // times give 0. A time without an offset counts as UTC, and fractions are dropped:
    // 18:02:00.750+08:00 is 10:02:00.750 UTC, which leaves 120.
    for (const auto& c : cases) EXPECT_EQ(seconds_until(json(c.value), 300, now), c.seconds) << c.value;
    EXPECT_EQ(seconds_until(json(R"("2026-01-01T10:02:00Z")"), 60, now), 60);
}

TEST(QrCode, MatrixCarriesAThreeModuleQuietZoneAndLevelMVersion) {
    const QrMatrix small = qr_matrix("weixin://wxpay/bizpayurl?pr=abc");
    ASSERT_GT(small.modules, 0);
    // A QR code of version v is 17 + 4v modules wide. Version 1 has 21, or 27 with three quiet
    // modules on both sides, and 27 - 6 - 17 = 4 divides by 4.
    EXPECT_EQ((small.modules - 2 * kQrQuietZone - 17) % 4, 0);
    for (int i = 0; i < small.modules; ++i) {
        for (int q = 0; q < kQrQuietZone; ++q) {
            EXPECT_FALSE(small.at(q, i));
            EXPECT_FALSE(small.at(i, q));
            EXPECT_FALSE(small.at(small.modules - 1 - q, i));
            EXPECT_FALSE(small.at(i, small.modules - 1 - q));
        }
    }
    // A dark module right here shows that the quiet zone is no wider than the constant says.
    EXPECT_TRUE(small.at(kQrQuietZone, kQrQuietZone)); // finder pattern corner
    EXPECT_EQ(qr_matrix("").modules, 0);
    EXPECT_EQ(qr_matrix(std::string(4000, 'x')).modules, 0); // more than version 40 holds
}

TEST(QrCode, TheLongestTextAVersion40CodeHoldsIsDrawnAndOneByteMoreIsRefused) {
    // 177 is the side of version 40, 17 + 4 * 40.
    EXPECT_EQ(qr_matrix(std::string(kQrMaxBytes, 'x')).modules, 177 + 2 * kQrQuietZone);
    EXPECT_EQ(qr_matrix(std::string(kQrMaxBytes + 1, 'x')).modules, 0);
    // A service's 10 MiB "code" is refused without encoding it.
    EXPECT_EQ(qr_matrix(std::string(10 << 20, 'x')).modules, 0);
}

// The scale is 232 / modules rounded down, and half of the rest is the offset: 35 modules at 6
// pixels take 210, leaving 22 and so 11. With 300 modules the scale stays at 1 and the offset at 0
// instead of going negative.
TEST(QrCode, LayoutCentresWholePixelModules) {
    struct Case {
        int modules, scale, offset;
    } cases[] = {{27, 8, 8}, {35, 6, 11}, {183, 1, 24}, {300, 1, 0}};
    for (const auto& c : cases) {
        const QrLayout layout = qr_layout(c.modules, 232);
        EXPECT_EQ(layout.scale, c.scale) << c.modules;
        EXPECT_EQ(layout.offset, c.offset) << c.modules;
    }
}
