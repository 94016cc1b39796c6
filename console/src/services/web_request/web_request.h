// One blocking HTTP exchange for the provider inspection services, on the
// program's HTTP client; the caller's thread waits for the outcome. Two
// early stops serve the measurements: after the answer's head (speed test) or
// after the first piece of a 2xx body (stream check).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindle::http_client {
class Session;
}

namespace brindle::services::web_request {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ProxySetting {
    std::string url; // "http://host:port"
    std::optional<std::string> username, password;
};

enum class StopAt {
    Complete,   // read the whole body
    Head,       // stop once the final answer's head has arrived
    FirstChunk, // for 2xx answers: stop at the first body bytes (others are read whole)
};

struct Request {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{10000}; // whole exchange
    long max_redirects = 0;                   // 0: redirects are not followed
    std::optional<ProxySetting> proxy;
    StopAt stop_at = StopAt::Complete;
    // Offer compressed answers (and decode them); off sends no Accept-Encoding.
    bool accept_compressed = true;
};

enum class Failure { None, Timeout, Connect, Other };

struct Response {
    Failure failure = Failure::None;
    std::string error;                               // curl's text when failure != None
    std::uint16_t status = 0;                        // 0 when no answer arrived
    HeaderList headers;                              // of the final answer
    std::string body;                                // as far as it was read
    bool got_chunk = false;                          // StopAt::FirstChunk: a body piece arrived
    std::chrono::steady_clock::time_point head_at{}; // when the final head was complete

    bool ok() const { return failure == Failure::None; }
};

Response perform(const Request& request);

// Several exchanges on one client session, so a later request reuses the
// connection an earlier one opened (the speed test's warm-up).
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Response perform(const Request& request);

private:
    std::unique_ptr<http_client::Session> client_;
};

// "404 Not Found"; a code without a standard phrase gives "<code> <unknown status code>".
std::string status_text(std::uint16_t status);
// Characters a URL must not carry into curl (control characters, blanks).
bool url_is_parsable(const std::string& url, std::string* error);

} // namespace brindle::services::web_request
