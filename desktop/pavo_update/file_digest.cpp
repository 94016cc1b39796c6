/*
 * Computes SHA-256 digests as lower-case hexadecimal text by three routes. A file goes through
 * libcrypto's incremental interface one block at a time, bytes in memory through its one-call
 * form, and both end in the same hex encoder. The third route hands its bytes to pavo_base and
 * uses neither. Errors in opening or reading a file are thrown, so a digest is returned only after
 * the end of the file was reached.
 */
#include "pavo_update/file_digest.h"

#include "pavo_base/small_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

namespace pavo_update {
namespace {

std::string hex(const unsigned char* digest, unsigned int size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0x3a becomes "3a", and a 32-byte digest gives 64 characters.
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 15]);
    }
    return out;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::string file_sha256(const std::filesystem::path& path, const std::function<void()>& before_block) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        throw std::filesystem::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<unsigned char> block(kDigestBlock);
    while (true) {
        ssize_t n = ::read(file.fd, block.data(), block.size());
        // A read broken off by a signal is simply repeated; it does not count as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw std::filesystem::filesystem_error("read", path, std::error_code(errno, std::generic_category()));
        if (n == 0) break;
        // A throw from here abandons the digest, while `file` and `ctx` still release what they
        // hold. An empty file ends the loop earlier, so the callback never runs for it.
        if (before_block) before_block();
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    return hex(digest, size);
}

std::string bytes_sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return hex(digest, size);
}

std::string small_sha256(std::string_view bytes) {
    return pavo_base::small_sha256_hex(bytes);
}

} // namespace pavo_update
