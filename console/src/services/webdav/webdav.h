// The WebDAV client of the sync: request addresses from the base address and
// path segments, Basic authentication, fixed time-outs, status handling and
// messages with hints for the Jianguoyun (Nutstore) service. Every request is one
// exchange of the program's HTTP client and keeps nothing.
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

// Every request has a deadline for the whole exchange: 30 s for the small
// methods, 300 s for GET and PUT, which carry the snapshot's files.
inline constexpr long kShortTimeoutSeconds = 30;
inline constexpr long kTransferTimeoutSeconds = 300;
// A request that moves fewer than this many bytes a second (either way) over
// this many seconds is given up before its deadline: a server that trickles or
// stalls is not waited for until the deadline of a large transfer.
inline constexpr long kLowSpeedBytesPerSecond = 1024;
inline constexpr long kLowSpeedSeconds = 60;

struct Budget {
    long total_seconds = kShortTimeoutSeconds;
    long low_speed_bytes_per_second = kLowSpeedBytesPerSecond;
    long low_speed_seconds = kLowSpeedSeconds;
};
inline constexpr Budget kTransferBudget{kTransferTimeoutSeconds};

// An unnamed temporary file (no name in the folder from the start, so nothing
// is left behind) that a downloaded body is written to instead of memory.
class SpoolFile {
public:
    static Result<SpoolFile> create();
    SpoolFile(SpoolFile&& other) noexcept;
    SpoolFile& operator=(SpoolFile&& other) noexcept;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    ~SpoolFile();

    // Appends; false (with errno) when the file could not take the bytes.
    bool append(const char* data, std::size_t size);
    std::uint64_t size() const { return size_; }
    Result<std::string> read_all() const;

private:
    explicit SpoolFile(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

Result<std::string> build_remote_url(std::string_view base_url, const std::vector<std::string>& segments);
std::string redact_url(std::string_view url);
std::string append_service_hint(std::string_view base_url, std::string message);
// An error whose Chinese text takes the service's hint and whose English text
// takes the same hint in English.
core::CoreError hinted_error(std::string_view base_url, std::string zh, std::string en);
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
    bool failed_in_body = false; // a 2xx head came, then the body failed (`error` says why)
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
    // A 2xx body goes here instead of `Exchange::body`.
    SpoolFile* spool = nullptr;
    long low_speed_bytes_per_second = kLowSpeedBytesPerSecond;
    long low_speed_seconds = kLowSpeedSeconds;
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
// As `get_bytes`, with the body written to a temporary file as it arrives, so a
// large or endless answer never sits in memory; the limit is checked as it grows.
struct FileDownload {
    SpoolFile file;
    std::optional<std::string> etag;
};
Result<std::optional<FileDownload>> get_file(std::string_view base_url, const std::string& url,
                                             const Credentials* credentials, std::uint64_t limit,
                                             const Budget& budget = kTransferBudget);
Status put_bytes(std::string_view base_url, const std::string& url, const Credentials* credentials,
                 const std::string& body, std::string_view content_type);

// An ETag header value made only of visible ASCII and tabs, as sent.
std::optional<std::string> usable_etag(std::string_view value);

} // namespace brindle::services::webdav
