// The stages that shape one attempt's request, in their order: the provider's
// adapter, endpoints and base URL; the body (the client's text when it is no
// JSON or only passes through, else a body of the stages' own mapped, shaped and
// converted); its URL; its headers and credential; its network proxy and time
// bounds.
//
// build_request reads the request's context, the client's request, the repair
// of the provider tried, the session signed in, the two conversation stores and
// the provider's record, and changes none of them (what it keeps is the lane's
// facts of a record, provider_facts.h, which the record alone decides): asked
// twice with the same inputs it builds the same request. What it returns is the request and what its
// caller does after: the conversion its answer is read by, and whether it
// replays a Gemini session of the store, which the caller then marks as used.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/provider.h"
#include "core/proxy_records.h"
#include "proxy/request/client_request.h"
#include "proxy/request/sign_in_hooks.h"
#include "proxy/wire/error.h"
#include "proxy/wire/transfer.h"
#include "proxy_transform/codex_chat_history.h"
#include "proxy_transform/gemini_shadow.h"
#include "proxy_transform/transform_codex_chat.h"

namespace brindle::proxy::request {

// What an attempt sends: the request built for its provider, the facts of its
// conversion its answer is read by, and the conversation it was shaped from.
struct Prepared {
    wire::OutboundRequest request;
    // The upstream format of a converted request ("codex_chat" for Codex); empty for passthrough.
    std::string conversion;
    proxy_transform::transform_codex_chat::ToolNameTable tool_names;
    // A request converted for Gemini replays the store's turns of its provider and
    // session: the caller marks that session used.
    bool replays_gemini_session = false;
};

// The sign-in session (Copilot, ChatGPT) of the provider tried, as the stages read it.
class SignedIn {
public:
    virtual const std::optional<sign_in_hooks::CopilotSession>& copilot() const = 0;
    virtual const std::optional<sign_in_hooks::ChatGptSession>& chatgpt() const = 0;
    // The Copilot API address of the request: the account's own, the public
    // one when no account is signed in, none without a sign-in manager.
    virtual std::optional<std::string> copilot_base_url() const = 0;
    virtual std::expected<std::string, std::string> copilot_token() const = 0;

protected:
    ~SignedIn() = default;
};

// The time budgets of the request's settings (seconds; 0 or less: none).
struct ShapingBudgets {
    bool auto_failover_enabled = false; // the budgets apply only with failover on
    std::int32_t streaming_first_byte_timeout = 0;
    std::int32_t streaming_idle_timeout = 0;
    std::int32_t non_streaming_timeout = 0;
};

// A value the context reads where its owner keeps it. Made only from a value
// that outlives the context: a temporary (a text made in the initialiser)
// does not compile, where a reference member would have bound it and
// dangled once the statement ended.
template <class T>
class Borrowed {
public:
    Borrowed(const T& value) : value_(&value) {} // NOLINT(google-explicit-constructor): read as the value
    Borrowed(const T&&) = delete;
    operator const T&() const { return *value_; } // NOLINT(google-explicit-constructor)
    const T& get() const { return *value_; }
    const T* operator->() const { return value_; }

private:
    const T* value_;
};

// What the stages read of the request, set once before its first attempt.
struct ShapingContext {
    core::AppType app_type = core::AppType::Claude;
    bool stream = false;
    Borrowed<std::string> session_id;
    Borrowed<std::optional<std::string>> chat_conversation; // a Codex chat request's stored conversation
    Borrowed<core::OptimizerConfig> optimizer;
    Borrowed<core::CopilotOptimizerConfig> copilot_config;
    Borrowed<std::vector<std::shared_ptr<const core::Provider>>> providers; // the routing snapshot's records
    ShapingBudgets budgets;
    std::chrono::milliseconds request_limit{0}; // every exchange ends by then
    std::uint16_t own_port = 0;                 // this proxy's port, which no system proxy may point back at
};

// What the stages read beside the context, and never change: the client's
// request, the client's body as the provider tried repaired it (none before a
// repair), the session signed in, and the conversation stores (the Gemini turns a
// request to Gemini replays, the Codex calls a Chat request gets back).
struct ShapingParts {
    const ClientRequest& client;
    const json::Value* repaired = nullptr;
    const SignedIn& sign_in;
    const proxy_transform::gemini_shadow::GeminiShadow& gemini_shadow;
    const proxy_transform::codex_chat_history::CodexChatHistory& codex_chat_history;
};

// One upstream request for `p`, shaped from the client's body (or its repair) in
// a fixed order: model mapping, the Bedrock optimizers, Copilot model and
// request shaping (or the context-window suffix strip), format conversion,
// then the private-member filter and key sorting; then its URL, headers and
// bounds.
std::expected<Prepared, wire::ProxyError> build_request(const ShapingContext& context, ShapingParts parts,
                                                        const core::Provider& p);

} // namespace brindle::proxy::request
