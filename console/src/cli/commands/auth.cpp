// The auth group: the ChatGPT (Codex OAuth) accounts the proxy signs in with.
// Status, listing, the default choice, removal and logout work on the account
// store; signing a new account in needs the device sign-in service, which this
// build does not have. Texts are English only; tokens are never shown.
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/commands/commands.h"
#include "cli/commands/prompt.h"
#include "cli/ui/colors.h"
#include "cli/ui/table.h"
#include "json/value.h"
#include "json/writer.h"
#include "services/codex_oauth/account_store.h"

namespace brindle::cli::commands::auth {

namespace {

namespace store = services::codex_oauth;
constexpr const char* kProvider = "codex_oauth";

void line(const std::string& text) {
    std::puts(text.c_str());
}

json::Value account_json(const store::AccountSummary& a, const std::optional<std::string>& default_id) {
    return json::Value::object({{"id", a.id},
                                {"provider", kProvider},
                                {"login", a.login},
                                {"avatar_url", a.avatar_url ? json::Value(*a.avatar_url) : json::Value()},
                                {"authenticated_at", static_cast<long long>(a.authenticated_at)},
                                {"is_default", default_id && *default_id == a.id}});
}

json::Value accounts_json(const store::AccountOverview& o) {
    json::Value list = json::Value::array({});
    for (const auto& a : o.accounts) list.as_array().push_back(account_json(a, o.default_account_id));
    return list;
}

void print_json(const json::Value& v) {
    std::fputs((json::to_pretty_string(v) + "\n").c_str(), stdout);
}

void print_accounts_table(const store::AccountOverview& o) {
    auto table = ui::create_table();
    table.set_header({"Default", "Login", "Account ID", "Authenticated At"});
    for (const auto& a : o.accounts)
        table.add_row({o.default_account_id == a.id ? "yes" : "", a.login, a.id, std::to_string(a.authenticated_at)});
    std::fputs((table.render() + "\n").c_str(), stdout);
}

error::Status status(const Matches& m) {
    const auto o = store::account_overview();
    if (m.flag("json")) {
        print_json(json::Value::object(
            {{"provider", kProvider},
             {"authenticated", o.signed_in},
             {"default_account_id", o.default_account_id ? json::Value(*o.default_account_id) : json::Value()},
             {"migration_error", json::Value()},
             {"accounts", accounts_json(o)}}));
        return {};
    }
    line("Provider:      ChatGPT (Codex OAuth)");
    line(std::string("Authenticated: ") + (o.signed_in ? "yes" : "no"));
    line("Default:       " + o.default_account_id.value_or("-"));
    line("Accounts:      " + std::to_string(o.accounts.size()));
    if (!o.accounts.empty()) {
        line("");
        print_accounts_table(o);
    }
    return {};
}

error::Status list(const Matches& m) {
    const auto o = store::account_overview();
    if (m.flag("json")) {
        print_json(accounts_json(o));
        return {};
    }
    if (o.accounts.empty()) {
        line(ui::colors::info("No ChatGPT accounts are signed in."));
        return {};
    }
    print_accounts_table(o);
    return {};
}

// True when the question was answered yes (or --yes was given).
error::Result<bool> confirmed(const Matches& m, const std::string& question) {
    if (m.flag("yes")) return true;
    auto yes = confirm(question, false);
    if (!yes) return std::unexpected(yes.error()); // "Prompt failed: ..."
    if (!*yes) line(ui::colors::info("Cancelled."));
    return *yes;
}

} // namespace

error::Result<std::string> normalize_account_id(std::string_view id) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!id.empty() && space(id.front())) id.remove_prefix(1);
    while (!id.empty() && space(id.back())) id.remove_suffix(1);
    if (id.empty()) return std::unexpected(CoreError::invalid_input("account id cannot be empty"));
    return std::string(id);
}

// The wait between two polls of the device sign-in: whole seconds, at least
// one, blocking the calling thread for all of it.
void wait_poll_interval(std::uint64_t seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds == 0 ? 1 : seconds);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

error::Status execute(const Matches& m) {
    const std::string op = m.word(1);
    if (op == "status") return status(m);
    if (op == "list") return list(m);
    if (op == "default" || op == "remove") {
        auto id = normalize_account_id(m.get_or("account_id", ""));
        if (!id) return std::unexpected(id.error());
        if (op == "default") {
            if (auto st = store::set_default_account(*id); !st) return st;
            line(ui::colors::success("Default ChatGPT account updated."));
            return {};
        }
        auto yes = confirmed(m, "Remove ChatGPT account '" + *id + "'?");
        if (!yes) return std::unexpected(yes.error());
        if (!*yes) return {};
        if (auto st = store::remove_account(*id); !st) return st;
        line(ui::colors::success("ChatGPT account removed."));
        return {};
    }
    if (op == "logout") {
        auto yes = confirmed(m, "Remove all ChatGPT Codex OAuth authentication data?");
        if (!yes) return std::unexpected(yes.error());
        if (!*yes) return {};
        if (auto st = store::clear_all(); !st) return st;
        line(ui::colors::success("ChatGPT Codex OAuth authentication data removed."));
        return {};
    }
    return not_built(m, "the ChatGPT device sign-in service");
}

} // namespace brindle::cli::commands::auth
