#include "proxy/wire/transfer_text.h"

#include <fmt/format.h>

namespace brindle::proxy::wire {

std::string transfer_failure_text(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT: return "the provider's server cannot be reached";
        case CURLE_COULDNT_RESOLVE_HOST: return "the provider's host name cannot be resolved";
        case CURLE_COULDNT_RESOLVE_PROXY: return "the network proxy's host name cannot be resolved";
        case CURLE_PROXY: return "the network proxy refused the connection";
        case CURLE_OPERATION_TIMEDOUT: return "the provider did not answer in time";
        case CURLE_ABORTED_BY_CALLBACK: return "the exchange was ended by the proxy";
        case CURLE_PEER_FAILED_VERIFICATION: return "the provider's certificate cannot be verified";
        case CURLE_SSL_CONNECT_ERROR: return "the TLS handshake with the provider failed";
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED: return "TLS with the provider failed";
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return "the trusted certificates cannot be read";
        case CURLE_SEND_ERROR: return "the request could not be sent to the provider";
        case CURLE_RECV_ERROR: return "the provider's answer could not be received";
        case CURLE_GOT_NOTHING: return "the provider closed the connection without an answer";
        case CURLE_WEIRD_SERVER_REPLY: return "the provider's answer is not readable HTTP";
        case CURLE_PARTIAL_FILE: return "the provider's answer ended before its announced length";
        case CURLE_WRITE_ERROR: return "the provider's answer could not be taken in";
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return "the HTTP/2 exchange with the provider failed";
        case CURLE_BAD_CONTENT_ENCODING: return "the provider's answer cannot be decoded";
        case CURLE_UNSUPPORTED_PROTOCOL: return "the provider's address names a scheme the proxy cannot use";
        case CURLE_URL_MALFORMAT: return "the provider's address is not a valid URL";
        case CURLE_OUT_OF_MEMORY: return "the proxy ran out of memory";
        default:
            return fmt::format("the exchange with the provider failed (transfer error {})", static_cast<int>(code));
    }
}

} // namespace brindle::proxy::wire
