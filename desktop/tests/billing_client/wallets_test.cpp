/*
 * Checks the wallet and payment calls against the scripted server: when they try again, which
 * input they refuse before sending, and the exact path and body they send. Tests begin with
 * sign_in, because without a token these calls stop at once. They then script replies, make the
 * calls and compare the server's requests with pauses and nominal_timeouts, the fixture's lists of
 * waits between tries and of timeouts asked for.
 */
#include "billing_fixture.h"

#include "billing_client/errors.h"
#include "billing_client/wallets.h"

#include <cmath>

using namespace billing_client;
using namespace billing_test;

using Wallets = BillingTest;

TEST_F(Wallets, RetriesAfterConnectionResetsAtTheScheduledSpacing) {
    sign_in();
    // Replies scripted for the same method and path are used in turn, so two tries are reset and
    // the third succeeds.
    server.on("GET", "/me/wallets", ScriptedResponse::reset());
    server.on("GET", "/me/wallets", ScriptedResponse::reset());
    server.on("GET", "/me/wallets", ScriptedResponse::json(200, R"({"data": {"total": 1}})"));
    EXPECT_EQ(pavo_base::to_json(Value(billing.get_wallets())), R"({"data": {"total": 1}})");
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(pauses, (std::vector<double>{0.35, 0.85}));
    // A new try gets the full 20 seconds again; the time is not shared out among the tries.
    EXPECT_EQ(nominal_timeouts, (std::vector<double>{20, 20, 20}));
}

TEST_F(Wallets, GivesUpAfterThreeResetsWithTheLastError) {
    sign_in();
    // Scripted once but met three times, since the last reply for a path repeats.
    server.on("GET", "/me/wallets", ScriptedResponse::reset());
    EXPECT_THROW(billing.get_wallets(), ConnectionError);
    EXPECT_EQ(server.request_count(), 3u);
    // Two pauses for three tries: after the last failure the error goes to the caller without
    // another wait.
    EXPECT_EQ(pauses, (std::vector<double>{0.35, 0.85}));
}

TEST_F(Wallets, DoesNotRetryFailuresWithoutAResetMarker) {
    sign_in();
    // The words "connection reset" stand in the server's answer here. A reply did arrive, so the
    // text must not set off a retry.
    server.on("GET", "/me/wallets", ScriptedResponse::json(500, R"({"message": "connection reset in the database"})"));
    try {
        billing.get_wallets();
        ADD_FAILURE();
    } catch (const ClientAPIError& e) {
        EXPECT_EQ(e.code(), "SERVICE_ERROR");
        EXPECT_EQ(e.status(), 500);
    }
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(Wallets, SignedOutOperationsSendNothing) {
    // A token made of blanks counts as signed out.
    sign_in("  ");
    EXPECT_EQ(failure([this] { billing.get_wallets(); }), "未登录");
    // "bad" is no valid direction either, so this message shows that the sign-in is checked before
    // the input.
    EXPECT_EQ(failure([this] { billing.transfer_wallet_balance("bad", 1, "k"); }), "未登录");
    EXPECT_EQ(failure([this] { billing.get_wallet_transfers(); }), "未登录");
    EXPECT_EQ(failure([this] { billing.get_checkout_info(); }), "未登录，无法使用充值服务");
    EXPECT_EQ(failure([this] { billing.cancel_payment_order(1); }), "未登录，无法使用充值服务");
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(Wallets, ChecksTransferInputInOrderAndSendsTheNormalisedBody) {
    sign_in();
    // Zero and "-3" are numbers but not positive, while "ten", "0x10", nan and inf are refused for
    // their format. NaN must be caught by that check, because comparing it with 0 is false either
    // way and a test for "not above 0" would let it through.
    struct Case {
        Value direction, amount, key;
        std::string failure;
    } cases[] = {
        {"sub-2-to-new", 1, "k", "不支持的余额划转方向"},
        {"sub2_to_new", 0, "k", "划转金额必须大于 0"},
        {"sub2_to_new", "-3", "k", "划转金额必须大于 0"},
        {"sub2_to_new", "ten", "k", "金额格式不正确"},
        {"sub2_to_new", "nan", "k", "金额格式不正确"},
        {"sub2_to_new", "inf", "k", "金额格式不正确"},
        {"sub2_to_new", std::nan(""), "k", "金额格式不正确"},
        {"sub2_to_new", "0x10", "k", "金额格式不正确"},
        {"sub2_to_new", 5, "   ", "缺少幂等键"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { billing.transfer_wallet_balance(c.direction, c.amount, c.key); }), c.failure)
            << c.failure;
    EXPECT_EQ(server.request_count(), 0u);

    server.on("POST", "/wallet/bridge/transfer", ScriptedResponse::json(200, R"({"data": {"id": 1}})"));
    // Direction, amount and key are trimmed, the direction is lower-cased, and the amount text
    // becomes a number: " 10 " is sent as 10.0.
    auto reply = billing.transfer_wallet_balance("  NEW_TO_SUB2 ", " 10 ", " key-1 ");
    EXPECT_EQ(pavo_base::to_json(Value(reply)), R"({"data": {"id": 1}})");
    EXPECT_EQ(server.requests()[0].body,
              R"({"direction": "new_to_sub2", "amount_cny": 10.0, "idempotency_key": "key-1"})");
    EXPECT_EQ(nominal_timeouts, std::vector<double>{45});

    server.on("GET", "/wallet/bridge/transfers", ScriptedResponse::json(200, R"({"data": [1]})"));
    EXPECT_EQ(pavo_base::to_json(Value(billing.get_wallet_transfers())), R"({"data": [1]})");
    EXPECT_EQ(server.requests().at(1).raw,
              "GET /wallet/bridge/transfers HTTP/1.1\r\nHost: " + host() +
                  "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                  "User-Agent: Pavo-Desktop/1.0.0\r\nAuthorization: Bearer tok-123\r\n\r\n");
    // Moving money is given 45 seconds, listing the transfers 20.
    EXPECT_EQ(nominal_timeouts, (std::vector<double>{45, 20}));
}

TEST_F(Wallets, PaymentRequestsUnwrapDataAndEncodeOrderIds) {
    sign_in("pay-tok");
    // This one reply serves the whole table. The payment calls return just the value of "data", so
    // "ok" must be gone from the result, whereas get_wallets returns the whole reply.
    server.enqueue(ScriptedResponse::json(200, R"({"data": {"order": "o-1"}, "ok": true})"));
    // An order id must stay one path segment, so "a/b c" becomes a%2Fb%20c and non-ASCII text is
    // encoded byte by byte, while "~" stays. An empty payment type and a null order type fall back
    // to wxpay and balance. The trade number is sent with its blanks.
    struct Case {
        std::function<Value()> call;
        std::string method, target, body;
        double timeout;
    } cases[] = {
        {[this] { return billing.get_checkout_info(); }, "GET", "/payment/checkout-info", "", 20},
        {[this] { return billing.create_payment_order(25); }, "POST", "/payment/orders",
         R"({"amount_cny": 25.0, "payment_type": "wxpay", "order_type": "balance"})", 30},
        {[this] { return billing.create_payment_order("-1.5", "", Value()); }, "POST", "/payment/orders",
         R"({"amount_cny": -1.5, "payment_type": "wxpay", "order_type": "balance"})", 30},
        {[this] { return billing.get_payment_order(42); }, "GET", "/payment/orders/42", "", 20},
        {[this] { return billing.get_payment_order("a/b c"); }, "GET", "/payment/orders/a%2Fb%20c", "", 20},
        {[this] { return billing.get_payment_order("订单~1"); }, "GET", "/payment/orders/%E8%AE%A2%E5%8D%95~1", "", 20},
        {[this] { return billing.verify_payment_order(" T-1 "); }, "POST", "/payment/orders/verify",
         R"({"out_trade_no": " T-1 "})", 20},
        {[this] { return billing.cancel_payment_order("x?y"); }, "POST", "/payment/orders/x%3Fy/cancel", "{}", 20},
        {[this] { return billing.payment_request_json("GET", "payment/checkout-info"); }, "GET",
         "/payment/checkout-info", "", 20},
    };
    std::size_t i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Cleared for each row, because the list grows with the requests and is compared with a
        // single value below.
        nominal_timeouts.clear();
        EXPECT_EQ(pavo_base::to_json(c.call()), R"({"order": "o-1"})");
        auto r = server.requests().at(i++);
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Authorization"), "Bearer pay-tok");
        EXPECT_EQ(nominal_timeouts, std::vector<double>{c.timeout});
    }
    EXPECT_THROW(billing.create_payment_order("abc"), pavo_base::ArgumentError);
    // i has counted one request per row, so equality shows that the refused amount "abc" sent
    // nothing.
    EXPECT_EQ(server.request_count(), i);
}

TEST_F(Wallets, AmountsTravelWithTheDigitsTheUserTyped) {
    sign_in();
    server.on("POST", "/wallet/bridge/transfer", ScriptedResponse::json(200, R"({"ok": true})"));
    server.on("POST", "/payment/orders", ScriptedResponse::json(200, R"({"data": {}})"));
    // Amounts pass through a double and are written with the fewest digits that name it: "2.675"
    // stays 2.675 and "1e3" becomes 1000.0. "1e400" is beyond a double's range, and true is not
    // taken for 1.
    struct Case {
        Value amount;
        std::string sent; // "" when refused before sending
    } cases[] = {
        {"12.345", "12.345"},
        {" 0.01 ", "0.01"},
        {"2.675", "2.675"},
        {2.675, "2.675"},
        {"1e3", "1000.0"},
        {"1000000", "1000000.0"},
        {"1e400", ""},
        {"-inf", ""},
        {"0.1000000000000000055511151231257827", ""}, // no double carries these digits
        {Value(true), ""},
    };
    for (const auto& c : cases) {
        // The repr form tells the text "2.675" from the number 2.675 when a row fails.
        SCOPED_TRACE(pavo_base::to_repr(c.amount));
        const auto before = server.request_count();
        if (c.sent.empty()) {
            EXPECT_EQ(failure([&] { billing.transfer_wallet_balance("sub2_to_new", c.amount, "k"); }),
                      "金额格式不正确");
            EXPECT_EQ(failure([&] { billing.create_payment_order(c.amount); }), "金额格式不正确");
            EXPECT_EQ(server.request_count(), before);
            continue;
        }
        // Both calls get the same amount, since a transfer and a payment order must write it
        // alike.
        billing.transfer_wallet_balance("sub2_to_new", c.amount, "k");
        EXPECT_EQ(server.requests().back().body,
                  R"({"direction": "sub2_to_new", "amount_cny": )" + c.sent + R"(, "idempotency_key": "k"})");
        billing.create_payment_order(c.amount);
        EXPECT_EQ(server.requests().back().body,
                  R"({"amount_cny": )" + c.sent + R"(, "payment_type": "wxpay", "order_type": "balance"})");
    }
}
