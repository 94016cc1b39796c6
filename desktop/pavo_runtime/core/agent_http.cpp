#include "pavo_runtime/core/agent_http.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "pavo_base/environment.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "billing_client/auth.h"
#include "pavo_download/download.h"
#include "billing_client/credentials.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::core {

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

HttpReply exchange_once(std::string_view method, const std::string& url, const HeaderPairs& headers,
                        const std::optional<std::string>& body, double timeout, std::string& redirect) {
    // The agents' servers are where their settings say; redirects are judged
    // by http_exchange.
    pavo_download::TransferRequest request =
        pavo_download::service_request(url, method, body ? &*body : nullptr, headers);
    request.max_redirects = 0;
    // The time-out as asked, to the millisecond (none below that).
    const double seconds = std::max(0.001, timeout);
    request.connect_seconds = seconds;
    request.stall_seconds = seconds;
    HttpReply reply;
    pavo_download::TransferHandlers handlers;
    handlers.on_header = [&reply](std::string_view line) {
        if (pavo_download::parse_status_line(line)) {
            reply.headers.clear(); // a new response (after 100 Continue)
            return;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            reply.headers.emplace_back(std::string(line.substr(0, colon)),
                                       std::string(pavo_base::strip(line.substr(colon + 1))));
    };
    pavo_download::TransferResult result = pavo_download::transfer(request, handlers);
    if (!result.ok()) {
        const bool too_large = result.outcome == pavo_download::Outcome::too_large;
        throw HttpTransportError(too_large ? result.error : result.error_kind, result.timed_out());
    }
    reply.status = result.status;
    reply.body = std::move(result.body);
    redirect = std::move(result.redirect_url);
    return reply;
}

} // namespace

HttpReply http_exchange(std::string_view method, const std::string& url, const HeaderPairs& headers,
                        const std::optional<std::string>& body, double timeout) {
    std::string current = url;
    std::string verb(method);
    std::optional<std::string> payload = body;
    for (int hop = 0;; ++hop) {
        std::string redirect;
        HttpReply reply = exchange_once(verb, current, headers, payload, timeout, redirect);
        const bool is_redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                                 reply.status == 307 || reply.status == 308;
        if (!is_redirect || redirect.empty() || hop >= 5) return reply;
        // Never carry the request's credentials to another origin.
        const auto to = pavo_download::origin_of(redirect);
        if (!to || to != pavo_download::origin_of(current)) return reply;
        if (reply.status == 303) {
            verb = "GET";
            payload.reset();
        }
        current = redirect;
    }
}

JsonReply json_request(const std::string& url, const JsonRequestOptions& options) {
    HeaderPairs headers{{"Accept", "application/json"}};
    auto set_header = [&](const std::string& name, const std::string& value) {
        for (auto& [n, v] : headers) {
            if (lower_ascii(n) == lower_ascii(name)) {
                v = value;
                return;
            }
        }
        headers.emplace_back(name, value);
    };
    for (const auto& [name, value] : options.headers) set_header(name, value);
    std::optional<std::string> body;
    if (options.body) {
        body = pavo_base::to_json(*options.body);
        set_header("Content-Type", "application/json");
    }
    HttpReply reply = http_exchange(options.method, url, headers, body, options.timeout);
    JsonReply out;
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) out.headers.set(name, value);
    std::string text;
    for (std::size_t pos = 0; pos < reply.body.size();)
        pavo_base::append_utf8(text, pavo_base::decode_utf8(reply.body, pos));
    if (text.empty()) return out;
    auto parsed = pavo_base::parse_json(text);
    out.data = parsed ? *parsed : Value(text);
    return out;
}

AccountAccess& account_access() {
    static AccountAccess access{[] { return billing_client::load_auth(); },
                                [] { return billing_client::get_model_credentials(); },
                                [] { return billing_client::get_bound_api_key(); }};
    return access;
}

bool account_signed_in() {
    try {
        const Dict auth = account_access().load_auth();
        return !pavo_base::strip(text_form(auth.get("access_token"))).empty();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a login that cannot be read is no login");
        return false;
    }
}

} // namespace pavo_runtime::core
