// OpenSSL's libcrypto, opened on the first digest (see lazy_library.h): the
// program only takes SHA-256 digests from it, in the proxy's conversions and
// the Codex history moves.
#include <openssl/sha.h>

#include "lazy_library.h"

extern "C" {
BRINDLE_LAZY_FORWARD("libcrypto.so.3", unsigned char*, SHA256,
                     (const unsigned char* data, size_t length, unsigned char* digest), (data, length, digest))
}
