// The approval banner above the composer's card: one request at a time,
// answered once with the mouse ("是" / "否"); the whole command stands in a
// box of its own under the title and the reason (scrolled when long). The answer reaches the requester from the idle
// queue, after the banner's widgets are gone; a banner that cannot be drawn
// declines its request. The request itself (its text, its one answer) is the
// runtime's PermissionBanner; this is its view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/core/native_approval.h"

namespace pavo_app::composer {

// True while a banner asks 是/否 for the activity row `row_id` (the agent's
// step that waits for the answer), in any window. UI thread only.
bool row_awaits_answer(std::string_view row_id);

class ApprovalBanner {
public:
    ApprovalBanner() = default;
    ~ApprovalBanner();
    ApprovalBanner(const ApprovalBanner&) = delete;
    ApprovalBanner& operator=(const ApprovalBanner&) = delete;

    // Puts the banner's slot at row 0 of `holder`, hidden until a request
    // shows; a request still waiting for its answer shows again in it.
    void build(ctk::CTkFrame& holder);
    // The composer's widgets went: the request on show stays pending, and the
    // next slot shows it again.
    void forget();

    pavo_runtime::core::AgentWindow::Presented show(const pavo_base::Dict& request, std::function<void()> on_yes,
                                                    std::function<void()> on_no);
    // Hides the banner; the request on it, if any, gets `answer` (hidden
    // without one, it is declined).
    void hide(bool answer = false);
    // Declines the request on show at once, and answers every later one at
    // once too (the window closes).
    void decline_pending();

    // Runs each time the rows waiting for this banner's answer change (a
    // request shown, answered, declined or displaced): the views redraw them.
    void set_on_waiting_changed(std::function<void()> fn) { on_waiting_changed_ = std::move(fn); }

    bool visible() const { return request_.visible(); }
    std::string text() const { return request_.text(); }
    std::shared_ptr<ctk::CTkFrame> host() const { return host_; }
    std::shared_ptr<ctk::CTkButton> yes() const { return yes_; }
    std::shared_ptr<ctk::CTkButton> no() const { return no_; }
    std::shared_ptr<ctk::CTkLabel> label() const { return label_; }
    // The box of the whole command; null when the request has none.
    std::shared_ptr<ctk::CTkTextbox> command() const { return command_; }

private:
    void draw();
    void draw_command(bool buttons);
    void release_widgets();
    void cleanup_later();
    void sync_waiting();

    pavo_runtime::core::PermissionBanner request_;
    bool answered_ = false;
    bool closing_ = false;
    std::shared_ptr<ctk::CTkFrame> host_, frame_;
    std::shared_ptr<ctk::CTkLabel> label_;
    std::shared_ptr<ctk::CTkTextbox> command_;
    std::shared_ptr<ctk::CTkButton> yes_, no_;
    // The rows the request on show is for, and those last told as waiting.
    std::vector<std::string> asked_rows_, waiting_rows_;
    std::function<void()> on_waiting_changed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::composer
