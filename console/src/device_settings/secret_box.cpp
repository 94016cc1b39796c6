#include "device_settings/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "config_dir/config.h"

namespace brindle::device_settings::secret_box {

namespace {

std::mutex g_key_mutex;

bool read_exact(const std::filesystem::path& p, unsigned char* out, std::size_t n) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return got == n;
}

// Loads the key, creating it on first use. Concurrent first uses (threads or
// processes) end with one key: the file is created exclusively and a loser reads
// the winner's key.
error::Result<std::vector<unsigned char>> load_key(bool create) {
    std::lock_guard lk(g_key_mutex);
    if (sodium_init() < 0) return std::unexpected(error::message_error("libsodium init failed"));
    std::vector<unsigned char> key(crypto_secretbox_KEYBYTES);
    auto path = key_path();
    if (read_exact(path, key.data(), key.size())) return key;
    if (!create) return std::unexpected(error::message_error("no secret key"));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    ::chmod(path.parent_path().c_str(), 0700);
    auto tmp = path;
    tmp += ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(error::core_error_io(tmp, std::error_code(errno, std::generic_category())));
    randombytes_buf(key.data(), key.size());
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when another process got there first; its key wins.
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    ::unlink(tmp.c_str());
    if (!ok) return std::unexpected(error::core_error_io(path, std::error_code(errno, std::generic_category())));
    if (!read_exact(path, key.data(), key.size()))
        return std::unexpected(error::core_error_io(path, std::make_error_code(std::errc::io_error)));
    return key;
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

std::optional<std::string> unprotect(std::string_view stored) {
    if (!is_protected(stored)) return std::nullopt;
    auto key = load_key(false);
    if (!key) return std::nullopt;
    std::string_view b64 = stored.substr(kPrefix.size());
    std::vector<unsigned char> box(b64.size());
    std::size_t len = 0;
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                   box.data(), key->data()) != 0)
        return std::nullopt;
    return plain;
}

} // namespace brindle::device_settings::secret_box
