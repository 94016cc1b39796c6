// The WebDAV client of the sync: request addresses from the base address and
// path segments, Basic authentication, fixed time-outs, status handling and
// messages with hints for the Jianguoyun (Nutstore) service. Every request uses
// its own curl handle and keeps nothing.
//
// Redirects are never followed: the credentials go only to the configured host
// and scheme. A 3xx answer is a status like any other (folder creation probes
// again after one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_settings.h"
#include "error/errors.h"

namespace brindle::services::webdav {

using error::Result;
using error::Status;

struct Credentials {
    std::string username;
    std::optional<std::string> password;
};
// None when the user name is empty (requests then go without Authorization).
std::optional<Credentials> auth_from_settings(const core::WebDavSyncSettings& settings);

enum class Service { Jianguoyun, Nutstore, Other };
Service detect_service(std::string_view base_url);
Service classify_host(std::string_view host);

inline constexpr long kShortTimeoutSeconds = 30;
inline constexpr long kTransferTimeoutSeconds = 300;

Result<std::string> build_remote_url(std::string_view base_url, const std::vector<std::string>& segments);
std::string redact_url(std::string_view url);
std::string append_service_hint(std::string_view base_url, std::string message);
core::CoreError status_error(std::string_view base_url, std::string_view method, long status, std::string_view url);
// "404 Not Found"; "<unknown status code>" after the number when it has no phrase.
std::string status_text(long status);

// One exchange. `status` is 0 when no answer arrived (then `error` holds the
// transport failure).
struct Exchange {
    long status = 0;
    std::string error;
    std::string body;
    std::optional<std::string> etag;
    bool over_limit = false;
};
struct RequestOptions {
    std::string method;
    std::string url;
    const Credentials* credentials = nullptr;
    long timeout_seconds = kShortTimeoutSeconds;
    std::vector<std::string> headers;
    const std::string* body = nullptr;
    std::optional<std::uint64_t> limit;
    bool read_body = true;
};
Exchange send(const RequestOptions& options);

enum class Probe { Exists, Missing, NotAllowed };
Result<Probe> propfind_exists(std::string_view base_url, const std::string& url, const Credentials* credentials);
Status ensure_remote_dirs(std::string_view base_url, const std::vector<std::string>& segments,
                          const Credentials* credentials);

struct Download {
    std::string bytes;
    std::optional<std::string> etag;
};
// None for 404.
Result<std::optional<Download>> get_bytes(std::string_view base_url, const std::string& url,
                                          const Credentials* credentials, std::optional<std::uint64_t> limit);
Status put_bytes(std::string_view base_url, const std::string& url, const Credentials* credentials,
                 const std::string& body, std::string_view content_type);

// An ETag header value made only of visible ASCII and tabs, as sent.
std::optional<std::string> usable_etag(std::string_view value);

} // namespace brindle::services::webdav
