// The managed-accounts worker of the terminal UI: the ChatGPT account store is
// read and changed on a worker thread of its own, one request after the other
// in the order sent; each answer is applied on the UI thread to the App's
// account snapshot (the one the Managed Accounts page and the provider form's
// account picker show).
#pragma once

#include <expected>
#include <string>

#include "cli/tui/navigation/app.h"
#include "services/codex_oauth/auth.h"
#include "services/codex_oauth/manager.h"
#include "cli/tui/data/pages_state.h"

namespace brindle::cli::tui::work::accounts {

inline constexpr const char* kCodexOAuth = "codex_oauth";

enum class RequestKind { Status, SetDefault, Remove, StartLogin, PollLogin };

struct Request {
    RequestKind kind = RequestKind::Status;
    std::string provider = kCodexOAuth; // the auth provider whose accounts are meant
    std::string account_id;             // SetDefault, Remove; PollLogin: the device auth id
};

struct Response {
    Request request;
    // The accounts after the request, or the text of what failed.
    std::expected<services::codex_oauth::AccountOverview, std::string> result;
    // StartLogin: the device code to show; PollLogin: the account once signed in.
    std::optional<services::codex_oauth::auth::ManagedAuthDeviceCode> started;
    std::optional<services::codex_oauth::auth::ManagedAuthAccount> signed_in;
};

// Marks the App busy and hands the request to the worker.
void send(navigation::App& app, Request request);
// A text of the ChatGPT sign-in service in the interface's language: the
// service words its failures in the console's language, and a Chinese one
// that still reaches the English interface ("网络错误: …") is put in English.

std::string oauth_text(std::string text);
void request_status(navigation::App& app, const std::string& provider = kCodexOAuth);
// What the worker does for one request.
Response serve(const Request& request);
// An answer arriving on the UI thread: the snapshot, the toast, a form's binding.
void apply(navigation::App& app, const Response& response);
// Sends the next poll of the pending ChatGPT sign-in when one is due (every
// turn of the run loop, after the answers).
void drive_login(navigation::App& app);
// The App's snapshot when it was read for `provider`, else none.
const services::codex_oauth::AccountOverview* snapshot_for(const navigation::App& app, const std::string& provider);

} // namespace brindle::cli::tui::work::accounts

namespace brindle::cli::tui::navigation {
// The Accounts page's accounts and sign-in, which its worker fills.
template <>
struct PagePart<data::AccountsPageState> : PageReach<data::AccountsPageState> {};
} // namespace brindle::cli::tui::navigation
