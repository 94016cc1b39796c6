#include "pavo_app/account/switcher.h"

#include "billing_client/account.h"
#include "billing_client/auth.h"
#include "billing_client/wallets.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_base/value.h"
#include "pavo_base/text.h"
#include "pavo_runtime/bridge/sign_out.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "tk/ui.h"
#include "pavo_base/errors.h"

using pavo_base::Dict;
using pavo_base::Value;

namespace pavo_app::account {
namespace {

std::string stored_access_token() {
    Value auth(billing_client::load_auth());
    if (!auth.is_dict()) return {};
    Value token = auth.get("access_token");
    if (token.is_null() || (token.is_bool() && !token.as_bool())) return {};
    return std::string(pavo_base::strip(pavo_base::text_of(token)));
}

} // namespace

AccountSwitcher::AccountSwitcher(Needs needs) : needs_(std::move(needs)) {}

AccountSwitcher::~AccountSwitcher() {
    *alive_ = false;
}

bool AccountSwitcher::activate(const Value& me) {
    const std::string key = window_state::account_key(Value(billing_client::load_auth()), me);
    if (!needs_.open_document(key)) return false;
    // A manager that has not started anything in this signed-in period is made
    // anew for the account's own agent and model; a bootstrapped one keeps its
    // running agent (a profile that names the account more precisely).
    if (!bootstrap_started_) needs_.replace_agent_runtime();
    needs_.show_document(true);
    return true;
}

bool AccountSwitcher::deactivate() {
    needs_.open_document(std::nullopt);
    // Stops every runtime of the signed-out account; the next sign-in
    // bootstraps a fresh manager.
    needs_.replace_agent_runtime();
    bootstrap_started_ = false;
    needs_.show_document(false);
    return true;
}

bool AccountSwitcher::bootstrap_agent_if_authenticated() {
    if (bootstrap_started_) return false;
    if (stored_access_token().empty()) return false;
    bootstrap_started_ = true;
    needs_.bootstrap_agent();
    return true;
}

void AccountSwitcher::signed_in(const Value& me) {
    // Any record is kept as given: what is no profile (null included) leaves
    // none, as every reader treats both alike.
    me_ = me.is_dict() ? me.as_dict() : Dict();
    activate(me);
    bootstrap_agent_if_authenticated();
}

void AccountSwitcher::signed_out() {
    me_ = Dict();
    deactivate();
    // The account's gateway key leaves with the account: the bridges' provider
    // rows and the Codex home's auth.json lose it (the runtimes that used them
    // are stopped above), and the next preparation writes the route again.
    pavo_runtime::bridge::clear_all_bridge_credentials();
    try {
        pavo_runtime::bridge::clear_codex_live_key(*pavo_runtime::core::process_wide_state());
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            needs_.log(std::string("[agent-runtime] Codex key not cleared: ") + error.what());
        });
    }
    // Signing out works for no conversation: the route to forget is the
    // window conversation's, in the program-wide runtime state.
    pavo_runtime::codex_route::invalidate_codex_config(*pavo_runtime::core::process_wide_state());
}

void AccountSwitcher::refresh_profile() {
    if (stored_access_token().empty()) {
        me_ = Dict();
        if (needs_.redraw_account_button) needs_.redraw_account_button();
        return;
    }
    auto alive = alive_;
    needs_.start_worker([this, alive] {
        Dict profile;
        Value wallets;
        try {
            profile = billing_client::get_me();
        } catch (...) {
            // Unreachable or refused, unsaid: the entry is drawn again from
            // the unchanged state (the stored login's own text) and the window
            // keeps the login's own account.
            pavo_base::drop_error(std::current_exception(), "a failed silent profile read changes nothing");
            tk::post([this, alive] {
                if (*alive && needs_.window_live() && needs_.redraw_account_button) needs_.redraw_account_button();
            });
            return;
        }
        try {
            wallets = Value(billing_client::get_wallets());
        } catch (...) {
            // The profile's own balance shows until wallets are read.
            pavo_base::drop_error(std::current_exception(), "without wallets the profile's balance shows");
        }
        tk::post([this, alive, profile, wallets] {
            if (!*alive || !needs_.window_live()) return;
            if (needs_.take_profile(Value(profile), wallets)) return;
            me_ = profile;
            activate(Value(profile));
        });
    });
}

} // namespace pavo_app::account
