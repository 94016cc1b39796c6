#include "proxy/wire/http_wire.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/reader.h"
#include "proxy/wire/error.h"
#include "text/text.h"

namespace brindle::proxy::wire {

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
    // What nearly every client sends, told at once.
    if (iequals(v, "application/json")) return true;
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
    std::string out;
    write_head(out, status, headers, keep_alive, length);
    return out;
}

void write_head(std::string& out, std::uint16_t status, const HeaderList& headers, bool keep_alive,
                std::optional<std::size_t> length) {
    char code_digits[8], length_digits[24];
    const std::string_view code(code_digits, std::to_chars(code_digits, code_digits + sizeof code_digits, status).ptr);
    const std::string_view length_text =
        length ? std::string_view(length_digits,
                                  std::to_chars(length_digits, length_digits + sizeof length_digits, *length).ptr)
               : std::string_view();
    // The head's pieces in order, walked twice: to size the text (at most one
    // allocation for it), then to write them into it.
    auto pieces = [&](auto&& put) {
        put("HTTP/1.1 ");
        put(code);
        put(" ");
        put(reason(status));
        put("\r\n");
        for (const auto& [k, v] : headers) {
            if (hop_by_hop(k)) continue;
            put(k);
            put(": ");
            put(v);
            put("\r\n");
        }
        if (length) {
            put("Content-Length: ");
            put(length_text);
            put("\r\n");
        } else {
            put("Transfer-Encoding: chunked\r\n");
        }
        put(keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
    };
    std::size_t size = 0;
    pieces([&size](std::string_view piece) { size += piece.size(); });
    out.clear();
    out.resize_and_overwrite(size, [&](char* at, std::size_t) {
        pieces([&at](std::string_view piece) {
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        });
        return size;
    });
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
    // The names the Connection headers list, joined by commas (one such header,
    // the usual case, is taken as it is). They are dropped themselves, so their
    // values may be taken before the others are looked at.
    std::string named;
    for (auto& [k, v] : headers) {
        if (!iequals(k, "connection")) continue;
        if (named.empty()) {
            named = std::move(v);
        } else {
            named += ',';
            named += v;
        }
    }
    auto listed = [&named](std::string_view name) {
        for (std::string_view rest = named; !rest.empty();) {
            const auto comma = rest.find(',');
            const std::string_view listed_name = text::unicode_trim(rest.substr(0, comma));
            if (!listed_name.empty() && iequals(name, listed_name)) return true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return false;
    };
    static constexpr HeaderNames kHop(std::to_array<std::string_view>(
        {"content-length", "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "proxy-connection",
         "te", "trailer", "trailers", "transfer-encoding", "upgrade"}));
    std::erase_if(headers, [&](const auto& h) { return kHop.contains(h.first) || listed(h.first); });
    return headers;
}

} // namespace brindle::proxy::wire
