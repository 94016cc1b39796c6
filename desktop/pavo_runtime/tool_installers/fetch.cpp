/*
 * Runs one blocking HTTP transfer through libcurl and hands headers and body to the caller's
 * handlers as they arrive. The callbacks record in a shared Stream why they stopped, and after
 * curl returns that record decides between a rethrown error, a normal early stop and a transfer
 * failure. The in-memory download is built on the streaming one and adds a size limit.
 */
#include "pavo_runtime/tool_installers/fetch.h"

#include <memory>

#include <curl/curl.h>

namespace pavo_runtime::tool_installers {
namespace {

// A handler's error never crosses curl: it is kept, the transfer stops and
// the error is thrown again once curl has returned.
struct Stream {
    const StreamHandlers& handlers;
    bool stopped = false;
    std::exception_ptr error;
};

// The header handler is optional. Returning 0 differs from the byte count curl expects, which
// makes it abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    try {
        if (s->handlers.on_header) s->handlers.on_header(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        s->error = std::current_exception();
        return 0;
    }
}

// Unlike the header handler, this one must be set. Its returning false and its throwing both abort
// the transfer; only a throw also fills the error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    try {
        if (s->handlers.on_body(std::string_view(data, size * count))) return size * count;
    } catch (...) {
        s->error = std::current_exception();
    }
    s->stopped = true;
    return 0;
}

} // namespace

void fetch_stream(const FetchRequest& request, const StreamHandlers& handlers) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // Curl does not copy the header list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
    Stream stream{handlers};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes, so a server cannot send the transfer on to
    // another protocol.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CAINFO, "/etc/ssl/certs/ca-certificates.crt");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.timeout_seconds);
    // Together with the next option this limits stalls, not total time: a long download goes on
    // unless it stays below one byte per second for the whole timeout.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.timeout_seconds);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, request.read_size);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &stream);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &stream);
    CURLcode rc = curl_easy_perform(h);
    // Comes first because curl reports an aborted callback only as a write error, which would hide
    // the handler's own exception.
    if (stream.error) std::rethrow_exception(stream.error);
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        throw HttpStatusError(code, curl_easy_strerror(rc));
    }
    if (rc != CURLE_OK && !stream.stopped) throw std::runtime_error(curl_easy_strerror(rc));
}

std::string fetch(const FetchRequest& request) {
    std::string body;
    bool too_large = false;
    fetch_stream(request, {{}, [&](std::string_view piece) {
                               body.append(piece);
                               // Exactly max_bytes is still accepted. With a limit of 10, pieces
                               // of 6 and 4 pass, and one more byte stops the transfer.
                               too_large = body.size() > request.max_bytes;
                               return !too_large;
                           }});
    if (too_large) throw TooLargeError("download too large");
    return body;
}

} // namespace pavo_runtime::tool_installers
