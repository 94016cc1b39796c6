// Plain functions of the recharge dialog over the payment service's replies:
// where the WeChat Pay method sits in a checkout reply, the order record
// inside its envelopes, and how long a QR code has left. They read only their
// arguments (and the clock) and give a defined result for any JSON value.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "pavo_base/value.h"

namespace pavo_app::account {

// Trimmed, lower-cased, "-" as "_"; "" for a value that is not truthy.
std::string normalize_method_name(const pavo_base::Value& value);

// The method to order with (always "wxpay") and its record: the first
// available WeChat Pay entry anywhere in the reply (member order, depth 6 at
// most, each container entered once); an empty record when the reply names
// none but payment is not switched off; no record when it is.
struct MethodInfo {
    std::string method = "wxpay";
    std::optional<pavo_base::Value> info;
};
MethodInfo method_info(const pavo_base::Value& checkout);

// The order record under up to four "data" / "order" / "payment_order"
// envelopes; an empty record for anything that is not an object.
pavo_base::Value unwrap_order(const pavo_base::Value& payload);

// Whole seconds from `now` until the ISO 8601 time `value` (no offset means
// UTC), clamped to [0, fallback]; `fallback` when there is no readable time.
int seconds_until(const pavo_base::Value& value, int fallback = 300,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace pavo_app::account
