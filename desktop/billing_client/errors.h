// Errors of the account and billing client.
//
// Every failure of a request to the service that the client reports as a
// service failure is a ClientAPIError: an upper-case code, the HTTP status when
// an error reply caused it, and a user message that is always one of the
// client's own texts, never text from a reply. A failure of the connection that
// the client maps to a code is kept as the nested cause
// (std::throw_with_nested), so the wallet read can look at its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"

namespace billing_client {

// Code -> user message, in the table's order.
extern const std::vector<std::pair<std::string_view, std::string_view>> ERROR_MESSAGES;
// The message for a code, or nothing when the code is not in the table.
std::optional<std::string_view> error_message_for(std::string_view code);

class ClientAPIError : public pavo_base::RuntimeError {
public:
    // `code`: upper-cased; an empty one becomes "SERVICE_ERROR". `message`:
    // kept when not empty, else the table's text for the code, else the
    // "SERVICE_ERROR" text.
    explicit ClientAPIError(std::string_view code = {}, std::string_view message = {},
                            std::optional<int> status = std::nullopt);
    // A code given as a JSON value (a number becomes its decimal text).
    static ClientAPIError from_value(const pavo_base::Value& code, std::string_view message = {},
                                     std::optional<int> status = std::nullopt);

    const std::string& code() const { return code_; }
    std::optional<int> status() const { return status_; }
    const std::string& user_message() const { return user_message_; }

private:
    ClientAPIError(std::string code, std::string message, std::optional<int> status, int);
    std::string code_;
    std::optional<int> status_;
    std::string user_message_;
};

// How a connection failed.
enum class ConnectionFailure {
    refused,     // nothing listens at the address
    timeout,     // a step of the exchange took longer than its time-out
    reset,       // the peer reset the connection
    closed,      // the peer closed before a complete reply
    unavailable, // any other failure to reach the service (name lookup, TLS, sending)
    bad_address, // the address is not one the client can use
};

// A failure of the connection itself. Thrown unchanged for failures after the
// request was sent (a reset or close while the reply is awaited or read),
// nested inside a ClientAPIError otherwise. Its text is what the window shows,
// in the window's language; the HTTP client's own reason is kept beside it
// (`reason`) for diagnosis and for the wallet read's retry test, never shown.
class ConnectionError : public pavo_base::RuntimeError {
public:
    ConnectionError(ConnectionFailure kind, const std::string& text, std::string reason = {})
        : pavo_base::RuntimeError(text), kind_(kind), reason_(std::move(reason)) {}
    ConnectionFailure kind() const { return kind_; }
    const std::string& reason() const { return reason_; }

private:
    ConnectionFailure kind_;
    std::string reason_;
};

// An address that would send the login or a key in clear to another machine.
class InsecureAddressError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// The error of a reply: the first non-empty of `code`, `error_code` and
// `fallback`, with the table's message; built, not thrown.
ClientAPIError response_error(const pavo_base::Value& payload, std::string_view fallback = "SERVICE_ERROR");

// The reply's `data` member when it is there and not null, else the reply.
pavo_base::Value unwrap_api_response(const pavo_base::Value& payload);

// The message of `error` followed by those of its nested causes, a connection
// failure's own reason after its message.
std::vector<std::string> error_chain_texts(const std::exception& error);

} // namespace billing_client
