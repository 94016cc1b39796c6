/*
 * Prepares requests with the defaults the inspection services share and turns status codes into
 * printable text; neither function performs an exchange or keeps state, so a caller may still
 * change the returned request before running it.
 */
#include "services/web_request/web_request.h"

#include <utility>

namespace brindle::services::web_request {

http_client::Request request(std::string method, std::string url, std::chrono::milliseconds timeout) {
    http_client::Request r;
    // Both strings arrive by value and are moved on, so the request owns its text and the caller's
    // strings may go away after the call.
    r.method = std::move(method);
    r.url = std::move(url);
    r.total_timeout = timeout;
    r.accept_compressed = true;
    return r;
}

std::string status_text(std::uint16_t status) {
    // Stays null for a code without a case, and the return below then uses the placeholder: 404
    // gives "404 Not Found", 418 gives "418 <unknown status code>".
    const char* phrase = nullptr;
    switch (status) {
        case 100: phrase = "Continue"; break;
        case 101: phrase = "Switching Protocols"; break;
        case 200: phrase = "OK"; break;
        case 201: phrase = "Created"; break;
        case 202: phrase = "Accepted"; break;
        case 203: phrase = "Non Authoritative Information"; break;
        case 204: phrase = "No Content"; break;
        case 205: phrase = "Reset Content"; break;
        case 206: phrase = "Partial Content"; break;
        case 300: phrase = "Multiple Choices"; break;
        case 301: phrase = "Moved Permanently"; break;
        case 302: phrase = "Found"; break;
        case 303: phrase = "See Other"; break;
        case 304: phrase = "Not Modified"; break;
        case 307: phrase = "Temporary Redirect"; break;
        case 308: phrase = "Permanent Redirect"; break;
        case 400: phrase = "Bad Request"; break;
        case 401: phrase = "Unauthorized"; break;
        case 402: phrase = "Payment Required"; break;
        case 403: phrase = "Forbidden"; break;
        case 404: phrase = "Not Found"; break;
        case 405: phrase = "Method Not Allowed"; break;
        case 406: phrase = "Not Acceptable"; break;
        case 408: phrase = "Request Timeout"; break;
        case 409: phrase = "Conflict"; break;
        case 410: phrase = "Gone"; break;
        case 413: phrase = "Payload Too Large"; break;
        case 415: phrase = "Unsupported Media Type"; break;
        case 422: phrase = "Unprocessable Entity"; break;
        case 429: phrase = "Too Many Requests"; break;
        case 500: phrase = "Internal Server Error"; break;
        case 501: phrase = "Not Implemented"; break;
        case 502: phrase = "Bad Gateway"; break;
        case 503: phrase = "Service Unavailable"; break;
        case 504: phrase = "Gateway Timeout"; break;
        default: break;
    }
    // The parentheses are needed: `?:` binds more loosely than `+`, so without them the joined
    // string would be taken as the condition.
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

} // namespace brindle::services::web_request
