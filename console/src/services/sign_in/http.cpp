#include "services/sign_in/http.h"

#include "text/utf8.h"

#include "http_client/http_client.h"
#include "services/web_request/web_request.h"
#include "text/text.h"

namespace brindle::services::sign_in {

namespace {

bool loopback_host(std::string host) {
    host = text::ascii_lower(host);
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    for (char c : host)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

} // namespace

bool may_carry_credentials(std::string_view url) {
    const std::string u = text::ascii_lower(url);
    if (u.starts_with("https://")) return url.size() > 8;
    if (!u.starts_with("http://")) return false;
    std::string_view rest = url.substr(7);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return false;
    std::string host(authority);
    if (host.starts_with("[")) {
        auto close = host.find(']');
        host = close == std::string::npos ? host : host.substr(0, close + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    return loopback_host(host);
}

Reply send(const Request& request) {
    Reply reply;
    if (!may_carry_credentials(request.url)) {
        reply.error = "refused to send a sign-in request to a non-https address";
        return reply;
    }
    http_client::Request r = web_request::request(request.method, request.url, request.timeout);
    r.headers = request.headers;
    if (request.method == "POST") r.body = request.body;
    auto answer = http_client::perform(r);
    if (!answer.ok()) {
        reply.error = answer.error.empty() ? "request failed" : answer.error;
        return reply;
    }
    reply.sent = true;
    reply.status = answer.status;
    reply.body = std::move(answer.body);
    return reply;
}

std::string status_text(std::uint16_t status) {
    return web_request::status_text(status);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    static constexpr char hex[] = "0123456789ABCDEF";
    auto encode = [](std::string_view s) {
        std::string out;
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '*')
                out += static_cast<char>(c);
            else if (c == ' ') out += '+';
            else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += encode(k) + "=" + encode(v);
    }
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    return text::lossy_utf8(bytes);
}

} // namespace brindle::services::sign_in
