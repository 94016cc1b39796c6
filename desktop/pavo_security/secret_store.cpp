/*
 * Keeps each secret in a file of its own: a save turns the value into a protected blob, encodes it
 * as Base64 and writes it under a name hashed from the reference id, and a load takes the same
 * steps backwards. Both find the file through path(), so an id must trim to the same text each
 * time. Failures while protecting, writing or opening a secret become a SecretStoreError with the
 * cause nested inside, and secret_store_error_text searches that nesting for words meant for the
 * user.
 */
#include "pavo_security/secret_store.h"

#include "pavo_base/file_error.h"

#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include "pavo_base/atomic_file.h"
#include "pavo_base/small_digest.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "platform/secret_protection.h"

namespace fs = std::filesystem;
namespace pb = pavo_base;

namespace pavo_security {

namespace {

constexpr std::string_view kDescription = "Pavo protected secret";
constexpr std::size_t kMaxReferenceLength = 240;

// Strict Base64: only the alphabet, "=" padding at the end, whole quads.
std::string base64_decode_strict(std::string_view text) {
    // At most two "=" count as padding; a third stays in the body and fails the alphabet check.
    // Empty text passes and decodes to nothing.
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    const std::string_view body = text.substr(0, text.size() - pad);
    for (char c : body)
        if (pavo_base::base64_digit(c) < 0) throw std::invalid_argument("not Base64");
    if (text.size() % 4 != 0) throw std::invalid_argument("Base64 padding is wrong");
    std::string out;
    out.reserve(body.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    // Six bits enter per character and a byte leaves once eight are waiting: "TWE=" has three body
    // characters, 18 bits, which give the two bytes "Ma" and leave 2 bits that are dropped. Older
    // bits may shift out at the top of the buffer, as no more than its low 12 are still needed.
    for (char c : body) {
        buffer = (buffer << 6) | static_cast<unsigned>(pavo_base::base64_digit(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Each byte gives two digits, high half first (0x0A becomes "0a"), so the name has 64 characters
// whatever the id holds, slashes included.
std::string sha256_hex(std::string_view data) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

// Creates the secrets folder (and parents) and keeps it private to the user.
// Errors are the OS error itself.
void make_secrets_folder(const fs::path& folder) {
    if (!fs::is_directory(folder)) {
        if (!folder.parent_path().empty()) fs::create_directories(folder.parent_path());
        // EEXIST is let through because another process may make the folder after the check above;
        // the check below then still rejects a plain file of that name.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw fs::filesystem_error("cannot create folder", folder, std::error_code(errno, std::generic_category()));
        if (!fs::is_directory(folder))
            throw fs::filesystem_error("cannot create folder", folder,
                                       std::make_error_code(std::errc::not_a_directory));
    }
    struct stat st {};
    // Tightens a folder that was there before: 0755 has the bits 055 set for others and becomes
    // 0700. A folder owned by another user is left as it is.
    if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
}

} // namespace

namespace {

// The first cause under `failure` that speaks to the user: a damaged key or a
// file error, each with its Chinese sentence. Empty when there is none.
std::string chinese_cause(const std::exception& failure) {
    // With no cause attached, rethrow_if_nested simply returns and the result is empty. A cause of
    // another kind is searched in turn for its own cause.
    try {
        std::rethrow_if_nested(failure);
    } catch (const platform::SecretKeyDamaged& cause) {
        return cause.what();
    } catch (const pavo_base::FileError& cause) {
        return cause.what();
    } catch (const std::exception& cause) {
        return chinese_cause(cause);
    }
    return {};
}

} // namespace

std::string secret_store_error_text(const std::exception& failure) {
    if (const auto* damaged = dynamic_cast<const platform::SecretKeyDamaged*>(&failure)) return damaged->what();
    if (const auto* file = dynamic_cast<const pavo_base::FileError*>(&failure)) return file->what();
    if (!dynamic_cast<const SecretStoreError*>(&failure)) return failure.what();
    if (std::string cause = chinese_cause(failure); !cause.empty()) return cause;
    return "登录信息无法在本机加密保存或读取。请检查密钥文件 " + platform::secret_key_file().string() +
           " 及其文件夹的权限和磁盘空间，然后重新登录。";
}

// Only a rejected blob is translated here. Other errors pass on to save_secret, which nests them,
// so chinese_cause can still find a damaged key underneath.
std::string windows_protect(std::string_view data) {
    try {
        return platform::protect_for_user(data, kDescription);
    } catch (const platform::SecretBlobRejected&) {
        throw SecretStoreError("The secret store could not protect the secret.");
    }
}

std::string windows_unprotect(std::string_view blob) {
    try {
        return platform::unprotect_for_user(blob);
    } catch (const platform::SecretBlobRejected&) {
        throw SecretStoreError("The secret store could not decrypt the secret.");
    }
}

// Each function falls back separately: passing only `protect` pairs it with windows_unprotect,
// which must then be able to open its blobs.
SecretStore::SecretStore(fs::path root, Functions functions)
    : root_(root.empty() ? pavo_data::PavoDataPaths::defaults().secrets : std::move(root)),
      protect_(functions.protect ? std::move(functions.protect) : SecretTransform(windows_protect)),
      unprotect_(functions.unprotect ? std::move(functions.unprotect) : SecretTransform(windows_unprotect)) {}

std::string SecretStore::validate_reference(std::string_view reference_id) {
    // Trimming comes first, so " a " and "a" name one secret, and the limit counts code points
    // rather than bytes.
    const std::string_view trimmed = pb::strip(reference_id);
    if (trimmed.empty() || pb::cp_length(trimmed) > kMaxReferenceLength)
        throw pb::ArgumentError("secret reference id is invalid");
    return std::string(trimmed);
}

fs::path SecretStore::path(std::string_view reference_id) const {
    return root_ / (sha256_hex(validate_reference(reference_id)) + ".dpapi");
}

void SecretStore::save_secret(std::string_view reference_id, std::string_view value) const {
    // Checked before protect_ runs, so a bad id surfaces as ArgumentError and not as a failed
    // encryption.
    validate_reference(reference_id);
    if (value.empty()) throw pb::ArgumentError("secret value cannot be empty");
    std::string blob;
    try {
        blob = protect_(value);
    } catch (const SecretStoreError&) {
        // Keeps the transform's own message; the handler below would replace it with the general
        // one.
        throw;
    } catch (...) {
        std::throw_with_nested(SecretStoreError("Secret encryption failed."));
    }
    const fs::path target = path(reference_id);
    // Stands outside both try blocks so that folder errors reach the caller as filesystem_error.
    // Coming after encryption, it also means that a failed encryption leaves an earlier secret
    // file untouched.
    make_secrets_folder(target.parent_path());
    try {
        // A temporary name of its own for every write: two saves of one id at
        // the same moment never share a temporary file.
        pb::atomic_write_file(target, pb::base64_encode(blob), {.sync = true, .secret = true, .create_parents = false});
    } catch (...) {
        std::throw_with_nested(SecretStoreError("Secret persistence failed."));
    }
}

std::string SecretStore::load_secret(std::string_view reference_id) const {
    const fs::path file = path(reference_id);
    if (!fs::is_regular_file(file)) throw pb::NotFoundError(std::string(reference_id));
    try {
        auto text = pb::read_file_bytes(file);
        // Thrown only to be caught below: read, Base64 and UTF-8 failures all end as "Secret
        // decryption failed." with the cause nested.
        if (!text) throw fs::filesystem_error("cannot read secret", file, text.error());
        std::string plain = unprotect_(base64_decode_strict(*text));
        if (!pb::is_valid_utf8(plain)) throw std::invalid_argument("secret is not UTF-8");
        return plain;
    } catch (const SecretStoreError&) {
        throw;
    } catch (...) {
        std::throw_with_nested(SecretStoreError("Secret decryption failed."));
    }
}

bool SecretStore::has_secret(std::string_view reference_id) const {
    // An invalid id throws ArgumentError here instead of giving false.
    return fs::is_regular_file(path(reference_id));
}

void SecretStore::delete_secret(std::string_view reference_id) const {
    const fs::path file = path(reference_id);
    // ENOENT also covers a secrets folder that was never made.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw fs::filesystem_error("cannot remove secret", file, std::error_code(errno, std::generic_category()));
}

SecretStore& default_store() {
    // The root is settled on the first call, and later changes to the default paths do not move
    // this store.
    static SecretStore store;
    return store;
}

void save_secret(std::string_view reference_id, std::string_view value) {
    default_store().save_secret(reference_id, value);
}
std::string load_secret(std::string_view reference_id) {
    return default_store().load_secret(reference_id);
}
bool has_secret(std::string_view reference_id) {
    return default_store().has_secret(reference_id);
}
void delete_secret(std::string_view reference_id) {
    default_store().delete_secret(reference_id);
}

} // namespace pavo_security
