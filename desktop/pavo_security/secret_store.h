// The user's small secrets (login token, service keys), one protected file each.
//
// A secret lives in <root>/<sha256(trimmed reference id)>.dpapi as the standard
// Base64 text of a protected blob; the file name never carries the id and the
// file never carries the secret in the clear. Files are 0600 in a 0700 folder.
// Failures are SecretStoreError with fixed texts that hold no secret material.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "pavo_base/errors.h"

namespace pavo_security {

class SecretStoreError : public pavo_base::RuntimeError {
public:
    static constexpr std::string_view description = "A secret operation failed without exposing secret material.";
    using pavo_base::RuntimeError::RuntimeError;
};

// Bytes to bytes. May throw SecretStoreError of its own; any other error is
// reported by the store as "Secret encryption failed." / "Secret decryption failed.".
using SecretTransform = std::function<std::string(std::string_view)>;

// The words the user reads for a failure of the store, in Chinese: the
// cause's own where it has them (a damaged key moved aside, a full disk),
// else a sentence naming the key file and what to check. For any other error
// its what().
std::string secret_store_error_text(const std::exception& failure);

// The default protect/unprotect functions: the current user's protection
// (platform/secret_protection.h) with the description "Pavo protected secret".
// A blob that does not open fails with "The secret store could not decrypt the secret.".
std::string windows_protect(std::string_view data);
std::string windows_unprotect(std::string_view blob);

class SecretStore {
public:
    struct Functions {
        SecretTransform protect;   // empty: windows_protect
        SecretTransform unprotect; // empty: windows_unprotect
    };

    // An empty root means the `secrets` folder of PavoDataPaths::defaults() at
    // construction time. Touches no file.
    explicit SecretStore(std::filesystem::path root = {}, Functions functions = {});

    // Stores `value` (not trimmed) under the id, replacing an earlier value.
    // ArgumentError "secret reference id is invalid" / "secret value cannot be empty";
    // the folder's OS error as std::filesystem::filesystem_error;
    // SecretStoreError "Secret encryption failed." / "Secret persistence failed.".
    void save_secret(std::string_view reference_id, std::string_view value) const;
    // The stored value. NotFoundError (carrying `reference_id` as passed) when
    // there is none; SecretStoreError "Secret decryption failed." otherwise.
    std::string load_secret(std::string_view reference_id) const;
    // Whether a secret file exists; reads nothing.
    bool has_secret(std::string_view reference_id) const;
    // Removes the secret; a missing one is fine; other failures are the OS error.
    void delete_secret(std::string_view reference_id) const;

    // The id trimmed of white space; ArgumentError when empty or longer than
    // 240 code points.
    static std::string validate_reference(std::string_view reference_id);
    // The secret file of an id (validated).
    std::filesystem::path path(std::string_view reference_id) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    SecretTransform protect_;
    SecretTransform unprotect_;
};

// The process-wide default store, made on first use and kept.
SecretStore& default_store();
void save_secret(std::string_view reference_id, std::string_view value);
std::string load_secret(std::string_view reference_id);
bool has_secret(std::string_view reference_id);
void delete_secret(std::string_view reference_id);

} // namespace pavo_security
