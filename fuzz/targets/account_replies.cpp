// The account and payment services' replies once parsed, as the window reads
// them: the account entry's texts, the balance as money with two decimals,
// the WeChat Pay method of a checkout reply, the order inside its envelopes
// and a QR code's seconds left, for any JSON value the services send.
#include "fuzz.h"
#include "pavo_app/account/display.h"
#include "pavo_app/account/recharge_helpers.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"

#include <chrono>
#include <string>

namespace account = pavo_app::account;
using pavo_base::Value;

namespace {

// "¥", an optional minus, digits, a point and two digits.
bool money_form(const std::string& text) {
    const std::string_view yuan = "¥";
    if (!text.starts_with(yuan)) return false;
    std::string_view rest = std::string_view(text).substr(yuan.size());
    if (rest.starts_with('-')) rest.remove_prefix(1);
    const auto point = rest.find('.');
    if (point == 0 || point == std::string_view::npos || rest.size() != point + 3) return false;
    return rest.substr(0, point).find_first_not_of("0123456789") == std::string_view::npos &&
           rest.substr(point + 1).find_first_not_of("0123456789") == std::string_view::npos;
}

void check_money(const std::string& text, const char* what) {
    FUZZ_CHECK(money_form(text), std::string(what) + ": " + text);
}

} // namespace

FUZZ_TARGET(account_replies) {
    const auto parsed = pavo_base::parse_json(data);
    if (!parsed) return;
    const Value& reply = *parsed;
    // The same reply as the profile and as the wallets record.
    FUZZ_CHECK(pavo_base::is_valid_utf8(account::phone_text(reply)), "phone");
    check_money(account::money(reply), "profile balance");
    check_money(account::money_value(reply), "a value");
    check_money(account::money_value(reply.get("balance_cny")), "balance_cny");
    if (const auto total = account::wallet_total_cny(reply)) check_money(account::money_text(*total), "total");
    for (const bool stored : {false, true}) {
        const std::string button = account::account_button_text(reply, reply, stored);
        FUZZ_CHECK(pavo_base::is_valid_utf8(button) && button.starts_with("●  "), button);
    }
    // The same reply as a checkout answer and as an order.
    const account::MethodInfo method = account::method_info(reply);
    FUZZ_CHECK(method.method == "wxpay", method.method);
    FUZZ_CHECK(!method.info || method.info->is_dict(), pavo_base::to_json(*method.info));
    const Value order = account::unwrap_order(reply);
    FUZZ_CHECK(order.is_dict(), pavo_base::to_json(order));
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)); // 2026-01-01
    for (const Value& expiry : {reply, order.get("expires_at"), order.get("expire_time")}) {
        const int left = account::seconds_until(expiry, 300, now);
        FUZZ_CHECK(left >= 0 && left <= 300, std::to_string(left));
    }
    (void)account::normalize_method_name(reply);
}
