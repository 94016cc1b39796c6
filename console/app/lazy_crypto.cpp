// OpenSSL's libcrypto, opened on the first call (see lazy_library.h): the
// console program takes SHA-256 digests from it, in the proxy's
// conversions, the Codex history moves and the WebDAV sync manifest, and the
// proxy's TLS connections their buffers, errors and host checks; the desktop
// program also seals its secrets with AES-256-GCM.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509_vfy.h>

#include "lazy_library.h"

extern "C" {
// Defines local functions with libcrypto's own names, so callers compiled against the OpenSSL
// headers link to these instead of the library. Take SHA256: its first call asks lazy_symbol for
// "SHA256" in libcrypto.so.3, keeps the address in a function-local static, and later calls go
// straight through that pointer. Even a call that returns nothing, such as ERR_clear_error, can be
// the one that opens the library, and so can end the process if it is missing. BIO_ctrl is here
// because header macros such as BIO_pending expand to it. Each prototype must match the header's,
// or the two declarations conflict.
BRINDLE_LAZY_FORWARD("libcrypto.so.3", unsigned char*, SHA256,
                     (const unsigned char* data, size_t length, unsigned char* digest), (data, length, digest))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", const EVP_MD*, EVP_sha256, (), ())
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_Digest,
                     (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                      ENGINE* impl),
                     (data, count, md, size, type, impl))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_EncodeBlock, (unsigned char* out, const unsigned char* in, int length),
                     (out, in, length))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, RAND_bytes, (unsigned char* out, int length), (out, length))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", void, OPENSSL_cleanse, (void* data, size_t length), (data, length))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", const EVP_CIPHER*, EVP_aes_256_gcm, (), ())
BRINDLE_LAZY_FORWARD("libcrypto.so.3", EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (), ())
BRINDLE_LAZY_FORWARD("libcrypto.so.3", void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * ctx), (ctx))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
                     (ctx, type, arg, ptr))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_EncryptInit_ex,
                     (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                      const unsigned char* iv),
                     (ctx, cipher, impl, key, iv))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_EncryptUpdate,
                     (EVP_CIPHER_CTX * ctx, unsigned char* out, int* out_length, const unsigned char* in,
                      int in_length),
                     (ctx, out, out_length, in, in_length))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_EncryptFinal_ex,
                     (EVP_CIPHER_CTX * ctx, unsigned char* out, int* out_length), (ctx, out, out_length))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_DecryptInit_ex,
                     (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                      const unsigned char* iv),
                     (ctx, cipher, impl, key, iv))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_DecryptUpdate,
                     (EVP_CIPHER_CTX * ctx, unsigned char* out, int* out_length, const unsigned char* in,
                      int in_length),
                     (ctx, out, out_length, in, in_length))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, EVP_DecryptFinal_ex,
                     (EVP_CIPHER_CTX * ctx, unsigned char* out, int* out_length), (ctx, out, out_length))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", size_t, BIO_ctrl_pending, (BIO * b), (b))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, BIO_free, (BIO * b), (b))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, BIO_new_bio_pair,
                     (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2), (bio1, writebuf1, bio2, writebuf2))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, BIO_read, (BIO * b, void* data, int length), (b, data, length))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, BIO_write, (BIO * b, const void* data, int length), (b, data, length))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", void, ERR_clear_error, (), ())
BRINDLE_LAZY_FORWARD("libcrypto.so.3", unsigned long, ERR_get_error, (), ())
BRINDLE_LAZY_FORWARD("libcrypto.so.3", const char*, ERR_lib_error_string, (unsigned long e), (e))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", const char*, ERR_reason_error_string, (unsigned long e), (e))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ip),
                     (param, ip))
BRINDLE_LAZY_FORWARD("libcrypto.so.3", void, X509_VERIFY_PARAM_set_hostflags,
                     (X509_VERIFY_PARAM * param, unsigned int flags), (param, flags))
}
