// The sign-in session (a GitHub Copilot or ChatGPT account) of the provider a
// model request tries: fetched before that provider's attempt, on this
// request's lane or, when the manager must ask its service first, later from
// the manager's thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/provider.h"
#include "proxy/request/provider_facts.h"
#include "proxy/request/request_shaping.h"
#include "proxy/server/server.h"
#include "proxy/request/sign_in_hooks.h"

namespace brindle::proxy::server {

class SignInSessions final : public request::SignedIn {
public:
    // Carries `apply` (which stores the session that arrived) back to the
    // request, if it still tries provider `index` then, and goes on with it.
    using Resume = std::function<void(std::size_t index, std::function<void()> apply)>;

    // True once the session of provider `index` is loaded (or none is needed).
    bool loaded_for(std::size_t index) const { return signed_for_ == index; }
    // Loads the session `p` needs before the attempt of provider `index` (its
    // facts read from `facts` when given). True when it is being fetched off the
    // lane: the resume `make_resume` gives goes on once it has arrived (made only
    // for a session that is fetched).
    bool awaiting(const ProxyServerState& state, core::AppType app, const core::Provider& p,
                  const request::ProviderFacts* facts, std::size_t index, const std::function<Resume()>& make_resume);

    const std::optional<request::sign_in_hooks::CopilotSession>& copilot() const override { return copilot_; }
    const std::optional<request::sign_in_hooks::ChatGptSession>& chatgpt() const override { return chatgpt_; }
    std::optional<std::string> copilot_base_url() const override;
    std::expected<std::string, std::string> copilot_token() const override;

private:
    template <class Hooks, class Session>
    bool acquire(const Hooks& hooks, const std::optional<std::string>& bound, std::optional<Session>& slot,
                 std::size_t index, const std::function<Resume()>& make_resume);

    std::size_t signed_for_ = static_cast<std::size_t>(-1); // provider index whose session is loaded
    std::optional<request::sign_in_hooks::CopilotSession> copilot_;
    std::optional<request::sign_in_hooks::ChatGptSession> chatgpt_;
};

} // namespace brindle::proxy::server
