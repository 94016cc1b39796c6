#include "billing_client/client.h"

namespace billing_client {

pavo_base::Dict Client::request_json(std::string_view method, std::string_view path,
                                     const std::optional<pavo_base::Value>& body, std::string_view token,
                                     double timeout, const std::atomic<bool>* cancelled) const {
    return billing_client::request_json(transport_, method, path, body, token, timeout, cancelled);
}

} // namespace billing_client
