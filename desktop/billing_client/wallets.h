// The signed-in user's two wallets (model and media), transfers between them,
// and payment orders. Only the wallet read is retried: after a connection reset
// it makes up to three attempts, 0.35 s and 0.85 s apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/decimal.h"
#include "pavo_base/value.h"

namespace billing_client {

// Texts (lower case) that mark a wallet-read failure as a connection reset.
inline constexpr std::string_view TRANSIENT_MARKERS[] = {
    "winerror 10054", "connection reset", "forcibly closed", "远程主机强迫关闭", "远程主机强制关闭",
};
// Pause before attempts 1, 2 and 3 of the wallet read, in seconds.
inline constexpr double WALLET_ATTEMPT_PAUSES[] = {0.0, 0.35, 0.85};

pavo_base::Dict get_wallets();
// `direction`: "sub2_to_new" or "new_to_sub2" (any case, blanks around);
// `amount_cny`: a number or numeric text above 0; `idempotency_key`: not blank.
pavo_base::Dict transfer_wallet_balance(const pavo_base::Value& direction, const pavo_base::Value& amount_cny,
                                        const pavo_base::Value& idempotency_key);
// Kept as part of the billing interface; no window lists transfers yet.
pavo_base::Dict get_wallet_transfers();

// A request to the payment endpoints of the billing service; the reply's
// `data` member when present.
pavo_base::Value payment_request_json(std::string_view method, std::string_view path,
                                      const std::optional<pavo_base::Value>& body = std::nullopt, double timeout = 20);
pavo_base::Value get_checkout_info();
pavo_base::Value create_payment_order(const pavo_base::Value& amount_cny,
                                      const pavo_base::Value& payment_type = "wxpay",
                                      const pavo_base::Value& order_type = "balance");
pavo_base::Value get_payment_order(const pavo_base::Value& order_id);
// Kept as part of the billing interface; the recharge dialog polls instead.
pavo_base::Value verify_payment_order(const pavo_base::Value& out_trade_no);
pavo_base::Value cancel_payment_order(const pavo_base::Value& order_id);

// An amount in yuan as an exact decimal: a number (a double by its shortest
// text), or text holding a decimal number. Throws ArgumentError otherwise
// (NaN, infinities and numbers beyond 28 digits included).
pavo_base::Decimal amount_value(const pavo_base::Value& amount);
// The amount as the request's JSON number. The body is a dynamic value whose
// numbers are doubles, written as their shortest text: that text must be the
// amount's own digits, so an amount no double carries exactly (over 15
// significant digits) is refused rather than sent changed.
pavo_base::Value amount_json(const pavo_base::Decimal& amount);
// One path segment: every byte but ASCII letters, digits and "-._~" as %XX.
std::string encode_path_segment(const pavo_base::Value& id);

} // namespace billing_client
