// Protection of small secrets for the current user: the stand-in for DPAPI.
//
// A blob is sealed with AES-256-GCM under a random 32-byte key that belongs to
// the user alone: <config>/pavo/secret-protection.key, where <config> is
// $XDG_CONFIG_HOME or ~/.config. The key folder is 0700, the key file 0600 and
// owned by the user; it lies outside the data folder, so a copied data folder
// does not carry the key with it. A blob made under another user's key, or
// changed in any byte, does not open.
//
// Blob layout (all authenticated):
//   "PVSB" | version 1 | description length (u16, big-endian) | description |
//   nonce (12) | ciphertext | tag (16)
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The key cannot be read or made (folder not creatable, a key file of the wrong
// size or owner, no random source). Nothing was sealed or opened.
class SecretKeyUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The blob does not open with this user's key: another user's or machine's key,
// damaged bytes, an unknown format, or no key at all yet.
class SecretBlobRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where this user's key lives.
std::filesystem::path secret_key_file();

// Seals `plain`, keeping `description` inside the blob. Creates the key on first use.
std::string protect_for_user(std::string_view plain, std::string_view description);

// Opens a blob made by protect_for_user with this user's key. `description`,
// when given, receives the description kept in the blob.
std::string unprotect_for_user(std::string_view blob, std::string* description = nullptr);

} // namespace platform
