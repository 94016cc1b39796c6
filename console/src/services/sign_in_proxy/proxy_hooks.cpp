#include "services/sign_in_proxy/proxy_hooks.h"

#include <map>
#include <mutex>

#include "proxy/request/sign_in_hooks.h"
#include "services/codex_oauth/manager.h"
#include "services/copilot_auth/manager.h"
#include "threads/threads.h"

namespace brindle::services::sign_in_proxy {

namespace hooks = proxy::request::sign_in_hooks;
using proxy::request::copilot_model_map::CopilotModel;
using ModelList = std::vector<CopilotModel>;

namespace {

// Requests waiting for the same account share one worker and its result.
// Each key keeps the handle of its last worker: the next flight of that key
// joins it (it has handed its result on by then), and the flights' owner
// joins the ones left when it goes, so no worker is let go while it runs.
template <class Session>
class SingleFlight {
public:
    SingleFlight() = default;
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;
    ~SingleFlight() {
        // Taken out under the lock and joined without it: a running worker
        // takes the lock to hand its result on.
        std::map<std::string, threads::Thread> running;
        {
            std::lock_guard lock(mutex_);
            running = std::move(workers_);
        }
        for (auto& [key, worker] : running) worker.join();
    }

    template <class Work>
    void join(const std::string& key, hooks::Done<Session> done, Work work) {
        threads::Thread before;
        {
            std::lock_guard lock(mutex_);
            auto& waiting = waiting_[key];
            waiting.push_back(std::move(done));
            if (waiting.size() > 1) return;
            before = std::move(workers_[key]);
        }
        before.join();
        std::lock_guard lock(mutex_);
        // Started under the lock: the worker takes its waiters only once its handle is kept.
        workers_[key] = threads::start("brindle-sign-in", [this, key, work = std::move(work)]() mutable {
            Session session = work();
            std::vector<hooks::Done<Session>> waiting;
            {
                std::lock_guard taken(mutex_);
                waiting = std::move(waiting_[key]);
                waiting_.erase(key);
            }
            for (auto& d : waiting) d(session);
        });
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<hooks::Done<Session>>> waiting_;
    std::map<std::string, threads::Thread> workers_;
};

// The proxy's form of an account's model list, converted once per list the
// manager holds.
std::shared_ptr<const ModelList>
converted_models(const std::shared_ptr<const std::vector<core::CopilotModelsResponseItem>>& items) {
    static std::mutex mutex;
    static std::map<const void*, std::pair<std::weak_ptr<const void>, std::shared_ptr<const ModelList>>> cache;
    if (!items) return nullptr;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(items.get()); it != cache.end() && !it->second.first.expired()) return it->second.second;
    auto list = std::make_shared<ModelList>();
    for (const auto& i : *items) list->push_back({i.id, i.name, i.vendor, i.model_picker_enabled});
    for (auto it = cache.begin(); it != cache.end();) it = it->second.first.expired() ? cache.erase(it) : std::next(it);
    cache[items.get()] = {items, list};
    return list;
}

hooks::CopilotSession copilot_session(copilot_auth::CopilotAuthManager& m, const std::optional<std::string>& bound) {
    hooks::CopilotSession s{std::nullopt, std::unexpected(std::string("no signed-in GitHub account")), std::nullopt,
                            nullptr};
    auto migrated = m.migrate_legacy_if_needed();
    s.account = bound ? bound : m.get_default_account_id();
    if (!s.account) {
        if (!migrated) s.token = std::unexpected(migrated.error().display());
        return s;
    }
    if (auto models = m.fetch_models(*s.account))
        s.models = std::make_shared<const ModelList>([&] {
            ModelList list;
            for (const auto& i : *models) list.push_back({i.id, i.name, i.vendor, i.model_picker_enabled});
            return list;
        }());
    s.api_base = m.get_api_endpoint(*s.account);
    auto token = m.get_valid_token_for_account(*s.account);
    if (token) s.token = std::move(*token);
    else s.token = std::unexpected(token.error().display());
    return s;
}

} // namespace

class SignInFlights {
public:
    SingleFlight<hooks::CopilotSession> copilot;
    SingleFlight<hooks::ChatGptSession> chatgpt;
};

namespace {

// What a request that asks once the flights' owner has gone is told.
constexpr const char* kSignInStopped = "sign-in has stopped with the proxy";

void acquire_copilot(SignInFlights& flights, const std::optional<std::string>& bound,
                     hooks::Done<hooks::CopilotSession> done) {
    auto m = copilot_auth::get_copilot_auth_manager();
    if (auto cached = m->cached_for(bound)) {
        done(hooks::CopilotSession{cached->account, std::move(cached->token), std::move(cached->api_base),
                                   converted_models(cached->models)});
        return;
    }
    flights.copilot.join(bound.value_or(""), std::move(done), [m, bound] { return copilot_session(*m, bound); });
}

void acquire_chatgpt(SignInFlights& flights, const std::optional<std::string>& bound,
                     hooks::Done<hooks::ChatGptSession> done) {
    auto m = codex_oauth::get_codex_oauth_manager();
    std::optional<std::string> account = bound ? bound : m->get_default_account_id();
    if (!account) {
        done(hooks::ChatGptSession{std::nullopt, std::unexpected(std::string("无可用的 ChatGPT 账号"))});
        return;
    }
    if (auto token = m->cached_token(*account)) {
        done(hooks::ChatGptSession{account, std::move(*token)});
        return;
    }
    flights.chatgpt.join(*account, std::move(done), [m, account] {
        auto token = m->get_valid_token_for_account(*account);
        hooks::ChatGptSession s{account, std::unexpected(std::string())};
        if (token) s.token = std::move(*token);
        else s.token = std::unexpected(token.error().display());
        return s;
    });
}

} // namespace

std::shared_ptr<SignInFlights> add_sign_in_managers(proxy::server::ProxyServerOptions& options) {
    auto flights = std::make_shared<SignInFlights>();
    // The managers reach the flights only while their owner holds them.
    std::weak_ptr<SignInFlights> held = flights;
    options.copilot = std::make_shared<
        const hooks::CopilotAccounts>(hooks::CopilotAccounts{[held](const std::optional<std::string>& bound,
                                                                    hooks::Done<hooks::CopilotSession> done) {
        if (auto f = held.lock()) return acquire_copilot(*f, bound, std::move(done));
        done(hooks::CopilotSession{std::nullopt, std::unexpected(std::string(kSignInStopped)), std::nullopt, nullptr});
    }});
    options.chatgpt = std::make_shared<const hooks::ChatGptAccounts>(hooks::ChatGptAccounts{
        [held](const std::optional<std::string>& bound, hooks::Done<hooks::ChatGptSession> done) {
            if (auto f = held.lock()) return acquire_chatgpt(*f, bound, std::move(done));
            done(hooks::ChatGptSession{std::nullopt, std::unexpected(std::string(kSignInStopped))});
        }});
    return flights;
}

} // namespace brindle::services::sign_in_proxy
