// OpenSSL's libcrypto, opened on the first call (see platform/lazy_library.h):
// the program seals its secrets with AES-256-GCM and takes SHA-256 digests,
// neither of which the window needs before its first frame.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/lazy_library.h"

namespace {
// The 3 is the ABI number and belongs to the OpenSSL headers included above. Moving to headers of
// another major version means changing this name with them, because the forwarders' signatures are
// compiled from one and the code they reach is in the other.
constexpr const char* kLibcrypto = "libcrypto.so.3";
} // namespace

// Binds the library name, leaving each line to give the return type, the symbol, the typed
// parameters and the bare arguments. ret can be void, as for EVP_MD_CTX_free and OPENSSL_cleanse,
// so PAVO_LAZY_FORWARD has to work both with and without a value to return.
#define PAVO_CRYPTO_FORWARD(ret, name, params, args) PAVO_LAZY_FORWARD(kLibcrypto, ret, name, params, args)

extern "C" {
// The lines depend on each other through pointers: EVP_sha256 and EVP_aes_256_gcm return objects
// of the library that the digest and cipher calls take back, and contexts are made and freed by
// it, so all of them must go to the same libcrypto. The int results matter as well. In GCM the tag
// passes through EVP_CIPHER_CTX_ctrl, read after EVP_EncryptFinal_ex and set before
// EVP_DecryptFinal_ex, whose result tells whether it matched.
PAVO_CRYPTO_FORWARD(unsigned char*, SHA256, (const unsigned char* data, size_t length, unsigned char* digest),
                    (data, length, digest))
PAVO_CRYPTO_FORWARD(const EVP_MD*, EVP_sha256, (), ())
PAVO_CRYPTO_FORWARD(int, EVP_Digest,
                    (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                     ENGINE* impl),
                    (data, count, md, size, type, impl))
PAVO_CRYPTO_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, (), ())
PAVO_CRYPTO_FORWARD(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
PAVO_CRYPTO_FORWARD(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
PAVO_CRYPTO_FORWARD(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* data, size_t count), (ctx, data, count))
PAVO_CRYPTO_FORWARD(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* size), (ctx, md, size))
PAVO_CRYPTO_FORWARD(int, EVP_EncodeBlock, (unsigned char* out, const unsigned char* in, int length), (out, in, length))
PAVO_CRYPTO_FORWARD(int, EVP_DecodeBlock, (unsigned char* out, const unsigned char* in, int length), (out, in, length))
PAVO_CRYPTO_FORWARD(int, RAND_bytes, (unsigned char* out, int length), (out, length))
PAVO_CRYPTO_FORWARD(void, OPENSSL_cleanse, (void* data, size_t length), (data, length))
PAVO_CRYPTO_FORWARD(const EVP_CIPHER*, EVP_aes_256_gcm, (), ())
PAVO_CRYPTO_FORWARD(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (), ())
PAVO_CRYPTO_FORWARD(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * ctx), (ctx))
PAVO_CRYPTO_FORWARD(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
                    (ctx, type, arg, ptr))
PAVO_CRYPTO_FORWARD(int, EVP_EncryptInit_ex,
                    (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                     const unsigned char* iv),
                    (ctx, cipher, impl, key, iv))
PAVO_CRYPTO_FORWARD(int, EVP_EncryptUpdate,
                    (EVP_CIPHER_CTX * ctx, unsigned char* out, int* out_length, const unsigned char* in, int in_length),
                    (ctx, out, out_length, in, in_length))
PAVO_CRYPTO_FORWARD(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* out_length),
                    (ctx, out, out_length))
PAVO_CRYPTO_FORWARD(int, EVP_DecryptInit_ex,
                    (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                     const unsigned char* iv),
                    (ctx, cipher, impl, key, iv))
PAVO_CRYPTO_FORWARD(int, EVP_DecryptUpdate,
                    (EVP_CIPHER_CTX * ctx, unsigned char* out, int* out_length, const unsigned char* in, int in_length),
                    (ctx, out, out_length, in, in_length))
PAVO_CRYPTO_FORWARD(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* out_length),
                    (ctx, out, out_length))
}
