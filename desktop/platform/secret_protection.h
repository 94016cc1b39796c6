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
#include <optional>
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

// The key file is there but is no key of this user's (cut short, grown, a
// link, a folder, another owner's, unreadable): it has been moved aside,
// whole, to aside(), so that the next sign-in makes a new key. what() is the
// Chinese sentence the user reads: which file, where it went, what to do.
class SecretKeyDamaged : public SecretKeyUnavailable {
public:
    SecretKeyDamaged(const std::filesystem::path& file, std::filesystem::path aside);
    const std::filesystem::path& aside() const noexcept { return aside_; }

private:
    std::filesystem::path aside_;
};

// The blob does not open with this user's key: another user's or machine's key,
// damaged bytes, an unknown format, or no key at all yet.
class SecretBlobRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where this user's key lives.
std::filesystem::path secret_key_file();

// The key file last moved aside as damaged, when one is there.
std::optional<std::filesystem::path> damaged_key_kept_aside();

// Seals `plain`, keeping `description` inside the blob. Creates the key on
// first use, and anew when the one there is damaged (that one is moved aside).
std::string protect_for_user(std::string_view plain, std::string_view description);

// Opens a blob made by protect_for_user with this user's key. `description`,
// when given, receives the description kept in the blob. A damaged key is
// moved aside and SecretKeyDamaged thrown: nothing sealed under it opens.
std::string unprotect_for_user(std::string_view blob, std::string* description = nullptr);

} // namespace platform
