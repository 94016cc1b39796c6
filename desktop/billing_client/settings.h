// Service addresses: the small per-user file billing_settings.json.
//
// The billing address is read afresh for every request; a missing, empty or
// retired billing address and a missing, empty or loopback model address are
// repaired in the file. The file lives in the data tree's `settings` folder; an
// older one in ~/.quillmoor is read (never written) while the new one is absent.
#pragma once

#include <filesystem>
#include <string>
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

// The file's three addresses, each as the text its value shows as ("" for a
// missing one).
struct BillingSettings {
    std::string billing_api_url;
    std::string payment_api_url;
    std::string model_api_url;
    // The file's members as read (the addresses among them), so that writing the
    // file back keeps every other member, its value and its place.
    pavo_base::Dict file_members;
    // What the user is told when the file could not be used: a Chinese
    // sentence naming it, and where its text was kept. Empty otherwise.
    std::string file_problem;
};

// The settings with the billing and model addresses never empty (the model
// address never loopback) and a missing payment address as the default.
// Never throws for a missing or bad file; may repair the file. A file that
// is there but cannot be read (no right to read it, a failing disk, a link
// that leads nowhere, a folder or pipe in its place) is never written: the
// defaults serve the call and the file keeps what it holds. One that is read
// but is no settings object (not JSON, cut short, not UTF-8, nested past the
// reader's depth, not an object) is first kept aside whole
// (pavo_base::set_aside) and then repaired; when it cannot be kept it is left
// as it is. Either way `file_problem` says so.
BillingSettings load_billing_settings();

// Writes the whole file atomically (through billing_settings.json.tmp): the
// members read, with each address whose text changed set in its place and a
// non-empty address the file lacked added at the end. Throws
// std::filesystem::filesystem_error on failure.
void save_billing_settings(const BillingSettings& settings);

// True when the address's host is this computer. Never throws.
bool is_loopback_model_url(const pavo_base::Value& address);

} // namespace billing_client
