/*
 * Runs one GET through pavo_download and turns its outcome into exceptions. fetch() builds on
 * fetch_stream() by collecting the pieces in a string until its bound is passed.
 */
#include "pavo_runtime/installs/tools/fetch.h"

#include "pavo_download/download.h"

namespace pavo_runtime::installs::tools {

void fetch_stream(const FetchRequest& request, const StreamHandlers& handlers) {
    pavo_download::TransferRequest t;
    t.url = request.url;
    t.headers = request.headers;
    t.ca_file = "/etc/ssl/certs/ca-certificates.crt";
    t.connect_seconds = static_cast<double>(request.timeout_seconds);
    t.stall_seconds = static_cast<double>(request.timeout_seconds);
    t.read_size = request.read_size;
    const pavo_download::TransferResult r = pavo_download::transfer(t, {handlers.on_header, handlers.on_body, {}});
    if (r.outcome == pavo_download::Outcome::http_error) throw HttpStatusError(r.status, r.error_kind);
    // A stop asked for by on_body is no error here, so a caller that stops must remember why and
    // check it afterwards.
    if (!r.ok() && r.outcome != pavo_download::Outcome::stopped) throw std::runtime_error(r.error_kind);
}

std::string fetch(const FetchRequest& request) {
    std::string body;
    bool too_large = false;
    // The bound is inclusive: with max_bytes 10, a body of 10 bytes passes and the 11th stops the
    // transfer. The default of 0 accepts only an empty body.
    fetch_stream(request, {{}, [&](std::string_view piece) {
                               body.append(piece);
                               too_large = body.size() > request.max_bytes;
                               return !too_large;
                           }});
    if (too_large) throw TooLargeError("download too large");
    return body;
}

} // namespace pavo_runtime::installs::tools
