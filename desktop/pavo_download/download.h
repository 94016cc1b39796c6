// The one download step: a GET streamed through the caller's handlers, on
// libcurl with TLS verified.
//
// The rules every download of the desktop program shares:
//   * the address is https, or http to this machine (127.0.0.0/8, localhost,
//     ::1); anything else is refused before a connection is made;
//   * redirects are followed (at most 10) and stay on https: a hop to plain
//     http is refused unless it stays on this machine;
//   * the caller bounds the body in `on_body` (answering false ends the
//     transfer) and may stop a transfer that waits for data in `on_progress`;
//   * a transfer without data for `stall_seconds` ends as a failure.
// Resume, digests and the size the caller expects are the callers' (they
// see every header line and every piece of the body).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavo_download {

struct TransferRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // sent as given
    std::string ca_file;                                      // "" = the system's roots
    std::string ca_path;                                      // a folder of roots besides ca_file
    std::string user_agent;                                   // "" = none
    bool https_only = false;                                  // also refuse plain http on this machine
    bool fail_on_error = true;                                // false: an error status's body reaches on_body too
    double connect_seconds = 30;
    double stall_seconds = 30;
    long read_size = 262144;
};

struct TransferHandlers {
    // Each header line as received (CR LF included), a redirect's too.
    std::function<void(std::string_view line)> on_header;
    // Each piece of the final answer's body (a redirect's body is not handed
    // over); false ends the transfer.
    std::function<bool(std::string_view piece)> on_body;
    // Called while the transfer runs, also while it waits; false ends it.
    std::function<bool()> on_progress;
};

struct TransferResult {
    bool ok = false;              // the whole answer arrived with a status below 400
    bool stopped = false;         // a handler ended it
    bool http_error = false;      // the final status was 400 or above (its body is not read)
    bool timed_out = false;       // no data for stall_seconds, or the connection took too long
    bool address_refused = false; // the address or a redirect's is not one a download may use
    int curl_code = 0;            // libcurl's result code (CURLcode)
    long status = 0;              // the final answer's status (0 when none came)
    std::string error;            // why it failed (libcurl's detail, or the refused address)
    std::string error_kind;       // libcurl's short text for the failure ("" when ok)
};

// True for an address a download may use: https, or http to this machine
// (unless `https_only`).
bool download_address_allowed(std::string_view url, bool https_only = false);

// Runs one GET; a handler's exception stops the transfer and is thrown
// again once libcurl has returned.
TransferResult transfer(const TransferRequest& request, const TransferHandlers& handlers);

} // namespace pavo_download
