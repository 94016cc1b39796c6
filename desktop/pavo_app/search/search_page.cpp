#include "pavo_app/search/search_page.h"

#include "pavo_app/look/internal.h"
#include "pavo_ui/palette.h"
#include "tk/tk.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::search {

SearchPage::SearchPage(window::WindowServices services, std::function<pavo_base::List()> skills,
                       std::function<void(const std::string& id)> select_session)
    : services_(std::move(services)), skills_(std::move(skills)), select_session_(std::move(select_session)) {}

void SearchPage::build(ctk::CTkFrame& content) {
    content.grid_columnconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(0, {{"weight", 1}});
    for (int row : {1, 2}) content.grid_rowconfigure(row, {{"weight", 0}});
    auto page = ctk::CTkFrame::create(content, {{"fg_color", "transparent"}});
    page->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}, {"padx", 64}, {"pady", 42}});
    page->grid_columnconfigure(0, {{"weight", 1}});
    page->grid_rowconfigure(2, {{"weight", 1}});
    ctk::CTkLabel::create(*page, {{"text", "搜索"}, {"font", palette::font(24, "bold")}, {"text_color", palette::TEXT}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    // The field says what it searches whenever it is empty, while it holds the keyboard too.
    entry_ = ctk::CTkEntry::create(*page, {{"placeholder_text", "搜索对话、消息、文件、技能..."},
                                           {"placeholder_while_focused", true},
                                           {"height", 44},
                                           {"corner_radius", 11},
                                           {"fg_color", palette::CARD2},
                                           {"border_color", palette::BORDER},
                                           {"text_color", palette::TEXT}});
    entry_->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{24, 18}}});
    tk::bind_flow(entry_->entry_path(), "<Return>", [this](const tk::Event&) {
        search();
        return tk::Flow::Break;
    });
    button_ = ctk::CTkButton::create(*page, {{"text", "搜索"},
                                             {"width", 80},
                                             {"height", 34},
                                             {"corner_radius", 10},
                                             {"fg_color", palette::ACCENT},
                                             {"hover_color", palette::ACCENT_HOVER},
                                             {"command", ctk::Command([this] { search(); })}});
    button_->grid({{"row", 1}, {"column", 1}, {"padx", 10}});
    results_frame_ = ctk::CTkScrollableFrame::create(*page, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    results_frame_->grid({{"row", 2}, {"column", 0}, {"columnspan", 2}, {"sticky", "nsew"}});
    rows_.clear();
    row_frames_.clear();
    for (const SearchRow& row : search_hint_rows()) {
        rows_.push_back(row);
        add_row(row);
    }
}

void SearchPage::search() {
    show_results(entry_ && entry_->exists() ? entry_->get() : std::string());
}

void SearchPage::show_results(const std::string& query) {
    rows_ = search_rows(services_.state(), skills_ ? skills_() : pavo_base::List(), query);
    row_frames_.clear();
    if (!results_frame_ || !results_frame_->exists()) return;
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
    for (const SearchRow& row : rows_) add_row(row);
}

void SearchPage::add_row(const SearchRow& row) {
    if (!results_frame_) return;
    auto frame = ctk::CTkFrame::create(*results_frame_, {{"fg_color", palette::CARD},
                                                         {"corner_radius", 11},
                                                         {"border_width", 1},
                                                         {"border_color", palette::BORDER_SOFT}});
    frame->pack({{"fill", "x"}, {"pady", 5}});
    auto title = ctk::CTkLabel::create(*frame, {{"text", row.title},
                                                {"width", 76},
                                                {"anchor", "w"},
                                                {"font", palette::font(10, "bold")},
                                                {"text_color", palette::TEXT2}});
    title->pack({{"side", "left"}, {"padx", 18}, {"pady", 14}});
    auto desc = ctk::CTkLabel::create(
        *frame, {{"text", row.desc}, {"anchor", "w"}, {"font", palette::font(11)}, {"text_color", palette::MUTED}});
    desc->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
    auto tag =
        ctk::CTkLabel::create(*frame, {{"text", row.tag}, {"font", palette::font(9)}, {"text_color", palette::DIM}});
    tag->pack({{"side", "right"}, {"padx", 18}});
    row_frames_.push_back(frame);
    if (!row.opens) return;
    const std::string id = row.session_id;
    for (const auto& w : std::vector<std::shared_ptr<ctk::Widget>>{frame, title, desc, tag})
        w->bind("<Button-1>", [this, id](const tk::Event&) { select_session_(id); });
}

} // namespace pavo_app::search
