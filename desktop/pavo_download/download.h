// The one HTTP transfer of the desktop program: every request it makes (the
// downloads, the account service, the installs' mirror, the media gateway,
// the agents' local servers, web pictures) goes through `transfer`, on
// libcurl with TLS verified, so that its rules stay in one place:
//   * where it may go: by default https, or http to this machine (127.0.0.0/8,
//     localhost, ::1), anything else refused before a connection is made;
//     `https_only` narrows that, `any_host_http` widens it for callers that
//     judge the address themselves or through `may_connect`, which sees the
//     socket address of every connection (each address tried, each hop);
//   * redirects: followed up to `max_redirects` and never from https down to
//     http (unless `downgrade_redirects`); under the default rule a plain-http
//     hop to another machine is refused from its Location header before it is
//     asked; 0 follows none and hands the Location back;
//   * deadlines: connecting (`connect_seconds`), each wait for data
//     (`stall_seconds`, connecting included) and the whole exchange
//     (`total_seconds`), all measured at millisecond resolution;
//   * memory: the body goes to the caller's `on_body`, or is kept in the
//     result up to `max_body` (64 MiB when none is given); past the cap the
//     transfer ends as `too_large`, an announced length beyond it too;
//   * cancellation: `on_progress` is asked at least every 50 ms, also while
//     the transfer waits; false ends it at once;
//   * proxies: libcurl's environment variables, unless `use_proxy` is false.
// Resume, digests and the size the caller expects are the callers' (they
// see every header line and every piece of the body).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavo_download {

struct TransferRequest {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    std::string url;
    Headers headers;           // sent as given; an empty value drops libcurl's own
    std::string ca_file;       // "" = the system's roots
    std::string ca_path;       // a folder of roots besides ca_file
    std::string user_agent;    // "" = none
    bool https_only = false;   // also refuse plain http on this machine
    bool fail_on_error = true; // false: an error status's body reaches on_body too
    double connect_seconds = 30;
    double stall_seconds = 30;
    long read_size = 262144;
    std::string method = "GET"; // "HEAD" reads no body
    // The request body, sent from its pieces in order (and again from the
    // start when a redirect repeats it); nullopt: none.
    std::optional<std::vector<std::string_view>> body;
    bool any_host_http = false;       // plain http to any host: the caller judged it
    bool downgrade_redirects = false; // a redirect may lead from https to http
    int max_redirects = 10;           // 0: none followed (TransferResult::redirect_url)
    // Judges each socket address before connecting to it; false refuses it.
    std::function<bool(const sockaddr*)> may_connect;
    bool use_proxy = true;               // false: no proxy, whatever the environment says
    double total_seconds = 0;            // the whole exchange (0: no bound)
    std::size_t max_body = 0;            // bytes of the answer's body at most (0: 64 MiB when kept here)
    bool fresh_connection = false;       // a new connection, closed after the exchange
    std::vector<std::string> connect_to; // libcurl's CONNECT_TO entries (tests reach a name on loopback)
    std::vector<std::string> resolve;    // libcurl's RESOLVE entries
};

// How a transfer ended: one outcome, whatever else went wrong on the way.
// When several hold, the first in this order is told: a refused address (the
// asked one or a redirect's), a refused connection, a stop, a deadline, a
// body past its cap, an error status, any other failure.
enum class Outcome {
    done,               // the whole answer arrived with a status below 400 (or any, without fail_on_error)
    address_refused,    // the address, or a redirect's, is not one the rules allow
    connection_refused, // may_connect refused an address and no other one served
    stopped,            // a handler ended it, or the program is closing
    connect_timeout,    // no connection within connect_seconds
    stall_timeout,      // nothing moved for stall_seconds
    total_timeout,      // the whole exchange went past total_seconds
    too_large,          // the body went past max_body (or announced it would)
    http_error,         // fail_on_error and the final status was 400 or above (its body is not read)
    failed,             // any other failure: curl_code, error and os_errno say which
};

struct TransferHandlers {
    // Each header line as received (CR LF included), a redirect's too.
    std::function<void(std::string_view line)> on_header;
    // Each piece of the final answer's body (a redirect's body is not handed
    // over); false ends the transfer. Empty: the body stays in
    // TransferResult::body (up to the request's max_body).
    std::function<bool(std::string_view piece)> on_body;
    // Called while the transfer runs (at least every 50 ms), also while it
    // waits; false ends it.
    std::function<bool()> on_progress;
};

struct TransferResult {
    Outcome outcome = Outcome::failed;
    int curl_code = 0;         // libcurl's result code (CURLcode)
    long status = 0;           // the final answer's status (0 when none came)
    std::string error;         // why it failed (libcurl's detail, or the refused address)
    std::string error_kind;    // libcurl's short text for the failure ("" when done)
    bool request_sent = false; // the request's head and whole body went out
    long os_errno = 0;         // the system's error of a failed connection
    std::string reason;        // the final status line's reason phrase
    std::string redirect_url;  // where a redirect that was not followed points
    std::string effective_url; // the address last asked
    std::string body;          // the body, when no on_body took it

    bool ok() const { return outcome == Outcome::done; }
    // One of the three deadlines passed.
    bool timed_out() const {
        return outcome == Outcome::connect_timeout || outcome == Outcome::stall_timeout ||
               outcome == Outcome::total_timeout;
    }
};

// The status and reason phrase of a status line ("HTTP/1.1 404 Not Found");
// nullopt for any other header line.
struct StatusLine {
    long status = 0;
    std::string reason;
};
std::optional<StatusLine> parse_status_line(std::string_view line);

// The value of header line `line` when it is header `name` (compared without
// regard to case), white space trimmed; nullopt for another header.
std::optional<std::string> header_value(std::string_view line, std::string_view name);

// True for an address a download may use: https, or http to this machine
// (unless `https_only`).
bool download_address_allowed(std::string_view url, bool https_only = false);

// The scheme, host and port of an absolute address (lower case, the
// scheme's default port filled in); nullopt when it is not one. Two
// addresses of one origin may share credentials.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(const std::string& url);

// The file of trusted roots libcurl uses by default ("" when it has none):
// what a child program that checks certificates itself is handed.
std::string system_roots_file();

// A request to a service whose address the caller judged (plain http to
// any host allowed): `method` with `body` (nullptr: none; it must outlive the
// transfer) and `headers`; an error status is an answer like any other
// (fail_on_error off).
TransferRequest service_request(std::string url, std::string_view method, const std::string* body,
                                TransferRequest::Headers headers);

// Runs one exchange; a handler's exception stops the transfer and is thrown
// again once libcurl has returned.
TransferResult transfer(const TransferRequest& request, const TransferHandlers& handlers);

// The program is closing: every transfer still running ends within 50 ms as
// stopped, and one asked for from now on ends before it connects, so no
// worker is left in an exchange (a TLS handshake, say) while the program's
// libraries are torn down. The window calls it as it closes.
void end_all_transfers();

} // namespace pavo_download
