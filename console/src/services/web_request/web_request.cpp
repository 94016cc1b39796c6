#include "services/web_request/web_request.h"

#include <memory>

#include "http_client/http_client.h"

namespace brindle::services::web_request {

namespace {

Failure failure_of(http_client::Failure f) {
    switch (f) {
        case http_client::Failure::None: return Failure::None;
        case http_client::Failure::Timeout: return Failure::Timeout;
        case http_client::Failure::Connect: return Failure::Connect;
        default: return Failure::Other;
    }
}

// The measurements' early stops, as the client's head and body callbacks.
Response exchange(http_client::Session& session, const Request& request) {
    http_client::Request r;
    r.method = request.method;
    r.url = request.url;
    r.headers = request.headers;
    if (request.body) r.body = *request.body;
    r.total_timeout = request.timeout;
    r.max_redirects = request.max_redirects;
    if (request.proxy)
        r.proxy = http_client::Proxy{request.proxy->url, request.proxy->username, request.proxy->password};
    r.accept_compressed = request.accept_compressed;
    bool stopped_on_purpose = false;
    bool got_chunk = false;
    std::uint16_t status = 0;
    std::string body;
    r.on_head = [&](const http_client::Head& head) {
        status = head.status;
        if (request.stop_at != StopAt::Head) return true;
        stopped_on_purpose = true;
        return false;
    };
    r.on_body = [&](std::string_view piece) {
        body.append(piece);
        if (request.stop_at != StopAt::FirstChunk || status < 200 || status >= 300) return true;
        got_chunk = stopped_on_purpose = true;
        return false;
    };
    http_client::Response answer = session.perform(r);
    Response response;
    response.status = answer.status;
    response.headers = std::move(answer.headers);
    response.body = std::move(body);
    response.got_chunk = got_chunk;
    response.head_at = answer.head_at;
    if (answer.ok() || (stopped_on_purpose && answer.failure == http_client::Failure::Stopped)) return response;
    response.failure = failure_of(answer.failure);
    response.error = std::move(answer.error);
    return response;
}

} // namespace

Response perform(const Request& request) {
    Session session;
    return session.perform(request);
}

Session::Session() : client_(std::make_unique<http_client::Session>()) {}

Session::~Session() = default;

Response Session::perform(const Request& request) {
    return exchange(*client_, request);
}

std::string status_text(std::uint16_t status) {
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
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

bool url_is_parsable(const std::string& url, std::string* error) {
    return http_client::url_is_parsable(url, error);
}

} // namespace brindle::services::web_request
