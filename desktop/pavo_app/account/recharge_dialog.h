// The WeChat QR recharge dialog: preset and custom amounts, the payment
// service's checkout information, an order with its QR code, a one-second
// countdown and a status poll until the order is paid, expires or is
// cancelled; cancelling with a watchdog, and the previous order cancelled
// quietly before a new one. Opened by the two-wallet dialog's
// "充值到 AI 模型余额" button.
//
// Every billing call runs on a worker of its own; results reach the window
// only through the dialog's `ui`, which drops them once the dialog is closed
// or its window is gone. Each step acting on an order carries the order
// generation it began with and does nothing once that has moved on.
#pragma once

#include "pavo_app/dialog/modal.h"

namespace pavo_app::account {

class AuthPanel;

// Pixels the dialog keeps free on every side of the work area, also on a
// screen shorter than the dialog (it then shrinks).
inline constexpr int WORK_AREA_MARGIN = dialog::WORK_AREA_MARGIN;

// The dialog's delays are the panel's options (AuthPanel::Options::recharge).
void open_recharge_dialog(AuthPanel& panel);

} // namespace pavo_app::account
