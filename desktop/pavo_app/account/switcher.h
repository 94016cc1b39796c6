// Which account the window serves: the switch to a signed-in account's
// document (its profile naming the account), back to the signed-out document,
// the agent bootstrap once per signed-in period, and the silent profile read at
// start-up. It is the window's account face (AccountAccess) that the account
// panel (account/) signs in and out through.
//
// Built by the window with what it needs: the window loads and shows the
// documents and owns the agent manager; the switcher decides when.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pavo_app/window/window_parts.h"
#include "pavo_base/value.h"

namespace pavo_app::account {

class AccountSwitcher final : public window::AccountAccess {
public:
    struct Needs {
        // Opens the document of the account `key` (the signed-out document
        // without one); false when there is no file for it or it is the one open.
        std::function<bool(const std::optional<std::string>& key)> open_document;
        // Draws the window for the document just opened.
        std::function<void(bool signed_in)> show_document;
        // Shuts the window's agent manager down and makes a fresh one.
        std::function<void()> replace_agent_runtime;
        // Starts the window's agent manager.
        std::function<void()> bootstrap_agent;
        // Runs work on one of the window's worker threads.
        std::function<void(std::function<void()>)> start_worker;
        // False once the window is being destroyed.
        std::function<bool()> window_live;
        // Takes a profile read at start-up instead of the switcher (the account
        // panel, which also shows the wallets); false when nothing took it.
        std::function<bool(const pavo_base::Value& profile, const pavo_base::Value& wallets)> take_profile;
        // Redraws the account entry from the state as it is.
        std::function<void()> redraw_account_button;
        std::function<void(const std::string&)> log;
    };

    explicit AccountSwitcher(Needs needs);
    ~AccountSwitcher();
    AccountSwitcher(const AccountSwitcher&) = delete;
    AccountSwitcher& operator=(const AccountSwitcher&) = delete;

    // Moves to the document of the stored login (with the profile `me`); false
    // when there is no account or it is the current one.
    bool activate(const pavo_base::Value& me = nullptr);
    // Drops to the signed-out document and stops the agent runtimes.
    bool deactivate();
    // Starts the agent runtime once per signed-in period; true when it did now.
    bool bootstrap_agent_if_authenticated() override;
    bool bootstrap_started() const { return bootstrap_started_; }
    // Reads the signed-in user's profile on a worker and switches to its account.
    void refresh_profile();
    const pavo_base::Dict& me() const override { return me_; }
    // After a sign-in (with the profile it got) and after the stored login
    // was cleared.
    void signed_in(const pavo_base::Value& me) override;
    void signed_out() override;

private:
    Needs needs_;
    bool bootstrap_started_ = false;
    pavo_base::Dict me_;
    // False once the switcher is gone (read on the UI thread only).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::account
