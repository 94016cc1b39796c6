// The account dialog in force: the account, its two wallets (AI models,
// which recharges pay into, and media models) and their total, transfers
// between the two wallets, a refresh of the figures and sign-out. Installed by
// the recharge entry extension in place of the panel's own account dialog.
#pragma once

#include <memory>
#include <string>

#include "ctk/ctk.h"

#include "pavo_base/value.h"

#include "pavo_app/window/window_parts.h"

namespace pavo_app::account {

class AuthPanel;

// One wallet's balance as the record stores it (0.0 when it has none).
pavo_base::Value wallet_value(const pavo_base::Value& payload, const std::string& name);
// "pavo-desktop-" + direction + "-" + 32 hexadecimal digits of a new random UUID.
std::string transfer_idempotency_key(const std::string& direction);

namespace wallet {
// The wallet dialogs' transfer card, amount field and buttons paint their
// whole canvas, the last column included: the widget layer's rounded shapes
// already do. A shape drawn a pixel past the right edge (as a toolkit that
// leaves that column unpainted needs) would push a 1-px border off the
// canvas, and the card and the amount buttons would show no right side.
template <class W>
std::shared_ptr<W> use_full_ctk_canvas(std::shared_ptr<W> widget) {
    return widget;
}
} // namespace wallet

// Builds and shows the dialog.
void show_wallets_dialog(AuthPanel& panel);
// The window extension: the panel's account dialog becomes the two-wallet one.
void install_recharge_entry(window::WindowExtensions& window);

} // namespace pavo_app::account
