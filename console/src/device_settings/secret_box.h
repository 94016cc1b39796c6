// Protection of secrets kept in settings.json (the WebDAV password): libsodium's
// secretbox with a random per-user key in a 0600 file outside the configuration
// folder ($XDG_STATE_HOME/brindle/secret.key, else ~/.local/state/brindle/). A
// copied configuration folder alone does not reveal the password.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::device_settings::secret_box {

inline constexpr std::string_view kPrefix = "brindle-secret:v1:";

std::filesystem::path key_path();
// The protected form: kPrefix followed by base64 of nonce and ciphertext.
error::Result<std::string> protect(std::string_view plain);
bool is_protected(std::string_view stored);
// The plain text of a protected value (a plain one as it is); why not when the
// key is missing, cannot be read or does not open it.
error::Result<std::string> unprotect(std::string_view stored);

} // namespace brindle::device_settings::secret_box
