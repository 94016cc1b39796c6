// What makes a Codex provider row of brindle's database the program's own:
// its ids, name and notes, and the refusal every part of the bridge throws.
#pragma once

#include <stdexcept>
#include <string_view>

namespace pavo_runtime::bridge {

// A refusal of this module; its text is shown to the user unchanged.
class BrindleCredentialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Provider ids that belong to the program whatever their name and notes, in
// order of preference.
inline constexpr std::string_view MANAGED_PROVIDER_IDS[] = {"pavo-codex-deepseek-v4-pro", "pavo-sub2api"};
inline constexpr std::string_view MANAGED_PROVIDER_NAME = "Pavo Compatibility Route";
inline constexpr std::string_view MANAGED_PROVIDER_NOTES =
    "Auto-managed by Pavo app; account-scoped user key; do not edit while logged in";
inline constexpr std::string_view DEFAULT_MODEL = "deepseek-v4-pro";
// The loopback port of the window conversation's bridge (brindle's default).
inline constexpr int TAKEOVER_PORT = 15721;

bool is_managed_provider(std::string_view id, std::string_view name, std::string_view notes);

} // namespace pavo_runtime::bridge
