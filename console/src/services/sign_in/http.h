// The one way the sign-in managers reach their services. Every exchange has a
// time-out and follows no redirect (a token never travels on to another
// host); a request is sent only to an https address, or over plain http to a
// loopback host. Error texts carry curl's message or the refusal, never a
// header or body of the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::services::sign_in {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::string body; // sent when method is POST
    std::chrono::milliseconds timeout{30000};
};

struct Reply {
    bool sent = false; // false: transport failure or refusal (see error)
    std::string error; // when !sent
    std::uint16_t status = 0;
    std::string body;
    bool success() const { return sent && status >= 200 && status < 300; }
};

Reply send(const Request& request);

// "404 Not Found".
std::string status_text(std::uint16_t status);
// True for https URLs and for http URLs whose host is a loopback address.
bool may_carry_credentials(std::string_view url);
// application/x-www-form-urlencoded text of the fields, in order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// Text with invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace brindle::services::sign_in
