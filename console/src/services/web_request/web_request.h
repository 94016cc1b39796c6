// What the provider inspection services add to the program's one HTTP client
// (`http_client`): the request they send by default and the status line they
// report. Each service runs the exchange with `http_client::perform`, or a
// `http_client::Session` where a later request should reuse the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "http_client/http_client.h"

namespace brindle::services::web_request {

// `method` to `url`, compressed answers offered (and decoded), the whole
// exchange within `timeout`, redirects not followed.
http_client::Request request(std::string method, std::string url, std::chrono::milliseconds timeout);

// "404 Not Found"; a code without a standard phrase gives "<code> <unknown status code>".
std::string status_text(std::uint16_t status);

} // namespace brindle::services::web_request
