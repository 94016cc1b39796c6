// The account service's replies as the billing client reads them: the first
// two bytes pick the HTTP status, the rest is the body. A reply reads to an
// object or is refused with a ClientAPIError whose user message is one of the
// client's own texts (never the reply's), with the status of an error reply;
// what reads gives the same through the account requests' checks (a refusal
// again the client's own text) and the media credential's address is an
// https address or refused with the client's error.
#include <string>

#include "billing_client/account.h"
#include "billing_client/credentials.h"
#include "billing_client/errors.h"
#include "billing_client/transport.h"
#include "fuzz.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"

namespace bc = billing_client;
using pavo_base::Dict;
using pavo_base::Value;

namespace {

constexpr long kStatuses[] = {200, 201, 204, 299, 301, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503, 100};

bool own_text(const std::string& message) {
    for (const auto& [code, text] : bc::ERROR_MESSAGES)
        if (message == text) return true;
    return false;
}

void check_error(const bc::ClientAPIError& e, std::optional<int> status) {
    FUZZ_CHECK(!e.code().empty() && pavo_base::is_valid_utf8(e.code()), e.code());
    FUZZ_CHECK(own_text(e.user_message()), e.user_message());
    FUZZ_CHECK(e.status() == status, e.code());
    for (const std::string& text : bc::error_chain_texts(e)) FUZZ_CHECK(pavo_base::is_valid_utf8(text), text);
}

void check_read(const Dict& reply) {
    if (bc::reply_failed(reply)) check_error(bc::response_error(Value(reply), "RESET_FAILED"), std::nullopt);
    const Value data = bc::unwrap_api_response(Value(reply));
    FUZZ_CHECK(!data.is_null(), pavo_base::to_json(Value(reply)));
    try {
        const std::string address = bc::normalize_media_base_url(reply.get("base_url"));
        FUZZ_CHECK(address.starts_with("https://") && pavo_base::is_valid_utf8(address), address);
        FUZZ_CHECK(!address.ends_with('/'), address);
    } catch (const pavo_base::RuntimeError& e) {
        FUZZ_CHECK(pavo_base::is_valid_utf8(e.what()), e.what()); // the client's refusal of the address
    }
}

} // namespace

FUZZ_TARGET(billing_replies) {
    if (data.size() < 2) return;
    const long status = kStatuses[static_cast<unsigned char>(data[0]) % std::size(kStatuses)] +
                        (static_cast<unsigned char>(data[1]) > 0xf0 ? static_cast<unsigned char>(data[1]) - 0xf0 : 0);
    const std::string_view body = data.substr(2);
    Dict reply;
    try {
        reply = bc::read_reply(status, body);
    } catch (const bc::ClientAPIError& e) {
        const bool ok = status >= 200 && status <= 299;
        check_error(e, ok ? std::nullopt : std::optional<int>(static_cast<int>(status)));
        if (ok) FUZZ_CHECK(e.code() == "SERVICE_ERROR", e.code());
        return;
    }
    FUZZ_CHECK(status >= 200 && status <= 299, std::to_string(status));
    check_read(reply);
}
