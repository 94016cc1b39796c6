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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proxy/request/copilot_model_map.h"

namespace brindle::proxy::request::sign_in_hooks {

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

// The requests held on a sign-in the manager is still fetching. A server that
// stops past its grace ends them (`end_all`) as it cuts its upstream transfers:
// a sign-in may take its whole exchange limit, and a request waiting for it must
// not hold the stop that long. Each entry keeps its request alive until it is
// resumed or ended.
class HeldRequests {
public:
    // Keeps `end` (which ends the request with an error on its lane) until
    // `release`; 0 when the server is already ending them: the caller ends the
    // request itself.
    std::uint64_t hold(std::function<void()> end);
    // The request goes on (its session arrived): nothing to end any more.
    void release(std::uint64_t id);
    // Ends every request held now and each one that asks to be held later,
    // until `reopen` (the server serves again).
    void end_all();
    void reopen();

private:
    std::mutex mutex_;
    bool ending_ = false;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::function<void()>> held_;
};

// Logs, once per process and manager, that a provider needed a sign-in manager
// the server was built without.
void note_missing_copilot();
void note_missing_chatgpt();

} // namespace brindle::proxy::request::sign_in_hooks
