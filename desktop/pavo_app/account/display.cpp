/*
 * Turns loosely typed profile and wallet records into the strings the account widgets show.
 * Amounts pass through money_figure, which yields a finite double or nothing, and then through
 * money_text, so a missing or malformed field ends in a fallback text. account_button_text sits on
 * top: it joins the phone text with the wallets' total, or with the profile's own balance when
 * there is no total. The functions share no state and can be called in any order.
 */
#include "pavo_app/account/display.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "pavo_base/text.h"

namespace pavo_app::account {

using pavo_base::Value;

namespace {

// Whether `t` spells one decimal number: a sign, digits with at most one
// point (at least one digit), an optional exponent. No "nan", "inf", hex or
// digit groups: a balance is written as a plain number.
bool decimal_spelling(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9') ++digits;
        else if (t[i] == '.' && !point) point = true;
        else break;
    }
    // A lone sign or point is no number: "-" and "." fail here, while "5." and ".5" pass.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        // An exponent mark needs a digit after it: "1e" and "1e+" fail, "1e+2" passes.
        if (i == start) return false;
    }
    // Leftover characters fail the text: "1.2.3" stops at the second point, with i = 3 of 5.
    return i == t.size();
}

} // namespace

std::optional<double> money_figure(std::string_view text) {
    const std::string_view t = pavo_base::strip(text);
    if (!decimal_spelling(t)) return std::nullopt;
    // from_chars takes no leading "+"; the spelling check has vouched for the rest.
    const std::string_view digits = t.front() == '+' ? t.substr(1) : t;
    double d = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // A well-formed text can still be unusable: "1e999" does not fit a double, from_chars reports
    // that in ec, and the caller gets nothing.
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<double> money_figure(const Value& v) {
    switch (v.type()) {
        case Value::Type::Bool: return v.as_bool() ? 1.0 : 0.0;
        case Value::Type::Int:
        case Value::Type::Double: return std::isfinite(v.as_double()) ? std::optional(v.as_double()) : std::nullopt;
        case Value::Type::String: return money_figure(std::string_view(v.as_string()));
        default: return std::nullopt;
    }
}

std::string money_text(double amount) {
    return fmt::format("¥{:.2f}", amount);
}

std::string phone_text(const Value& me) {
    const auto* record = me.if_dict();
    if (!record) return "未登录";
    Value user = record->get("user");
    // The candidates stand in order of preference. An empty Value takes the first place when
    // "user" is not an object, so the loop moves on to the record's own fields.
    for (const Value& v : {user.is_dict() ? user.get("phone") : Value(), record->get("phone"), record->get("username")})
        if (pavo_base::truthy(v)) return pavo_base::to_str(v);
    return "未登录";
}

std::string money(const Value& me) {
    const auto* record = me.if_dict();
    if (!record) return "¥0.00";
    // Zero is a usable figure: a "balance_cny" of 0 ends the search with ¥0.00 even if "credit"
    // holds 5.
    for (const char* key : {"balance_cny", "balance", "credit", "amount"})
        if (auto amount = money_figure(record->get(key))) return money_text(*amount);
    return "¥0.00";
}

std::string money_value(const Value& value) {
    return money_text(money_figure(value).value_or(0.0));
}

std::optional<double> wallet_total_cny(const Value& payload) {
    const auto* record = payload.if_dict();
    if (!record) return std::nullopt;
    if (auto total = money_figure(record->get("total_balance_cny"))) return total;
    const auto* wallets = record->find("wallets");
    if (!wallets || !wallets->is_dict()) return std::nullopt;
    // Stays unset until a wallet gives a figure, which keeps "nothing readable" apart from a real
    // total of 0. With "ai" at 1.5 and "media" unreadable the sum is 1.5.
    std::optional<double> sum;
    for (const char* name : {"ai", "media"}) {
        Value wallet = wallets->get(name);
        if (!wallet.is_dict()) continue;
        if (auto amount = money_figure(wallet.get("balance_cny"))) sum = sum.value_or(0.0) + *amount;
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
