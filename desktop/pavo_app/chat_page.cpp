#include "pavo_app/chat_page.h"

#include <fmt/format.h>

#include "pavo_app/internal.h"
#include "pavo_app/palette.h"
#include "pavo_runtime/app_state_lock.h"
#include "tk/timers.h"

using pavo_base::Dict;
using pavo_base::Value;

namespace pavo_app {
using namespace detail;

ChatPage::ChatPage(WindowServices services, std::function<void(const std::string&)> use_prompt)
    : services_(std::move(services)), use_prompt_(std::move(use_prompt)) {}

void ChatPage::build(ctk::CTkFrame& content) {
    content.grid_columnconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(1, {{"weight", 0}});
    messages_frame_ = ctk::CTkScrollableFrame::create(content, {{"fg_color", "transparent"},
                                                                {"corner_radius", 0},
                                                                {"scrollbar_button_color", S(BORDER)},
                                                                {"scrollbar_button_hover_color", S(CARD3)}});
    messages_frame_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
}

std::optional<std::string> ChatPage::layout_signature() const {
    if (!shown()) return std::string();
    return fmt::format("|{}x{}", messages_frame_->winfo_width(), messages_frame_->winfo_height());
}

void ChatPage::render_messages() {
    if (!messages_frame_ || !messages_frame_->exists()) return;
    for (const std::string& child : messages_frame_->winfo_children()) tk::try_call({"destroy", child});
    std::vector<Dict> messages;
    {
        Dict s = services_.session();
        pavo_runtime::AppStateLock lock;
        Value list = s.get("messages");
        if (list.is_list())
            for (const Value& m : list.as_list())
                if (m.is_dict()) messages.push_back(m.as_dict());
    }
    if (messages.empty()) {
        ctk::CTkLabel::create(*messages_frame_,
                              {{"text", "开始一个新任务"}, {"font", F(24, "bold")}, {"text_color", S(TEXT)}})
            ->pack({{"pady", ctk::Pad{120, 14}}});
        auto prompts = ctk::CTkFrame::create(*messages_frame_, {{"fg_color", "transparent"}});
        prompts->pack();
        for (std::string_view p : PROMPTS) {
            std::string text(p);
            ctk::CTkButton::create(*prompts, {{"text", text},
                                              {"height", 34},
                                              {"corner_radius", 17},
                                              {"fg_color", S(CARD2)},
                                              {"hover_color", S(CARD3)},
                                              {"text_color", S(TEXT2)},
                                              {"font", F(13)},
                                              {"command", ctk::Command([this, text] { use_prompt_(text); })}})
                ->pack({{"side", "left"}, {"padx", 6}});
        }
        return;
    }
    for (const Dict& m : messages) bubble(m);
    schedule_scroll_bottom();
}

void ChatPage::append_message(const Dict& message) {
    if (messages_frame_ && messages_frame_->exists()) bubble(message);
}

void ChatPage::bubble(const Dict& message) {
    bool user;
    std::string content;
    {
        // A running reply is written by its turn's threads meanwhile.
        pavo_runtime::AppStateLock lock;
        user = text_of(message.get("role")) == "user";
        content = text_of(message.get("content"));
    }
    auto row = ctk::CTkFrame::create(*messages_frame_, {{"fg_color", "transparent"}});
    row->pack({{"fill", "x"}, {"pady", 6}, {"padx", 8}});
    auto box = ctk::CTkFrame::create(*row, {{"fg_color", user ? S(CARD3) : S(CARD)}, {"corner_radius", 14}});
    box->pack({{"side", user ? "right" : "left"}, {"padx", 6}});
    ctk::CTkLabel::create(*box, {{"text", content},
                                 {"font", F(14)},
                                 {"text_color", S(TEXT)},
                                 {"wraplength", 640},
                                 {"justify", "left"},
                                 {"anchor", "w"}})
        ->pack({{"padx", 14}, {"pady", 10}});
}

void ChatPage::schedule_scroll_bottom() {
    if (!messages_frame_) return;
    auto frame = messages_frame_;
    tk::after_idle([frame] {
        if (frame->exists()) frame->yview_moveto(1.0);
    });
}

} // namespace pavo_app
