// Service addresses: the small per-user file billing_settings.json.
//
// The billing address is read afresh for every request; a missing, empty or
// retired billing address and a missing, empty or loopback model address are
// repaired in the file. The file lives in the data tree's `settings` folder; an
// older one in ~/.quillmoor is read (never written) while the new one is absent.
#pragma once

#include <filesystem>
#include <string_view>

#include "pavo_base/value.h"

namespace billing_client {

// Addresses of the operator's services. Settings of the build.
inline constexpr std::string_view DEFAULT_BILLING_API_URL = "https://account.pavo-desktop.example";
inline constexpr std::string_view DEFAULT_PAYMENT_API_URL = "https://pay.pavo-desktop.example/api/v1";
inline constexpr std::string_view DEFAULT_MODEL_API_URL = "https://api.pavo-desktop.example/v1";
inline constexpr std::string_view DEFAULT_MEDIA_API_URL = "https://media.pavo-desktop.example/v1";

// Former addresses of the billing service, compared as exact text.
inline constexpr std::string_view STALE_BILLING_API_URLS[] = {
    "https://pay.pavo-desktop.example",
    "https://pay.pavo-desktop.example/",
    "https://pay.pavo-desktop.example/account",
    "https://pay.pavo-desktop.example/account/",
};

std::filesystem::path billing_file();        // <data>/settings/billing_settings.json
std::filesystem::path legacy_account_home(); // ~/.quillmoor
std::filesystem::path legacy_billing_file(); // ~/.quillmoor/billing_settings.json

// The settings with `billing_api_url`, `payment_api_url` and `model_api_url`
// always present (the first and last never empty, the last never loopback).
// Never throws for a missing or bad file; may repair the file.
pavo_base::Dict load_billing_settings();

// Writes the whole file atomically (through billing_settings.json.tmp);
// throws std::filesystem::filesystem_error on failure.
void save_billing_settings(const pavo_base::Dict& settings);

// True when the address's host is this computer. Never throws.
bool is_loopback_model_url(const pavo_base::Value& address);

} // namespace billing_client
