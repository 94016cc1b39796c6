// Permission requests of the agents, answered in the composer's inline banner.
//
// request_native_approval blocks the adapter's worker until the user presses
// "是" or "否", the caller's stop test says stop, or the request cannot be shown.
// Every request gets an answer: one the banner cannot show, a duplicate of the
// request on screen, and one displaced by a newer request are declined.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_window.h"

namespace pavo_runtime::core {

class ConversationApp;
class OneShotFlag;

// True = approved; false = denied, stopped or not shown. Must not run on the
// UI thread.
bool request_native_approval(AgentWindow& window, const pavo_base::Value& request, bool auto_approve = false,
                             const std::function<bool()>& stop_requested = {});

// An agent's permission request of a turn whose access mode is `access_mode`:
// approved at once under "完全控制", otherwise asked in the window's banner
// until answered or `abort_event` is set (may be null).
bool decide_agent_permission(ConversationApp& app, const pavo_base::Value& request, std::string_view access_mode,
                             const OneShotFlag* abort_event);

// A shallow copy of the request whose "reason" is the short Chinese summary and
// whose "detail" holds the full raw text (cut to 12000 characters) when the
// summary differs from it.
pavo_base::Dict approval_display_request(const pavo_base::Value& request);
std::string approval_summary(std::string_view raw);
std::string approval_code_kind(const std::vector<std::string>& paths, std::string_view text);
std::string approval_clean_path(std::string_view value);

// The state behind the composer's banner (the window draws it). One request is
// on screen at a time, keyed by its first non-empty "id", "kind" or "reason".
class PermissionBanner {
public:
    // Shows the request. The same key already on screen: duplicate (the new
    // callbacks are not kept, so the caller declines it). Another request on
    // screen is displaced: its "否" callback runs.
    AgentWindow::Presented present(const pavo_base::Dict& display_request, std::function<void()> on_yes,
                                   std::function<void()> on_no);
    bool visible() const { return visible_; }
    // "title\nreason".
    std::string text() const;
    // The whole command (or request) when the reason is a summary of it;
    // empty otherwise.
    std::string detail() const;
    bool has_buttons() const;
    // The user's answer; the first press hides the banner, later ones do nothing.
    void answer(bool yes);

    static std::string key_of(const pavo_base::Dict& request);

private:
    bool visible_ = false;
    std::string key_;
    pavo_base::Dict request_;
    std::function<void()> on_yes_;
    std::function<void()> on_no_;
};

} // namespace pavo_runtime::core
