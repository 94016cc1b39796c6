// JSON over HTTP for the agents' local servers, and the direct model route of
// the optional agents (Hermes, OpenCode).
//
// Requests follow a redirect only to the same scheme, host and port: a request
// that carries a key or a bearer token never takes it to another host. A
// redirect elsewhere comes back as the reply it is (its 3xx status).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_provider.h"

namespace pavo_runtime::core {

// No reply was had: name resolution, refused connection, TLS, time-out, or a
// body that broke off. `timed_out()` says that a deadline ended it.
class HttpTransportError : public pavo_base::RuntimeError {
public:
    explicit HttpTransportError(const std::string& message, bool timed_out = false)
        : pavo_base::RuntimeError(message), timed_out_(timed_out) {}
    bool timed_out() const noexcept { return timed_out_; }

private:
    bool timed_out_;
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    long status = 0;
    std::string body;
    HeaderPairs headers; // as received, in order
};

// One exchange. `timeout` bounds connecting and each wait for data.
HttpReply http_exchange(std::string_view method, const std::string& url, const HeaderPairs& headers,
                        const std::optional<std::string>& body, double timeout);

struct JsonReply {
    long status = 0;
    pavo_base::Value data;   // parsed JSON; the text when not JSON; null when empty
    pavo_base::Dict headers; // by name as received; a repeated name keeps the last value
};

struct JsonRequestOptions {
    std::string method = "GET";
    std::optional<pavo_base::Value> body; // sent as JSON (non-ASCII as itself)
    HeaderPairs headers;                  // merged over "Accept: application/json"
    double timeout = 15.0;
};

// Error statuses are results, not errors; transport failures throw HttpTransportError.
JsonReply json_request(const std::string& url, const JsonRequestOptions& options = {});

// How the agent layer reaches the signed-in account (replaceable in tests).
struct AccountAccess {
    std::function<pavo_base::Dict()> load_auth;
    std::function<pavo_base::Dict()> get_model_credentials;
    // The account's bound model key alone (unset: get_model_credentials' "api_key").
    std::function<std::string()> get_bound_api_key;
};
AccountAccess& account_access();
// True when the stored login holds a non-blank "access_token"; never fails.
bool account_signed_in();

} // namespace pavo_runtime::core
