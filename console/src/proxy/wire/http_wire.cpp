#include "proxy/wire/http_wire.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <charconv>

#include "json/reader.h"
#include "proxy/wire/error.h"
#include "proxy_transform/text.h"
#include "text/text.h"

namespace brindle::proxy {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string_view reason(std::uint16_t status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return http::obsolete_reason(static_cast<http::status>(status));
    }
}

bool hop_by_hop(std::string_view name) {
    return iequals(name, "content-length") || iequals(name, "transfer-encoding") || iequals(name, "connection") ||
           iequals(name, "keep-alive");
}

bool is_json_content_type(const std::string* header) {
    if (!header) return false;
    std::string_view v = *header;
    v = v.substr(0, v.find(';'));
    v = text::trim(v, " \t");
    constexpr std::string_view app = "application/";
    if (v.size() <= app.size() || !iequals(v.substr(0, app.size()), app)) return false;
    std::string_view sub = v.substr(app.size());
    return iequals(sub, "json") || (sub.size() > 5 && iequals(sub.substr(sub.size() - 5), "+json"));
}

HttpResponse text_answer(std::uint16_t status, std::string text) {
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

} // namespace

std::string head_text(std::uint16_t status, const HeaderList& headers, bool keep_alive,
                      std::optional<std::size_t> length) {
    // Sized first: one allocation for every answer's head.
    const std::string_view phrase = reason(status);
    std::size_t size = 64 + phrase.size();
    for (const auto& [k, v] : headers) size += k.size() + v.size() + 4;
    std::string out;
    out.reserve(size);
    char number[24];
    out += "HTTP/1.1 ";
    out.append(number, std::to_chars(number, number + sizeof number, status).ptr);
    out += ' ';
    out += phrase;
    out += "\r\n";
    for (const auto& [k, v] : headers) {
        if (hop_by_hop(k)) continue;
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    if (length) {
        out += "Content-Length: ";
        out.append(number, std::to_chars(number, number + sizeof number, *length).ptr);
        out += "\r\n";
    } else {
        out += "Transfer-Encoding: chunked\r\n";
    }
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

std::string busy_answer() {
    std::string body = error_object_json("too many connections to the proxy; try again shortly", "proxy_error");
    return head_text(503, {{"Content-Type", "application/json"}, {"Retry-After", "1"}}, false, body.size()) + body;
}

std::optional<std::uint16_t> malformed_status(const beast::error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) return std::nullopt;
    switch (static_cast<http::error>(ec.value())) {
        case http::error::end_of_stream:
        case http::error::partial_message:
        case http::error::need_more:
        case http::error::need_buffer:
        case http::error::stale_parser:
        case http::error::short_read: return std::nullopt;
        case http::error::header_limit: return 431;
        case http::error::body_limit: return 413;
        default: return 400;
    }
}

std::string_view malformed_text(std::uint16_t status) {
    switch (status) {
        case 413: return "request body too large";
        case 431: return "request header fields too large";
        default: return "malformed HTTP request";
    }
}

std::expected<void, HttpResponse> extract_json_body(HttpRequest& request) {
    if (!is_json_content_type(find_header_value(request.headers, "Content-Type")))
        return std::unexpected(text_answer(415, "Expected request with `Content-Type: application/json`"));
    if ((request.layout = BodyLayout::of(request.body))) return {};
    auto parsed = json::parse_bytes(request.body);
    if (!parsed)
        return std::unexpected(
            text_answer(400, "Failed to parse the request body as JSON: " + parsed.error().to_string()));
    if (!parsed->is_object())
        return std::unexpected(text_answer(400, "Failed to parse the request body as JSON: expected a JSON object"));
    request.json = std::move(*parsed);
    return {};
}

// Headers of an upstream answer that are not passed to the client: those of
// the hop (the standard ones and every name the answer's Connection header
// lists) and the length (the relay frames the body itself). The encoding stays
// for the relay to decode by (it drops the header once it has).
HeaderList relayed_response_headers(HeaderList headers) {
    std::vector<std::string> named;
    for (const auto& [k, v] : headers) {
        if (!iequals(k, "connection")) continue;
        std::string_view rest = v;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            named.push_back(proxy_transform::text::ascii_lower(text::unicode_trim(rest.substr(0, comma))));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    static constexpr HeaderNames kHop(std::to_array<std::string_view>(
        {"content-length", "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "proxy-connection",
         "te", "trailer", "trailers", "transfer-encoding", "upgrade"}));
    HeaderList out;
    out.reserve(headers.size());
    for (auto& h : headers) {
        const bool dropped = kHop.contains(h.first) || std::ranges::any_of(named, [&](const std::string& n) {
                                 return !n.empty() && iequals(h.first, n);
                             });
        if (!dropped) out.push_back(std::move(h));
    }
    return out;
}

} // namespace brindle::proxy
