// OpenSSL's libcrypto, opened on the first digest (see lazy_library.h): the
// program only takes SHA-256 digests from it, in the proxy's conversions, the
// Codex history moves and the WebDAV sync manifest.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "lazy_library.h"

extern "C" {
BRINDLE_LAZY_FORWARD("libcrypto.so.3", unsigned char*, SHA256,
                     (const unsigned char* data, size_t length, unsigned char* digest), (data, length, digest))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", const EVP_MD*, EVP_sha256, (), ())
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_Digest,
                     (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                      ENGINE* impl),
                     (data, count, md, size, type, impl))
}
