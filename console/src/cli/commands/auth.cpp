// The auth group: the ChatGPT (Codex OAuth) accounts the proxy signs in with.
// Every operation goes through the sign-in service; this is its console front:
// what is asked, in which order, and what is printed. Texts are English only;
// tokens are never shown.
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "cli/commands/commands.h"
#include "cli/ui/text.h"
#include "cli/commands/prompt.h"
#include "cli/ui/colors.h"
#include "cli/ui/prompt.h"
#include "cli/ui/table.h"
#include "json/value.h"
#include "json/writer.h"
#include "services/codex_oauth/auth.h"
#include "text/text.h"
#include "cli/base/i18n.h"

namespace brindle::cli::commands::auth {

namespace {

namespace service = services::codex_oauth::auth;
constexpr const char* kProvider = "codex_oauth";

void line(const std::string& text) {
    std::puts(ui::clean_line(text).c_str());
    std::fflush(stdout);
}

core::CoreError failed(const std::string& text) {
    return core::CoreError::message(text);
}

json::Value accounts_json(const std::vector<service::ManagedAuthAccount>& accounts) {
    json::Value list = json::Value::array({});
    for (const auto& a : accounts) list.as_array().push_back(a.to_json());
    return list;
}

void print_json(const json::Value& v) {
    std::fputs((json::to_pretty_string(v) + "\n").c_str(), stdout);
}

void print_accounts_table(const std::vector<service::ManagedAuthAccount>& accounts) {
    auto table = ui::create_table();
    table.set_header({"Default", "Login", "Account ID", "Authenticated At"});
    for (const auto& a : accounts)
        table.add_row({a.is_default ? "yes" : "", a.login, a.id, std::to_string(a.authenticated_at)});
    std::fputs(table.render().c_str(), stdout); // the table ends its own last line
}

json::Value login_json(const services::codex_oauth::auth::ManagedAuthDeviceCode& device,
                       const services::codex_oauth::auth::ManagedAuthAccount& account) {
    return json::Value::object({{"device", device.to_json()}, {"account", account.to_json()}});
}

// The wait between two polls of the device sign-in: whole seconds, at least
// one, blocking the calling thread for all of it.
void wait_poll_interval(std::uint64_t seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds == 0 ? 1 : seconds);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

error::Status status(const Matches& m) {
    auto st = service::get_auth_status(kProvider);
    if (!st) return std::unexpected(failed(st.error()));
    if (m.flag("json")) {
        print_json(st->to_json());
        return {};
    }
    line("Provider:      ChatGPT (Codex OAuth)");
    line(std::string("Authenticated: ") + (st->authenticated ? "yes" : "no"));
    line("Default:       " + st->default_account_id.value_or("-"));
    if (st->migration_error && !::brindle::text::is_blank(*st->migration_error))
        line("Migration:     " + *st->migration_error);
    line("Accounts:      " + std::to_string(st->accounts.size()));
    if (!st->accounts.empty()) {
        line("");
        print_accounts_table(st->accounts);
    }
    return {};
}

error::Status list(const Matches& m) {
    auto accounts = service::list_accounts(kProvider);
    if (!accounts) return std::unexpected(failed(accounts.error()));
    if (m.flag("json")) {
        print_json(accounts_json(*accounts));
        return {};
    }
    if (accounts->empty()) {
        line(ui::colors::info("No ChatGPT accounts are signed in."));
        return {};
    }
    print_accounts_table(*accounts);
    return {};
}

error::Status login(const Matches& m) {
    const bool as_json = m.flag("json");
    auto device = service::start_login(kProvider);
    if (!device) return std::unexpected(failed(device.error()));
    if (as_json) {
        std::fprintf(stderr, "Open %s and enter code %s.\n", device->verification_uri.c_str(),
                     device->user_code.c_str());
        std::fflush(stderr);
    } else {
        line("Open this URL: " + device->verification_uri);
        line("Enter code:    " + device->user_code);
        line("Expires in:    " + std::to_string(device->expires_in) + " seconds");
        line("");
        line(ui::colors::info("Waiting for authorization..."));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(device->expires_in);
    std::optional<service::ManagedAuthAccount> account;
    for (;;) {
        auto polled = service::poll_login(kProvider, device->device_code);
        if (!polled) return std::unexpected(failed(polled.error()));
        if (*polled) {
            account = std::move(**polled);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(
                failed(base::i18n::tr("Device code expired. Please try again.", "设备码已过期，请重试。")));
        wait_poll_interval(device->interval);
    }
    if (as_json) {
        print_json(login_json(*device, *account));
        return {};
    }
    line(ui::colors::success("Signed in as " + account->login + " (" + account->id + ")."));
    return {};
}

// The yes/no question, default no. On a terminal Esc and Ctrl-C answer no;
// without one the answer is a line of standard input.
error::Result<bool> ask(const std::string& question) {
    if (isatty(STDIN_FILENO) != 1) return confirm(question, false);
    auto yes = ui::confirm({.message = question, .default_yes = false});
    if (yes) return *yes;
    if (yes.error().user_aborted()) return false;
    return std::unexpected(ui::prompt_failed(yes.error()));
}

// True when the question was answered yes (or --yes was given).
error::Result<bool> confirmed(const Matches& m, const std::string& question) {
    if (m.flag("yes")) return true;
    auto yes = ask(question);
    if (!yes) return std::unexpected(yes.error()); // "Prompt failed: ..."
    if (!*yes) line(ui::colors::info("Cancelled."));
    return *yes;
}

} // namespace

error::Result<std::string> normalize_account_id(std::string_view id) {
    id = ::brindle::text::trim(id);
    if (id.empty())
        return std::unexpected(
            core::CoreError::invalid_input("账号 ID 不能为空").in_english("account id cannot be empty"));
    return std::string(id);
}

error::Status execute(const Matches& m) {
    const std::string op = m.word(1);
    if (op == "status") return status(m);
    if (op == "list") return list(m);
    if (op == "login") return login(m);
    if (op == "default" || op == "remove") {
        auto id = normalize_account_id(m.get_or("account_id", ""));
        if (!id) return std::unexpected(id.error());
        if (op == "default") {
            if (auto st = service::set_default_account(kProvider, *id); !st) return std::unexpected(failed(st.error()));
            line(ui::colors::success("Default ChatGPT account updated."));
            return {};
        }
        auto yes = confirmed(m, "Remove ChatGPT account '" + *id + "'?");
        if (!yes) return std::unexpected(yes.error());
        if (!*yes) return {};
        if (auto st = service::remove_account(kProvider, *id); !st) return std::unexpected(failed(st.error()));
        line(ui::colors::success("ChatGPT account removed."));
        return {};
    }
    if (op == "logout") {
        auto yes = confirmed(m, "Remove all ChatGPT Codex OAuth authentication data?");
        if (!yes) return std::unexpected(yes.error());
        if (!*yes) return {};
        if (auto st = service::logout(kProvider); !st) return std::unexpected(failed(st.error()));
        line(ui::colors::success("ChatGPT Codex OAuth authentication data removed."));
        return {};
    }
    return not_built(m, "the auth subcommand `" + op + "`");
}

} // namespace brindle::cli::commands::auth
