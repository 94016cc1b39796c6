// The billing client as an object: the account, wallet, payment and key
// requests of account.h, wallets.h and credentials.h, made with the transport
// it was given. The free functions of those headers are a Client with the
// standard transport; a caller that must wait differently (a test shortening
// and recording the time-outs) holds a Client of its own.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "billing_client/transport.h"
#include "pavo_base/value.h"

namespace billing_client {

class Client {
public:
    Client() = default;
    explicit Client(TransportOptions transport) : transport_(std::move(transport)) {}

    const TransportOptions& transport() const { return transport_; }

    // transport.h
    pavo_base::Dict request_json(std::string_view method, std::string_view path,
                                 const std::optional<pavo_base::Value>& body = std::nullopt,
                                 std::string_view token = {}, double timeout = 15,
                                 const std::atomic<bool>* cancelled = nullptr) const;

    // account.h
    pavo_base::Dict send_email_code(std::string_view email, std::string_view purpose = "register",
                                    std::optional<std::string_view> device_id = std::nullopt) const;
    pavo_base::Dict register_account(std::string_view phone, std::string_view password, std::string_view email = {},
                                     std::string_view code = {}) const;
    pavo_base::Dict login(std::string_view phone, std::string_view password, bool remember = true) const;
    pavo_base::Dict reset_password(std::string_view email, std::string_view code, std::string_view new_password) const;
    pavo_base::Dict get_me() const;
    pavo_base::Dict get_version_config(const std::atomic<bool>* cancelled = nullptr) const;
    pavo_base::Dict delete_conversation_memories(std::string_view conversation_id) const;

    // wallets.h
    pavo_base::Dict get_wallets() const;
    pavo_base::Dict transfer_wallet_balance(const pavo_base::Value& direction, const pavo_base::Value& amount_cny,
                                            const pavo_base::Value& idempotency_key) const;
    pavo_base::Dict get_wallet_transfers() const;
    pavo_base::Value payment_request_json(std::string_view method, std::string_view path,
                                          const std::optional<pavo_base::Value>& body = std::nullopt,
                                          double timeout = 20) const;
    pavo_base::Value get_checkout_info() const;
    pavo_base::Value create_payment_order(const pavo_base::Value& amount_cny,
                                          const pavo_base::Value& payment_type = "wxpay",
                                          const pavo_base::Value& order_type = "balance") const;
    pavo_base::Value get_payment_order(const pavo_base::Value& order_id) const;
    pavo_base::Value verify_payment_order(const pavo_base::Value& out_trade_no) const;
    pavo_base::Value cancel_payment_order(const pavo_base::Value& order_id) const;

    // credentials.h
    pavo_base::Dict get_api_key() const;
    pavo_base::Dict get_media_api_key() const;
    pavo_base::Dict get_model_credentials() const;
    pavo_base::Dict get_media_credentials() const;
    std::string get_bound_api_key() const;

private:
    TransportOptions transport_;
};

} // namespace billing_client
