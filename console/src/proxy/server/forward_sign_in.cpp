#include "proxy/server/forward_sign_in.h"

#include <memory>
#include <mutex>

#include "proxy/request/request_builder.h"
#include "proxy_transform/claude.h"
#include "proxy_transform/provider_adapters.h"

namespace brindle::proxy::server {

using request::ProviderFacts;

namespace {

// The sign-in account a provider is bound to for `auth_provider`.
std::optional<std::string> bound_account(const core::Provider& p, std::string_view auth_provider) {
    if (!p.meta) return std::nullopt;
    if (const auto& b = p.meta->auth_binding; b && b->source == core::AuthBindingSource::ManagedAccount &&
                                              b->auth_provider && *b->auth_provider == auth_provider && b->account_id)
        return b->account_id;
    if (auth_provider == "github_copilot" && p.meta->github_account_id) return p.meta->github_account_id;
    return std::nullopt;
}

} // namespace

std::optional<std::string> SignInSessions::copilot_base_url() const {
    if (!copilot_) return std::nullopt;
    if (!copilot_->account) return std::string(request::kPublicCopilotApi);
    return copilot_->api_base;
}

std::expected<std::string, std::string> SignInSessions::copilot_token() const {
    if (!copilot_) return std::unexpected("GitHub Copilot sign-in is not available");
    if (!copilot_->account && copilot_->token) return std::unexpected("no signed-in GitHub account");
    return copilot_->token;
}

bool SignInSessions::awaiting(const ProxyServerState& state, core::AppType app, const core::Provider& p,
                              const ProviderFacts* facts, std::size_t index,
                              const std::function<Resume()>& make_resume) {
    signed_for_ = index;
    copilot_.reset();
    chatgpt_.reset();
    const bool copilot =
        app == core::AppType::Claude && (facts ? facts->copilot : proxy_transform::claude::is_copilot_provider(p));
    if (copilot) {
        const auto& hooks = state.options.copilot;
        if (!hooks || !hooks->acquire) {
            request::sign_in_hooks::note_missing_copilot();
            return false;
        }
        return acquire(*hooks, bound_account(p, "github_copilot"), copilot_, index, make_resume);
    }
    const auto chatgpt_account = [](const std::optional<proxy_transform::AuthInfo>& auth) {
        return auth && auth->strategy == proxy_transform::AuthStrategy::CodexOAuth;
    };
    if (!(facts ? chatgpt_account(facts->auth) : chatgpt_account(proxy_transform::adapter_for(app).extract_auth(p))))
        return false;
    const auto& hooks = state.options.chatgpt;
    if (!hooks || !hooks->acquire) {
        request::sign_in_hooks::note_missing_chatgpt();
        return false;
    }
    return acquire(*hooks, bound_account(p, "codex_oauth"), chatgpt_, index, make_resume);
}

template <class Hooks, class Session>
bool SignInSessions::acquire(const Hooks& hooks, const std::optional<std::string>& bound, std::optional<Session>& slot,
                             std::size_t index, const std::function<Resume()>& make_resume) {
    // The session arrives either before acquire returns (kept in `handoff`)
    // or later from the manager's thread (carried back by `resume`, which
    // keeps the request, and so `slot`, alive).
    struct Handoff {
        std::mutex mutex;
        bool returned = false;
        std::optional<Session> session;
    };
    auto handoff = std::make_shared<Handoff>();
    hooks.acquire(bound, [handoff, resume = make_resume(), index, &slot](Session session) {
        {
            std::lock_guard lock(handoff->mutex);
            if (!handoff->returned) {
                handoff->session = std::move(session);
                return;
            }
        }
        resume(index, [&slot, session = std::move(session)]() mutable { slot = std::move(session); });
    });
    std::lock_guard lock(handoff->mutex);
    handoff->returned = true;
    if (!handoff->session) return true;
    slot = std::move(handoff->session);
    return false;
}

} // namespace brindle::proxy::server
