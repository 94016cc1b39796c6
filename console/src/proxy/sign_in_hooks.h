// What the request builder needs of the GitHub Copilot and ChatGPT sign-in
// managers, given to the server in its options. Without a manager, a provider
// that signs in through one of them fails its attempt with an authentication
// error (the placeholder credential is never sent).
//
// A manager answers at once when everything is in memory (the common case: a
// cached token); otherwise it exchanges or refreshes off the event loop, once
// per account however many requests wait, and calls back from its own thread.
// The forwarder then resumes the request on its lane.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proxy/copilot_model_map.h"

namespace brindle::proxy::sign_in_hooks {

struct CopilotSession {
    std::optional<std::string> account;            // none: no signed-in GitHub account
    std::expected<std::string, std::string> token; // the credential, or why there is none
    std::optional<std::string> api_base;           // the account's Copilot API address
    // The models the account may pick, none when they could not be listed.
    std::shared_ptr<const std::vector<copilot_model_map::CopilotModel>> models;
};

struct ChatGptSession {
    std::optional<std::string> account; // none: no signed-in ChatGPT account
    std::expected<std::string, std::string> token;
};

template <class Session>
using Done = std::function<void(Session)>;

struct CopilotAccounts {
    // `done` runs exactly once: before acquire returns when the session is in
    // memory, else later on another thread. `bound` is the provider's own
    // account, none for the signed-in default.
    std::function<void(const std::optional<std::string>& bound, Done<CopilotSession> done)> acquire;
};

struct ChatGptAccounts {
    std::function<void(const std::optional<std::string>& bound, Done<ChatGptSession> done)> acquire;
};

// Logs, once per process and manager, that a provider needed a sign-in manager
// the server was built without.
void note_missing_copilot();
void note_missing_chatgpt();

} // namespace brindle::proxy::sign_in_hooks
