// OpenSSL's libssl, opened on the first call (see lazy_library.h): only the
// proxy's own upstream client speaks TLS through it, when a request goes to
// an https:// provider.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "lazy_library.h"

// Forwards the libssl calls to the real library in the same way as the libcrypto ones. libssl
// itself depends on libcrypto.so.3, and the loader keeps one copy per soname, so both sets of
// forwarders reach the same libcrypto: a BIO made through one can be given to SSL_set_bio, and
// errors queued by libssl can be read with ERR_get_error. The order in which the two are first
// used does not matter.
#define SSL_FORWARD(ret, name, params, args) BRINDLE_LAZY_FORWARD("libssl.so.3", ret, name, params, args)

extern "C" {
// SSL_CTX_ctrl and SSL_ctrl must stay even if no caller names them, because header macros expand
// to them: SSL_CTX_set_min_proto_version becomes the first and SSL_set_tlsext_host_name the
// second. Handles, sessions and callbacks pass through untouched, so OpenSSL's own reference rules
// still hold for the caller; for example, a session from SSL_get1_session still has to be released
// with SSL_SESSION_free.
SSL_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
SSL_FORWARD(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
SSL_FORWARD(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))
SSL_FORWARD(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ctx, int idx), (ctx, idx))
SSL_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* method), (method))
SSL_FORWARD(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))
SSL_FORWARD(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
SSL_FORWARD(int, SSL_CTX_set_ex_data, (SSL_CTX * ctx, int idx, void* data), (ctx, idx, data))
SSL_FORWARD(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))
SSL_FORWARD(void, SSL_SESSION_free, (SSL_SESSION * session), (session))
SSL_FORWARD(int, SSL_SESSION_is_resumable, (const SSL_SESSION* session), (session))
SSL_FORWARD(int, SSL_SESSION_up_ref, (SSL_SESSION * session), (session))
SSL_FORWARD(int, SSL_accept, (SSL * ssl), (ssl))
SSL_FORWARD(int, SSL_connect, (SSL * ssl), (ssl))
SSL_FORWARD(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
SSL_FORWARD(void, SSL_free, (SSL * ssl), (ssl))
SSL_FORWARD(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))
SSL_FORWARD(SSL_SESSION*, SSL_get1_session, (SSL * ssl), (ssl))
SSL_FORWARD(int, SSL_get_error, (const SSL* ssl, int ret_code), (ssl, ret_code))
SSL_FORWARD(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
SSL_FORWARD(int, SSL_get_shutdown, (const SSL* ssl), (ssl))
SSL_FORWARD(long, SSL_get_verify_result, (const SSL* ssl), (ssl))
SSL_FORWARD(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
SSL_FORWARD(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
SSL_FORWARD(int, SSL_set1_host, (SSL * ssl, const char* hostname), (ssl, hostname))
SSL_FORWARD(int, SSL_set_alpn_protos, (SSL * ssl, const unsigned char* protos, unsigned int protos_len),
            (ssl, protos, protos_len))
SSL_FORWARD(void, SSL_set_bio, (SSL * ssl, BIO* rbio, BIO* wbio), (ssl, rbio, wbio))
SSL_FORWARD(int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))
SSL_FORWARD(int, SSL_set_session, (SSL * ssl, SSL_SESSION* session), (ssl, session))
SSL_FORWARD(void, SSL_set_verify, (SSL * ssl, int mode, SSL_verify_cb callback), (ssl, mode, callback))
SSL_FORWARD(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
SSL_FORWARD(const SSL_METHOD*, TLS_client_method, (), ())
SSL_FORWARD(const SSL_METHOD*, TLS_method, (), ())
SSL_FORWARD(const SSL_METHOD*, TLS_server_method, (), ())
}
