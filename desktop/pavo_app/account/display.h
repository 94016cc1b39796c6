// Texts of the sidebar account entry and the account dialogs: who is signed
// in and the balance. Plain functions of the records the billing service
// returns (the profile from "/me", the two-wallet record from "/me/wallets");
// they never fail on any JSON value.
//
// Money is read and rounded as an exact decimal (ties to the even digit), so
// "2.675" shows as ¥2.68 and "0.125" as ¥0.12; a JSON number is read from its
// shortest round-trip text.
#pragma once

#include <optional>
#include <string>

#include "pavo_base/decimal.h"
#include "pavo_base/value.h"

namespace pavo_app::account {

// "¥" and the amount with exactly two decimals.
std::string money_text(const pavo_base::Decimal& amount);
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
std::optional<pavo_base::Decimal> wallet_total_cny(const pavo_base::Value& wallets);
// The account button's label: "●  <account>    <balance>" for a profile,
// else "●  已登录，点击刷新" with a stored login, else "●  登录/注册".
std::string account_button_text(const pavo_base::Value& me, const pavo_base::Value& wallets, bool login_stored);

} // namespace pavo_app::account
