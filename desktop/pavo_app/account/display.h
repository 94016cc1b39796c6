// Texts of the sidebar account entry and the account dialogs: who is signed
// in and the balance. Plain functions of the records the billing service
// returns (the profile from "/me", the two-wallet record from "/me/wallets");
// they never fail on any JSON value.
//
// A balance is shown as the service's number reads in binary floating point,
// rounded from the double to two decimals (ties to even), as every other
// client of the service shows it: "2.675" is stored just below 2.675 and shows
// as ¥2.67, "12.345" just above and shows as ¥12.35. Only what is shown goes
// through a double; amounts that are sent stay exact decimals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_app::account {

// A figure as a double: a number as it is, a flag as 1 or 0, a text holding
// one finite decimal number (blanks around it allowed, exponent form too);
// nothing for anything else (null, a blank or other text, a list, an object).
std::optional<double> money_figure(const pavo_base::Value& value);
// The same for a typed text.
std::optional<double> money_figure(std::string_view text);
// "¥" and the amount with exactly two decimals ("¥{:.2f}").
std::string money_text(double amount);
// The account: the nested user's phone, the record's phone, its user name
// (the first that is not empty); "未登录" otherwise.
std::string phone_text(const pavo_base::Value& me);
// The balance of a profile: the first usable of "balance_cny", "balance",
// "credit", "amount"; "¥0.00" when none is.
std::string money(const pavo_base::Value& me);
// The money text of a number or numeric text; "¥0.00" otherwise.
std::string money_value(const pavo_base::Value& value);
// The total of a two-wallet record: "total_balance_cny" when usable, else the
// sum of the usable "balance_cny" of wallets "ai" and "media"; nothing when
// neither gives a figure.
std::optional<double> wallet_total_cny(const pavo_base::Value& wallets);
// The account button's label: "●  <account>    <balance>" for a profile,
// else "●  已登录，点击刷新" with a stored login, else "●  登录/注册".
std::string account_button_text(const pavo_base::Value& me, const pavo_base::Value& wallets, bool login_stored);

} // namespace pavo_app::account
