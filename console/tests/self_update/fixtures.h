// A release signing key made per test, ZIP archives built in memory, and a
// loopback release host that serves a release the way the real one does.
#pragma once

#include <sodium.h>
#include <zip.h>

#include <array>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace self_update_test {

// The encoded length libsodium gives counts the closing NUL, so the last byte is cut off after
// encoding. For the 42 bytes of a public key the buffer is 57 long and 56 characters come back.
inline std::string b64(const unsigned char* data, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A minisign key pair.
struct Signer {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    std::array<unsigned char, 8> key_id{};

    // sodium_init() returns 1 when the library is already set up, so only a negative result is a
    // failure and one test can build several signers. The random key id comes from outside the key
    // pair, and both texts below must carry the same one.
    Signer() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        crypto_sign_keypair(pk.data(), sk.data());
        randombytes_buf(key_id.data(), key_id.size());
    }

    std::string public_key_text() const {
        // Two algorithm bytes, eight bytes of key id and the 32-byte public key make 42. The
        // offsets 2 and 10 below follow from that order.
        unsigned char raw[42] = {'E', 'd'};
        std::copy(key_id.begin(), key_id.end(), raw + 2);
        std::copy(pk.begin(), pk.end(), raw + 10);
        // This comment line ends in CR LF while sign() ends its lines in LF alone, so a reader of
        // both texts has to take either line end.
        return "untrusted comment: test updater key\r\n" + b64(raw, sizeof raw);
    }

    // Prehashed ("ED") by default; `legacy` signs the raw bytes ("Ed").
    std::string sign(const std::string& data, bool legacy = false) const {
        // Laid out like the public key, with a 64-byte signature in place of the key: 2 + 8 + 64 =
        // 74.
        unsigned char raw[74] = {'E', legacy ? static_cast<unsigned char>('d') : static_cast<unsigned char>('D')};
        std::copy(key_id.begin(), key_id.end(), raw + 2);
        if (legacy) {
            crypto_sign_detached(raw + 10, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                 sk.data());
        } else {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            // The prehashed form signs the 64-byte unkeyed BLAKE2b digest of the data, not the
            // data.
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            crypto_sign_detached(raw + 10, nullptr, hash, sizeof hash, sk.data());
        }
        std::string trusted = "timestamp:1700000000\tfile:brindle.zip";
        // The second signature covers the 64 raw bytes of the first one followed by the trusted
        // comment without its "trusted comment: " label. This ties the comment to one file
        // signature: changing either breaks it.
        std::string global(reinterpret_cast<const char*>(raw + 10), 64);
        global += trusted;
        unsigned char gsig[64];
        crypto_sign_detached(gsig, nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                             sk.data());
        return "untrusted comment: signature from test key\n" + b64(raw, sizeof raw) + "\ntrusted comment: " + trusted +
               "\n" + b64(gsig, sizeof gsig) + "\n";
    }
};

inline std::string sha256_hex(const std::string& data) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // 32 digest bytes give 64 lower-case digits, and the closing NUL makes 65.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

// A ZIP archive holding the given entries (name -> bytes).
inline std::string make_zip(const std::map<std::string, std::string>& entries) {
    testing_support::TempDir dir;
    auto path = dir / "a.zip";
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open");
    for (const auto& [name, data] : entries) {
        // The last argument 0 leaves the bytes owned by the caller. libzip reads them as late as
        // zip_close(), so they must stay alive until then; the entries map does.
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
    }
    // The archive is written out at this call, so the file can be read back only after it.
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    return testing_support::read_file(path);
}

// A loopback release host of the repository "owner/brindle-cli": each path
// answers what the test routed to it, every other path 404.
class ReleaseHost {
public:
    ReleaseHost() {
        // The handler looks up the route when a request arrives, so a test may add or change
        // routes while the host is running. It holds a pointer to this object; the mutex member
        // keeps the host from being copied or moved away from it.
        server.enqueue([this](const testing_support::RecordedRequest& req) {
            std::lock_guard lock(mutex_);
            auto it = routes_.find(req.path());
            return it == routes_.end() ? testing_support::ScriptedResponse::text(404, "not found") : it->second;
        });
    }

    // Sets (or replaces) what the host answers for a path.
    void route(const std::string& path, testing_support::ScriptedResponse response) {
        std::lock_guard lock(mutex_);
        routes_.insert_or_assign(path, std::move(response));
    }

    // The path a client builds for a host other than github.com: api("latest") is
    // "/api/v3/repos/owner/brindle-cli/releases/latest". Routes match on the whole path, so tests
    // build theirs here.
    static std::string api(const std::string& suffix) { return "/api/v3/repos/owner/brindle-cli/releases/" + suffix; }
    static std::string web(const std::string& suffix) { return "/owner/brindle-cli/releases/" + suffix; }

    testing_support::HttpServer server;

private:
    std::mutex mutex_;
    std::map<std::string, testing_support::ScriptedResponse> routes_;
};

} // namespace self_update_test
