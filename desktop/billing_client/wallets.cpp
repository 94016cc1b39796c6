/*
 * Sends the signed-in user's wallet and payment requests. Each one needs the current access token,
 * and an empty token ends the call with an error. Wallet calls return what request_json gives,
 * while payment calls go through payment_request_json, which also unwraps the reply. Amounts pass
 * through amount_value and then amount_json, so a body holds only numbers that survive conversion
 * to a double. The free functions at the end run the same methods on a temporary Client.
 */
#include "billing_client/wallets.h"

#include "billing_client/auth.h"
#include "billing_client/client.h"
#include "billing_client/errors.h"
#include "billing_client/transport.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_base/url_text.h"

namespace billing_client {

using pavo_base::Dict;
using pavo_base::text_of;
using pavo_base::Value;

namespace {

std::string require_token(const char* signed_out_text) {
    std::string token = current_access_token();
    if (token.empty()) throw pavo_base::RuntimeError(signed_out_text);
    return token;
}

// Searches the texts of the whole error chain, so a general error whose cause names the reset
// counts too. Texts are lower-cased because the markers are: "Connection reset by peer" matches
// "connection reset".
bool is_transient(const std::exception& error) {
    for (const auto& text : error_chain_texts(error)) {
        std::string folded = pavo_base::lower(text);
        for (auto marker : TRANSIENT_MARKERS)
            if (folded.find(marker) != std::string::npos) return true;
    }
    return false;
}

} // namespace

pavo_base::Decimal amount_value(const Value& amount) {
    // A value of the wrong kind and text that is no decimal number give the caller the same error.
    if (!amount.is_number() && !amount.is_string()) throw pavo_base::ArgumentError("金额格式不正确");
    auto value = pavo_base::Decimal::from_value(amount);
    if (!value) throw pavo_base::ArgumentError("金额格式不正确");
    return *value;
}

Value amount_json(const pavo_base::Decimal& amount) {
    // Converting to double and back shows whether digits were lost: 9007199254740993 becomes
    // 9007199254740992, differs from the amount and is refused.
    Value number(amount.to_double());
    auto written = pavo_base::Decimal::from_value(number);
    if (!written || *written != amount) throw pavo_base::ArgumentError("金额格式不正确");
    return number;
}

// Keeps an id inside its own segment: "a/b" becomes "a%2Fb" and cannot add a level to the path.
std::string encode_path_segment(const Value& id) {
    return pavo_base::percent_encode(text_of(id));
}

Dict Client::get_wallets() const {
    std::string token = require_token("未登录");
    for (int attempt = 0; attempt < 3; ++attempt) {
        // `attempt` indexes the pauses, so the loop bound must not exceed their number. The first
        // pause is 0 and is skipped.
        if (WALLET_ATTEMPT_PAUSES[attempt] > 0) transport_.wait(WALLET_ATTEMPT_PAUSES[attempt]);
        try {
            return request_json("GET", "/me/wallets", std::nullopt, token, 20);
        } catch (const std::runtime_error& e) {
            // The third failure is rethrown whatever its kind, so the loop ends in a result or an
            // exception and the throw after it is never reached.
            if (attempt == 2 || !is_transient(e)) throw;
            pavo_base::drop_error(e, "a transient failure is tried again; the last one is thrown");
        }
    }
    throw std::logic_error("unreachable");
}

Dict Client::transfer_wallet_balance(const Value& direction, const Value& amount_cny,
                                     const Value& idempotency_key) const {
    std::string token = require_token("未登录");
    // The cleaned form is both compared and sent: " Sub2_To_New " goes out as "sub2_to_new".
    std::string dir = pavo_base::lower(pavo_base::strip(text_of(direction)));
    if (dir != "sub2_to_new" && dir != "new_to_sub2") throw pavo_base::ArgumentError("不支持的余额划转方向");
    pavo_base::Decimal amount = amount_value(amount_cny);
    if (amount <= pavo_base::Decimal()) throw pavo_base::ArgumentError("划转金额必须大于 0");
    // The key must come from the caller, as none is made up here. Blanks around it are dropped, so
    // they cannot turn a repeated key into a different one.
    std::string key(pavo_base::strip(text_of(idempotency_key)));
    if (key.empty()) throw pavo_base::ArgumentError("缺少幂等键");
    Dict body{{"direction", dir}, {"amount_cny", amount_json(amount)}, {"idempotency_key", key}};
    // Not retried: when the connection breaks, the transfer may already have been made. A caller
    // who repeats it should pass the same key.
    return request_json("POST", "/wallet/bridge/transfer", Value(body), token, 45);
}

Dict Client::get_wallet_transfers() const {
    std::string token = require_token("未登录");
    return request_json("GET", "/wallet/bridge/transfers", std::nullopt, token, 20);
}

Value Client::payment_request_json(std::string_view method, std::string_view path, const std::optional<Value>& body,
                                   double timeout) const {
    std::string token = require_token("未登录，无法使用充值服务");
    std::string full(path);
    // "payment/orders" becomes "/payment/orders", and an empty path becomes "/".
    if (!full.starts_with('/')) full.insert(full.begin(), '/');
    return unwrap_api_response(Value(request_json(method, full, body, token, timeout)));
}

Value Client::get_checkout_info() const {
    return payment_request_json("GET", "/payment/checkout-info");
}

Value Client::create_payment_order(const Value& amount_cny, const Value& payment_type, const Value& order_type) const {
    // The amount is checked before the token is read, so a bad amount is reported even when nobody
    // is signed in.
    Value amount = amount_json(amount_value(amount_cny));
    // The fallback covers callers that pass an explicit null, which the default arguments in the
    // header do not catch.
    std::string type = pavo_base::truthy(payment_type) ? pavo_base::to_str(payment_type) : "wxpay";
    std::string order = pavo_base::truthy(order_type) ? pavo_base::to_str(order_type) : "balance";
    Dict body{{"amount_cny", amount}, {"payment_type", type}, {"order_type", order}};
    return payment_request_json("POST", "/payment/orders", Value(body), 30);
}

Value Client::get_payment_order(const Value& order_id) const {
    return payment_request_json("GET", "/payment/orders/" + encode_path_segment(order_id));
}

Value Client::verify_payment_order(const Value& out_trade_no) const {
    return payment_request_json("POST", "/payment/orders/verify", Value(Dict{{"out_trade_no", text_of(out_trade_no)}}));
}

Value Client::cancel_payment_order(const Value& order_id) const {
    // Sends an empty object as the body, which is not the same as the std::nullopt the GET
    // requests pass.
    return payment_request_json("POST", "/payment/orders/" + encode_path_segment(order_id) + "/cancel", Value(Dict()));
}

// The free functions: a client with the standard transport.

Dict get_wallets() {
    return Client().get_wallets();
}
Dict transfer_wallet_balance(const Value& direction, const Value& amount_cny, const Value& idempotency_key) {
    return Client().transfer_wallet_balance(direction, amount_cny, idempotency_key);
}
Dict get_wallet_transfers() {
    return Client().get_wallet_transfers();
}
Value payment_request_json(std::string_view method, std::string_view path, const std::optional<Value>& body,
                           double timeout) {
    return Client().payment_request_json(method, path, body, timeout);
}
Value get_checkout_info() {
    return Client().get_checkout_info();
}
Value create_payment_order(const Value& amount_cny, const Value& payment_type, const Value& order_type) {
    return Client().create_payment_order(amount_cny, payment_type, order_type);
}
Value get_payment_order(const Value& order_id) {
    return Client().get_payment_order(order_id);
}
Value verify_payment_order(const Value& out_trade_no) {
    return Client().verify_payment_order(out_trade_no);
}
Value cancel_payment_order(const Value& order_id) {
    return Client().cancel_payment_order(order_id);
}

} // namespace billing_client
