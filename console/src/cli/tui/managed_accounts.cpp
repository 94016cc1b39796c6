#include "cli/tui/managed_accounts.h"

#include <pthread.h>

#include <deque>
#include <mutex>
#include <vector>

#include "cli/i18n.h"
#include "cli/tui/pages.h"
#include "cli/tui/pages_state.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/jobs.h"
#include "cli/tui/modules.h"
#include "services/codex_oauth/auth.h"

namespace brindle::cli::tui::accounts {

using i18n::tr;
namespace auth = services::codex_oauth::auth;

namespace {

// The requests not yet served. One job serves them all in order; the next job
// starts only after its answers were applied, so answers never overtake.
struct Queue {
    std::mutex mu;
    std::deque<Request> waiting;
    bool running = false;
};

Queue& queue() {
    static Queue q;
    return q;
}

void start_worker();

void worker_done(app::App& app, const std::vector<Response>& answers) {
    for (const auto& a : answers) apply(app, a);
    auto& q = queue();
    std::lock_guard lk(q.mu);
    q.running = false;
    if (!q.waiting.empty()) {
        q.running = true;
        start_worker();
    }
}

void start_worker() {
    spawn_job([]() -> JobResult {
        pthread_setname_np(pthread_self(), "brindle-managed-auth");
        std::vector<Response> answers;
        auto& q = queue();
        for (;;) {
            Request r;
            {
                std::lock_guard lk(q.mu);
                if (q.waiting.empty()) break;
                r = std::move(q.waiting.front());
                q.waiting.pop_front();
            }
            answers.push_back(serve(r));
        }
        return [answers = std::move(answers)](app::App& app) { worker_done(app, answers); };
    });
}

std::expected<services::codex_oauth::AccountOverview, std::string> overview_of(const std::string& provider) {
    // Checks the provider is one with managed accounts, then reads them.
    if (auto st = auth::get_auth_status(provider); !st) return std::unexpected(st.error());
    return services::codex_oauth::account_overview();
}

} // namespace

void send(app::App& app, Request request) {
    pages::state(app).managed_auth_busy = true;
    auto& q = queue();
    std::lock_guard lk(q.mu);
    q.waiting.push_back(std::move(request));
    if (q.running) return;
    q.running = true;
    start_worker();
}

void request_status(app::App& app, const std::string& provider) {
    send(app, {RequestKind::Status, provider, {}});
}

Response serve(const Request& r) {
    Response out{r, std::unexpected(std::string())};
    switch (r.kind) {
        case RequestKind::Status: out.result = overview_of(r.provider); break;
        case RequestKind::SetDefault:
            if (auto ok = auth::set_default_account(r.provider, r.account_id); !ok)
                out.result = std::unexpected(ok.error());
            else out.result = overview_of(r.provider);
            break;
        case RequestKind::Remove:
            if (auto ok = auth::remove_account(r.provider, r.account_id); !ok) out.result = std::unexpected(ok.error());
            else out.result = overview_of(r.provider);
            break;
    }
    return out;
}

void apply(app::App& app, const Response& r) {
    auto& st = pages::state(app);
    st.managed_auth_busy = false;
    const auto& req = r.request;
    if (!r.result) {
        switch (req.kind) {
            case RequestKind::Status:
                app.push_toast(tr("Failed to refresh managed accounts: ", "刷新托管账号失败: ") + r.result.error(),
                               app::ToastLevel::Warning);
                if (st.managed_accounts_source != req.provider) st.managed_accounts.reset();
                break;
            case RequestKind::SetDefault:
                app.push_toast(tr("Failed to set default account: ", "设置默认账号失败: ") + r.result.error(),
                               app::ToastLevel::Error);
                break;
            case RequestKind::Remove:
                app.push_toast(tr("Failed to remove account: ", "移除账号失败: ") + r.result.error(),
                               app::ToastLevel::Error);
                break;
        }
        return;
    }
    st.managed_accounts = *r.result;
    st.managed_accounts_source = req.provider;
    if (req.kind == RequestKind::SetDefault)
        app.push_toast(tr("Default account updated.", "默认账号已更新。"), app::ToastLevel::Success);
    if (req.kind == RequestKind::Remove) {
        if (auto* f = dynamic_cast<form::ProviderForm*>(app.form.get()); f && f->bound_account == req.account_id)
            f->bound_account.reset();
        app.push_toast(tr("Account removed.", "账号已移除。"), app::ToastLevel::Success);
    }
}

const services::codex_oauth::AccountOverview* snapshot_for(const app::App& app, const std::string& provider) {
    const auto& st = pages::state(app);
    if (!st.managed_accounts || st.managed_accounts_source != provider) return nullptr;
    return &*st.managed_accounts;
}

} // namespace brindle::cli::tui::accounts
