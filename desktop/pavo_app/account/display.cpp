#include "pavo_app/account/display.h"

#include "pavo_base/text.h"

namespace pavo_app::account {

using pavo_base::Decimal;
using pavo_base::Value;

namespace {

// A figure: present, not blank, a decimal number.
std::optional<Decimal> figure(const Value& v) {
    if (v.is_null() || v.is_bool()) return std::nullopt;
    return Decimal::from_value(v);
}

} // namespace

std::string money_text(const Decimal& amount) {
    return "¥" + amount.to_fixed(2);
}

std::string phone_text(const Value& me) {
    const auto* record = me.if_dict();
    if (!record) return "未登录";
    Value user = record->get("user");
    // An account name is a text or a number; a list, object or flag in its
    // place is no name to show ("['138…']" or "True" is no phone number).
    for (const Value& v : {user.is_dict() ? user.get("phone") : Value(), record->get("phone"), record->get("username")})
        if ((v.is_string() || v.is_number()) && pavo_base::truthy(v)) return pavo_base::to_str(v);
    return "未登录";
}

std::string money(const Value& me) {
    const auto* record = me.if_dict();
    if (!record) return "¥0.00";
    for (const char* key : {"balance_cny", "balance", "credit", "amount"})
        if (auto amount = figure(record->get(key))) return money_text(*amount);
    return "¥0.00";
}

std::string money_value(const Value& value) {
    auto amount = figure(value);
    return money_text(amount ? *amount : Decimal());
}

std::optional<Decimal> wallet_total_cny(const Value& payload) {
    const auto* record = payload.if_dict();
    if (!record) return std::nullopt;
    if (auto total = figure(record->get("total_balance_cny"))) return total;
    const auto* wallets = record->find("wallets");
    if (!wallets || !wallets->is_dict()) return std::nullopt;
    std::optional<Decimal> sum;
    for (const char* name : {"ai", "media"}) {
        Value wallet = wallets->get(name);
        if (!wallet.is_dict()) continue;
        if (auto amount = figure(wallet.get("balance_cny"))) {
            auto added = sum ? Decimal::add(*sum, *amount) : amount;
            if (added) sum = added;
        }
    }
    return sum;
}

std::string account_button_text(const Value& me, const Value& wallets, bool login_stored) {
    if (pavo_base::truthy(me)) {
        auto total = wallet_total_cny(wallets);
        return "●  " + phone_text(me) + "    " + (total ? money_text(*total) : money(me));
    }
    return login_stored ? "●  已登录，点击刷新" : "●  登录/注册";
}

} // namespace pavo_app::account
