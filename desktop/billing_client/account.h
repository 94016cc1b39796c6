// Account requests: e-mailed codes, registration, sign-in, password reset, the
// account record, the version manifest and deleting a conversation's cloud
// memories. Each blocks its caller for one request.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "pavo_base/value.h"

namespace billing_client {

inline constexpr std::string_view SEND_CODE_PATH = "/auth/send-email-code";
inline constexpr std::string_view REGISTER_PATH = "/auth/register";
inline constexpr std::string_view LOGIN_PATH = "/auth/login";
inline constexpr std::string_view RESET_PASSWORD_PATH = "/auth/reset-password";
inline constexpr std::string_view VERSION_CONFIG_PATH = "/app/version";

// True when the reply's `ok`, or its `success`, is the JSON value false.
bool reply_failed(const pavo_base::Dict& reply);

// `purpose`: "reset_password" exactly, else "register". `device_id`: the
// installation id when not given or empty.
pavo_base::Dict send_email_code(std::string_view email, std::string_view purpose = "register",
                                std::optional<std::string_view> device_id = std::nullopt);
// Registers (the account service's "register"); a reply with a token is stored
// as a remembered login.
pavo_base::Dict register_account(std::string_view phone, std::string_view password, std::string_view email = {},
                                 std::string_view code = {});
// What a sign-in the service refused with 401 says.
inline constexpr std::string_view LOGIN_REFUSED_MESSAGE = "账号或密码不正确。";

// Signs in. A reply with a token is stored (remembered) or kept for this process
// only, unless its `ok`/`success` is false: that raises its ClientAPIError. A
// reply without a token is returned as it came. A 401 says LOGIN_REFUSED_MESSAGE.
pavo_base::Dict login(std::string_view phone, std::string_view password, bool remember = true);
pavo_base::Dict reset_password(std::string_view email, std::string_view code, std::string_view new_password);
pavo_base::Dict get_me();
// The manifest: the reply's `data` object, or the whole reply. `cancelled`:
// see request_json.
pavo_base::Dict get_version_config(const std::atomic<bool>* cancelled = nullptr);
pavo_base::Dict delete_conversation_memories(std::string_view conversation_id);

// Signing in configures nothing else: the Codex route takes the account's
// credentials when it prepares its own home.
void sync_brindle_after_login();

} // namespace billing_client
