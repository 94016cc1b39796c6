#include "cli/tui/work/managed_accounts.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "cli/base/i18n.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/work/jobs.h"
#include "services/codex_oauth/auth.h"

namespace brindle::cli::tui::work::accounts {

using base::i18n::tr;
namespace auth = services::codex_oauth::auth;

namespace {

std::expected<services::codex_oauth::AccountOverview, std::string> overview_of(const std::string& provider) {
    // Checks the provider is one with managed accounts, then reads them.
    if (auto st = auth::get_auth_status(provider); !st) return std::unexpected(oauth_text(st.error()));
    return services::codex_oauth::account_overview();
}

} // namespace

std::string oauth_text(std::string text) {
    if (base::i18n::current_language() == base::i18n::Language::Chinese) return text;
    static constexpr std::pair<std::string_view, std::string_view> kEnglish[] = {
        {"等待用户授权中", "Waiting for the user to authorize"},
        {"Device Code 已过期", "The device code has expired"},
        {"OAuth Token 获取失败: ", "Failed to get the OAuth token: "},
        {"Refresh Token 失效或已过期", "The refresh token is invalid or has expired"},
        {"网络错误: ", "Network error: "},
        {"解析错误: ", "Parse error: "},
        {"IO 错误: ", "IO error: "},
        {"账号不存在: ", "Account not found: "},
    };
    for (const auto& [zh, en] : kEnglish)
        for (auto at = text.find(zh); at != std::string::npos; at = text.find(zh, at + en.size()))
            text.replace(at, zh.size(), en);
    return text;
}

void send(navigation::App& app, Request request) {
    // The worker serves the requests one after the other in the order sent,
    // so answers never overtake each other.
    page_part<data::AccountsPageState>(app).busy = true;
    const Sent sent = app.jobs().send(Worker::ManagedAuth, [request = std::move(request)]() -> JobResult {
        Response answer = serve(request);
        return [answer = std::move(answer)](navigation::App& ui) { apply(ui, answer); };
    });
    if (sent == Sent::Queued) return;
    if (app.overlay().kind == navigation::Overlay::Kind::Loading) app.dismiss_overlay();
    // A worker that never started is named as missing; one that no longer
    // takes requests, by the failed send.
    app.push_toast(sent == Sent::Absent ? worker_unavailable_text(Worker::ManagedAuth)
                                        : tr("Managed accounts request failed: ", "托管账号请求发送失败: ") +
                                              std::string(kClosedChannel),
                   navigation::ToastLevel::Warning);
    auto& accounts = page_part<data::AccountsPageState>(app);
    accounts.busy = false;
    if (accounts.chatgpt_login) accounts.chatgpt_login->polling = false;
}

void request_status(navigation::App& app, const std::string& provider) {
    send(app, {RequestKind::Status, provider, {}});
}

Response serve(const Request& r) {
    Response out{r, std::unexpected(std::string())};
    switch (r.kind) {
        case RequestKind::Status: out.result = overview_of(r.provider); break;
        case RequestKind::SetDefault:
            if (auto ok = auth::set_default_account(r.provider, r.account_id); !ok)
                out.result = std::unexpected(oauth_text(ok.error()));
            else out.result = overview_of(r.provider);
            break;
        case RequestKind::Remove:
            if (auto ok = auth::remove_account(r.provider, r.account_id); !ok)
                out.result = std::unexpected(oauth_text(ok.error()));
            else out.result = overview_of(r.provider);
            break;
        case RequestKind::StartLogin:
            if (auto started = auth::start_login(r.provider); !started)
                out.result = std::unexpected(oauth_text(started.error()));
            else {
                out.started = *started;
                out.result = services::codex_oauth::AccountOverview{};
            }
            break;
        case RequestKind::PollLogin:
            if (auto polled = auth::poll_login(r.provider, r.account_id); !polled)
                out.result = std::unexpected(oauth_text(polled.error()));
            else {
                out.signed_in = *polled;
                out.result = services::codex_oauth::AccountOverview{};
            }
            break;
    }
    return out;
}

namespace {

void login_failed(navigation::App& app, const std::string& error) {
    app.end_chatgpt_login();
    app.push_toast(tr("ChatGPT login failed: ", "ChatGPT 登录失败: ") + error, navigation::ToastLevel::Error);
}

void login_started(navigation::App& app, const auth::ManagedAuthDeviceCode& code) {
    data::ChatGptLogin login;
    login.provider = code.provider;
    login.device_auth_id = code.device_code;
    login.user_code = code.user_code;
    const long expiry = navigation::ticks_for_seconds(code.expires_in ? code.expires_in : 900);
    login.deadline_tick =
        app.tick > std::numeric_limits<long>::max() - expiry ? std::numeric_limits<long>::max() : app.tick + expiry;
    login.interval_ticks = navigation::ticks_for_seconds(code.interval);
    login.next_poll_tick = app.tick;
    page_part<data::AccountsPageState>(app).chatgpt_login = std::move(login);
    app.push_sticky_toast(
        tr("ChatGPT login in progress\nCode: " + code.user_code + "\nVerification URL: " + code.verification_uri +
               "\nPress Esc to cancel",
           "ChatGPT 登录中\n代码: " + code.user_code + "\n验证地址: " + code.verification_uri + "\n按 Esc 取消"),
        navigation::ToastLevel::Info);
}

// The account signed in joins the App's snapshot of its source (as its
// default when it has none), or becomes a snapshot of its own.
void login_finished(navigation::App& app, const auth::ManagedAuthAccount& account) {
    app.end_chatgpt_login();
    auto& st = page_part<data::AccountsPageState>(app);
    services::codex_oauth::CodexAccountSummary entry;
    entry.id = account.id;
    entry.login = account.login;
    entry.avatar_url = account.avatar_url;
    entry.authenticated_at = account.authenticated_at;
    if (!st.overview) {
        st.overview = services::codex_oauth::AccountOverview{};
        st.source = account.provider;
    }
    if (st.source == account.provider) {
        auto& ov = *st.overview;
        auto it =
            std::find_if(ov.accounts.begin(), ov.accounts.end(), [&](const auto& a) { return a.id == account.id; });
        if (it != ov.accounts.end()) *it = entry;
        else ov.accounts.push_back(entry);
        if (!ov.default_account_id) ov.default_account_id = account.id;
        ov.signed_in = true;
    }
    st.index = 0;
    app.push_toast(tr("ChatGPT login finished: ", "ChatGPT 登录完成: ") + account.login,
                   navigation::ToastLevel::Success);
}

// The answers of the sign-in requests; true when `r` was one.
bool apply_login(navigation::App& app, const Response& r) {
    const auto& req = r.request;
    if (req.kind == RequestKind::StartLogin) {
        if (!r.result) login_failed(app, r.result.error());
        else if (r.started) login_started(app, *r.started);
        return true;
    }
    if (req.kind != RequestKind::PollLogin) return false;
    // An answer of a sign-in called off or replaced meanwhile is dropped.
    auto& login = page_part<data::AccountsPageState>(app).chatgpt_login;
    if (!login || login->device_auth_id != req.account_id) return true;
    login->polling = false;
    if (!r.result) login_failed(app, r.result.error());
    else if (r.signed_in) login_finished(app, *r.signed_in);
    return true;
}

} // namespace

void drive_login(navigation::App& app) {
    auto& login = page_part<data::AccountsPageState>(app).chatgpt_login;
    if (!login || login->polling || app.tick >= login->deadline_tick || app.tick < login->next_poll_tick) return;
    login->next_poll_tick = app.tick + std::max(login->interval_ticks, 1L);
    login->polling = true;
    send(app, {RequestKind::PollLogin, login->provider, login->device_auth_id});
}

void apply(navigation::App& app, const Response& r) {
    auto& st = page_part<data::AccountsPageState>(app);
    st.busy = false;
    if (apply_login(app, r)) return;
    const auto& req = r.request;
    if (!r.result) {
        switch (req.kind) {
            case RequestKind::Status:
                app.push_toast(tr("Failed to refresh managed accounts: ", "刷新托管账号失败: ") + r.result.error(),
                               navigation::ToastLevel::Warning);
                if (st.source != req.provider) st.overview.reset();
                break;
            case RequestKind::SetDefault:
                app.push_toast(tr("Failed to set default account: ", "设置默认账号失败: ") + r.result.error(),
                               navigation::ToastLevel::Error);
                break;
            case RequestKind::Remove:
                app.push_toast(tr("Failed to remove account: ", "移除账号失败: ") + r.result.error(),
                               navigation::ToastLevel::Error);
                break;
            default: break;
        }
        return;
    }
    st.overview = *r.result;
    st.source = req.provider;
    if (req.kind == RequestKind::SetDefault)
        app.push_toast(tr("Default account updated.", "默认账号已更新。"), navigation::ToastLevel::Success);
    if (req.kind == RequestKind::Remove) {
        if (const auto& removed = app.table().account_removed) removed(app, req.account_id);
        app.push_toast(tr("Account removed.", "账号已移除。"), navigation::ToastLevel::Success);
    }
}

const services::codex_oauth::AccountOverview* snapshot_for(const navigation::App& app, const std::string& provider) {
    const auto& st = page_part<data::AccountsPageState>(app);
    if (!st.overview || st.source != provider) return nullptr;
    return &*st.overview;
}

} // namespace brindle::cli::tui::work::accounts
