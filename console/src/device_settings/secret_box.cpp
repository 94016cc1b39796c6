#include "device_settings/secret_box.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"

namespace brindle::device_settings::secret_box {

namespace {

std::mutex g_key_mutex;

core::CoreError key_unusable(const std::filesystem::path& p, const std::string& zh, const std::string& en) {
    return error::core_error_localized("secret.key_unusable", "密钥文件 " + p.string() + " " + zh,
                                       "The key file " + p.string() + " " + en);
}

// The key as stored; none when there is no key file yet. A key that is there
// but cannot be used (unreadable, a pipe, empty, cut short) is an error, never
// taken as missing: a new key would lock out what the old one sealed.
error::Result<std::optional<std::vector<unsigned char>>> read_key(const std::filesystem::path& p) {
    constexpr std::size_t n = crypto_secretbox_KEYBYTES;
    file_layer::FileRead read = file_layer::read_whole_file(p, n);
    if (read.status == file_layer::FileRead::Status::Missing) {
        if (file_layer::dangling_link_target(p)) return std::unexpected(file_layer::missing_file_error(p));
        return std::optional<std::vector<unsigned char>>();
    }
    if (read.status != file_layer::FileRead::Status::Read)
        return std::unexpected(file_layer::read_failure_error(p, read));
    if (read.text.size() != n)
        return std::unexpected(key_unusable(
            p, read.text.empty() ? "是空的" : "长度不对（" + std::to_string(read.text.size()) + " 字节）",
            read.text.empty() ? "is empty" : "has the wrong length (" + std::to_string(read.text.size()) + " bytes)"));
    return std::optional<std::vector<unsigned char>>(std::in_place, read.text.begin(), read.text.end());
}

// Loads the key, creating it on first use. Concurrent first uses (threads or
// processes) end with one key: the file is put in place only where none stands
// and a loser reads the winner's key.
error::Result<std::vector<unsigned char>> load_key(bool create) {
    std::lock_guard lk(g_key_mutex);
    if (sodium_init() < 0)
        return std::unexpected(error::message_error("libsodium 初始化失败").in_english("libsodium init failed"));
    auto path = key_path();
    auto stored = read_key(path);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return std::move(**stored);
    if (!create) return std::unexpected(key_unusable(path, "不存在", "does not exist"));
    if (auto st = file_layer::create_private_dirs(path.parent_path(), true); !st) return std::unexpected(st.error());
    std::string fresh(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(fresh.data(), fresh.size());
    auto made = file_layer::create_text_file(path, fresh);
    sodium_memzero(fresh.data(), fresh.size());
    if (!made) return std::unexpected(made.error());
    auto key = read_key(path);
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::unexpected(file_layer::missing_file_error(path));
    return std::move(**key);
}

} // namespace

std::filesystem::path key_path() {
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x)
        return std::filesystem::path(x) / "brindle" / "secret.key";
    return config_dir::home_dir() / ".local" / "state" / "brindle" / "secret.key";
}

bool is_protected(std::string_view stored) {
    return stored.substr(0, kPrefix.size()) == kPrefix;
}

error::Result<std::string> protect(std::string_view plain) {
    auto key = load_key(true);
    if (!key) return std::unexpected(key.error());
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key->data());
    std::string b64(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::char_traits<char>::length(b64.c_str()));
    return std::string(kPrefix) + b64;
}

error::Result<std::string> unprotect(std::string_view stored) {
    if (!is_protected(stored)) return std::string(stored);
    auto key = load_key(false);
    if (!key) return std::unexpected(key.error());
    auto does_not_open = [] {
        return error::core_error_localized(
            "secret.does_not_open", "密钥打不开保存的密文（密钥不匹配或密文已损坏）",
            "the key does not open the stored value (another key, or the value is damaged)");
    };
    std::string_view b64 = stored.substr(kPrefix.size());
    std::vector<unsigned char> box(b64.size());
    std::size_t len = 0;
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::unexpected(does_not_open());
    if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::unexpected(does_not_open());
    std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                   box.data(), key->data()) != 0)
        return std::unexpected(does_not_open());
    return plain;
}

} // namespace brindle::device_settings::secret_box
