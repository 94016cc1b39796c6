// The tool installers' download through the one download step
// (pavo_download/download.h: https, or http on this machine; redirects kept
// on https): one GET whose body is held in memory up to a bound (the transfer
// stops as soon as more arrives), TLS on the system's certificate bundle, a
// time-out per blocking step.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace pavo_runtime::installs::tools {

// The body grew beyond the bound.
class TooLargeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FetchRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    long timeout_seconds = 90;
    std::size_t max_bytes = 0;
    long read_size = 262144;
};

// An error status of the answer (after redirects).
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(long status, const std::string& text) : std::runtime_error(text), status_(status) {}
    long status() const { return status_; }

private:
    long status_;
};

// What a streamed GET hands over: each header line (a redirect's too) and
// each piece of the body; `on_body` answers false to stop the transfer.
struct StreamHandlers {
    std::function<void(std::string_view line)> on_header;
    std::function<bool(std::string_view piece)> on_body;
};

// Streams one GET (max_bytes is not used). Throws HttpStatusError for an
// error status, std::runtime_error with curl's text for other failures, and
// a handler's own error; a transfer stopped by `on_body` returns normally.
void fetch_stream(const FetchRequest& request, const StreamHandlers& handlers);

// The body; throws std::runtime_error with curl's text (an error status too),
// TooLargeError when the bound is passed.
std::string fetch(const FetchRequest& request);

} // namespace pavo_runtime::installs::tools
