#include "pavo_app/search_page.h"

#include "pavo_app/internal.h"
#include "pavo_app/layout_rules.h"
#include "pavo_app/palette.h"
#include "pavo_base/text.h"

using pavo_base::Value;

namespace pavo_app {
using namespace detail;

SearchPage::SearchPage(WindowServices services, std::function<void(const std::string& id)> select_session)
    : services_(std::move(services)), select_session_(std::move(select_session)) {}

void SearchPage::build(ctk::CTkFrame& content) {
    content.grid_columnconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(0, {{"weight", 0}});
    content.grid_rowconfigure(1, {{"weight", 0}});
    content.grid_rowconfigure(2, {{"weight", 1}});
    ctk::CTkLabel::create(content,
                          {{"text", "搜索"}, {"font", F(22, "bold")}, {"text_color", S(TEXT)}, {"anchor", "w"}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{6, 12}}});
    auto entry = ctk::CTkEntry::create(content, {{"placeholder_text", "搜索任务和消息"},
                                                 {"height", 40},
                                                 {"corner_radius", 12},
                                                 {"fg_color", S(CARD)},
                                                 {"border_color", S(BORDER)},
                                                 {"text_color", S(TEXT)},
                                                 {"font", F(14)}});
    entry->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}});
    results_frame_ = ctk::CTkScrollableFrame::create(content, {{"fg_color", "transparent"},
                                                               {"corner_radius", 0},
                                                               {"scrollbar_button_color", S(BORDER)},
                                                               {"scrollbar_button_hover_color", S(CARD3)}});
    results_frame_->grid({{"row", 2}, {"column", 0}, {"sticky", "nsew"}, {"pady", ctk::Pad{12, 0}}});
    std::weak_ptr<ctk::CTkEntry> weak = entry;
    tk::bind(entry->entry_path(), "<KeyRelease>", [this, weak](const tk::Event&) {
        if (auto e = weak.lock()) show_results(e->get());
    });
    entry->focus_set();
}

void SearchPage::show_results(const std::string& query) {
    last_hits_ = search_sessions(services_.state(), query);
    if (!results_frame_ || !results_frame_->exists()) return;
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
    if (std::string(pavo_base::strip(query)).empty()) return;
    if (last_hits_.empty()) {
        ctk::CTkLabel::create(*results_frame_,
                              {{"text", "没有找到匹配的内容"}, {"font", F(13)}, {"text_color", S(MUTED)}})
            ->pack({{"anchor", "w"}, {"pady", 8}});
        return;
    }
    for (const SearchHit& hit : last_hits_) {
        auto row = ctk::CTkFrame::create(*results_frame_, {{"fg_color", S(CARD)}, {"corner_radius", 12}});
        row->pack({{"fill", "x"}, {"pady", 4}});
        auto title = ctk::CTkLabel::create(*row, {{"text", session_row_title(Value(hit.title))},
                                                  {"font", F(14, "bold")},
                                                  {"text_color", S(TEXT)},
                                                  {"anchor", "w"}});
        title->pack({{"fill", "x"}, {"padx", 14}, {"pady", ctk::Pad{10, 0}}});
        auto snippet = ctk::CTkLabel::create(*row, {{"text", hit.snippet},
                                                    {"font", F(13)},
                                                    {"text_color", S(MUTED)},
                                                    {"anchor", "w"},
                                                    {"justify", "left"},
                                                    {"wraplength", 760}});
        snippet->pack({{"fill", "x"}, {"padx", 14}, {"pady", ctk::Pad{2, 10}}});
        std::string id = hit.session_id;
        for (auto w : std::vector<std::shared_ptr<ctk::Widget>>{row, title, snippet})
            w->bind("<Button-1>", [this, id](const tk::Event&) { select_session_(id); });
    }
}

} // namespace pavo_app
