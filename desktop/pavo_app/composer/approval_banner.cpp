#include "pavo_app/composer/approval_banner.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "pavo_app/composer/composer_look.h"
#include "pavo_app/look/internal.h"
#include "pavo_base/errors.h"
#include "tk/tk.h"
#include "pavo_ui/palette.h"

using pavo_runtime::core::AgentWindow;

namespace palette = pavo_ui::palette;

namespace pavo_app::composer {
using pavo_app::look::S;

namespace {

// The banner's card, its refusing and its allowing button.
constexpr const char* BANNER = "#292A2E";
constexpr const char* BANNER_BORDER = "#55565E";
constexpr const char* REFUSE = "#4B3337";
constexpr const char* REFUSE_HOVER = "#624147";
constexpr const char* REFUSE_TEXT = "#F2D8DB";
constexpr const char* ALLOW = "#245B4A";
constexpr const char* ALLOW_HOVER = "#2E735D";
constexpr const char* ALLOW_TEXT = "#DDF8EF";
// The command's box inside the banner, its line height and the lines it
// shows before it scrolls.
constexpr const char* COMMAND = "#1F2023";
constexpr int kCommandLinePx = 20;
constexpr long kCommandLines = 8;

// The rows every banner's request on show is for.
std::multiset<std::string, std::less<>>& waiting_rows() {
    static std::multiset<std::string, std::less<>> rows;
    return rows;
}

// The activity rows a request names as its own: the agents name the step that
// asks by its item or call id, or by the request's own id when it is the step's.
std::vector<std::string> rows_of(const pavo_base::Dict& request) {
    std::vector<std::string> rows;
    auto add = [&](const pavo_base::Value& v) {
        std::string id = pavo_base::text_form(v);
        if (!id.empty() && std::find(rows.begin(), rows.end(), id) == rows.end()) rows.push_back(std::move(id));
    };
    for (std::string_view key : {"id", "itemId", "call_id", "callID", "tool_call_id", "toolCallId"})
        add(request.get(key));
    const pavo_base::Value tool = request.get("tool");
    if (const pavo_base::Dict* fields = tool.if_dict()) add(fields->get("callID"));
    return rows;
}

} // namespace

bool row_awaits_answer(std::string_view row_id) {
    return !row_id.empty() && waiting_rows().contains(row_id);
}

ApprovalBanner::~ApprovalBanner() {
    *alive_ = false;
    for (const std::string& row : waiting_rows_)
        if (auto at = waiting_rows().find(row); at != waiting_rows().end()) waiting_rows().erase(at);
}

void ApprovalBanner::sync_waiting() {
    std::vector<std::string> now = request_.visible() ? asked_rows_ : std::vector<std::string>{};
    if (now == waiting_rows_) return;
    for (const std::string& row : waiting_rows_)
        if (auto at = waiting_rows().find(row); at != waiting_rows().end()) waiting_rows().erase(at);
    for (const std::string& row : now) waiting_rows().insert(row);
    waiting_rows_ = std::move(now);
    if (on_waiting_changed_) on_waiting_changed_();
}

void ApprovalBanner::build(ctk::CTkFrame& holder) {
    host_ = ctk::CTkFrame::create(holder, {{"fg_color", "transparent"}, {"height", 1}});
    host_->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
    tk::call({"grid", "remove", host_->path()});
    release_widgets();
    if (!request_.visible()) return;
    try {
        draw();
    } catch (...) {
        // The new slot cannot show it: the request is declined, never left waiting.
        pavo_base::drop_error(std::current_exception(), "a banner that cannot be drawn declines its request");
        request_.answer(false);
        sync_waiting();
    }
}

void ApprovalBanner::forget() {
    host_.reset();
    release_widgets();
}

void ApprovalBanner::release_widgets() {
    frame_.reset();
    label_.reset();
    command_.reset();
    yes_.reset();
    no_.reset();
}

AgentWindow::Presented ApprovalBanner::show(const pavo_base::Dict& request, std::function<void()> on_yes,
                                            std::function<void()> on_no) {
    if (!host_ || !host_->exists()) return AgentWindow::Presented::unavailable;
    // The answer reaches the requester from the idle queue, after the banner's
    // widgets are gone.
    auto later = [this](std::function<void()> fn) -> std::function<void()> {
        if (!fn) return nullptr;
        return [this, alive = alive_, fn = std::move(fn)] {
            // Closing: the answer goes at once, as no idle queue will run.
            if (!*alive || closing_ || !tk::has_interp() || !tk::after_idle(fn)) fn();
        };
    };
    const auto presented = request_.present(request, later(std::move(on_yes)), later(std::move(on_no)));
    if (presented != AgentWindow::Presented::shown) return presented;
    asked_rows_ = rows_of(request);
    try {
        draw();
    } catch (...) {
        // A banner that cannot be drawn declines its request.
        pavo_base::drop_error(std::current_exception(), "a banner that cannot be drawn declines its request");
        if (request_.visible()) request_.answer(false);
        sync_waiting();
        return AgentWindow::Presented::unavailable;
    }
    sync_waiting();
    return presented;
}

void ApprovalBanner::draw() {
    for (const std::string& child : host_->winfo_children()) tk::try_call({"destroy", child});
    answered_ = false;
    host_->configure({{"height", 1}});
    tk::call({"grid", host_->path()});
    tk::call({"grid", "propagate", host_->path(), 1});
    host_->grid_columnconfigure(0, {{"weight", 1}});
    frame_ = ctk::CTkFrame::create(
        *host_, {{"fg_color", BANNER}, {"corner_radius", 14}, {"border_width", 1}, {"border_color", BANNER_BORDER}});
    frame_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}, {"padx", 0}, {"pady", ctk::Pad{0, 8}}});
    frame_->grid_columnconfigure(0, {{"weight", 1}});
    const bool buttons = request_.has_buttons();
    label_ = ctk::CTkLabel::create(*frame_, {{"text", request_.text()},
                                             {"justify", "left"},
                                             {"anchor", "w"},
                                             {"wraplength", buttons ? 680 : 760},
                                             {"font", palette::font(11)},
                                             {"text_color", S(look::TEXT2)}});
    label_->grid({{"row", 0},
                  {"column", 0},
                  {"columnspan", buttons ? 1 : 3},
                  {"sticky", "ew"},
                  {"padx", buttons ? ctk::Pad{16, 12} : ctk::Pad{16, 16}},
                  {"pady", 12}});
    draw_command(buttons);
    yes_.reset();
    no_.reset();
    if (!buttons) return;
    auto choose = [this, alive = alive_](bool yes) {
        if (!*alive || answered_) return; // the first press is the answer
        answered_ = true;
        hide(yes);
    };
    no_ = ctk::CTkButton::create(*frame_, {{"text", "否"},
                                           {"width", 64},
                                           {"height", 32},
                                           {"corner_radius", 10},
                                           {"fg_color", REFUSE},
                                           {"hover_color", REFUSE_HOVER},
                                           {"text_color", REFUSE_TEXT},
                                           {"command", ctk::Command([choose] { choose(false); })}});
    no_->grid({{"row", 0}, {"column", 1}, {"padx", ctk::Pad{0, 8}}, {"pady", 12}});
    yes_ = ctk::CTkButton::create(*frame_, {{"text", "是"},
                                            {"width", 64},
                                            {"height", 32},
                                            {"corner_radius", 10},
                                            {"fg_color", ALLOW},
                                            {"hover_color", ALLOW_HOVER},
                                            {"text_color", ALLOW_TEXT},
                                            {"command", ctk::Command([choose] { choose(true); })}});
    yes_->grid({{"row", 0}, {"column", 2}, {"padx", ctk::Pad{0, 14}}, {"pady", 12}});
}

void ApprovalBanner::draw_command(bool buttons) {
    command_.reset();
    const std::string command = request_.detail();
    if (command.empty()) return;
    // The reason may only sum the command up ("运行较长命令"), and the row
    // above may not show it yet (the agent asks before it starts the
    // command): what is approved is read here, whole, scrolled when long.
    command_ = ctk::CTkTextbox::create(*frame_, {{"height", kCommandLinePx + 8},
                                                 {"fg_color", COMMAND},
                                                 {"text_color", S(look::TEXT2)},
                                                 {"font", palette::font(11)},
                                                 {"wrap", "word"},
                                                 {"border_width", 0},
                                                 {"corner_radius", 8}});
    command_->grid({{"row", 1},
                    {"column", 0},
                    {"columnspan", buttons ? 1 : 3},
                    {"sticky", "ew"},
                    {"padx", buttons ? ctk::Pad{16, 12} : ctk::Pad{16, 16}},
                    {"pady", ctk::Pad{0, 12}}});
    command_->insert("1.0", command);
    command_->configure({{"state", "disabled"}});
    // As high as its lines once laid out at its width, at most
    // kCommandLines of them; the rest scrolls.
    const std::string text = command_->textbox_path();
    tk::bind(text, "<Configure>", [box = std::weak_ptr<ctk::CTkTextbox>(command_), text](const tk::Event&) {
        auto shown = box.lock();
        if (!shown || !shown->exists()) return;
        auto lines = tk::try_call({text, "count", "-update", "-displaylines", "1.0", "end-1c"});
        if (!lines) return;
        const long n = std::clamp<long>(lines->to_int() + 1, 1, kCommandLines);
        const int want = static_cast<int>(n) * kCommandLinePx + 8;
        if (std::get<int>(shown->cget("height")) != want) shown->configure({{"height", want}});
    });
}

void ApprovalBanner::cleanup_later() {
    if (!host_) return;
    std::vector<std::string> stale;
    try {
        stale = host_->winfo_children();
    } catch (const tk::Error&) {
        // The host went meanwhile: no stale banners to remove.
    }
    auto host = host_;
    tk::after_idle([this, alive = alive_, stale, host] {
        for (const std::string& w : stale) tk::try_call({"destroy", w});
        if (!*alive || !host->exists() || request_.visible()) return;
        try {
            host->configure({{"height", 1}});
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    });
}

void ApprovalBanner::decline_pending() {
    closing_ = true;
    if (request_.visible()) request_.answer(false);
    sync_waiting();
}

void ApprovalBanner::hide(bool answer) {
    // Hidden first: the clean-up is queued ahead of the answer, so the old
    // banner's widgets are gone before the requester hears it.
    if (host_ && host_->exists()) {
        tk::try_call({"grid", "remove", host_->path()});
        cleanup_later();
    }
    if (request_.visible()) request_.answer(answer);
    sync_waiting();
}

} // namespace pavo_app::composer
