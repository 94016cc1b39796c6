// The search page: a query field with its "搜索" button, and the rows of the
// last query (search_rows), run on Return or the button, not on every key.
// A fresh page shows three hint rows; a conversation row opens it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/search/search.h"
#include "pavo_app/window/window_services.h"

namespace pavo_app::search {

class SearchPage {
public:
    SearchPage(window::WindowServices services, std::function<pavo_base::List()> skills,
               std::function<void(const std::string& id)> select_session);

    void build(ctk::CTkFrame& content);
    void forget() {
        results_frame_.reset();
        entry_.reset();
    }

    // Runs the entry's query and lists its rows.
    void search();
    // Runs `query` as if typed into the entry.
    void show_results(const std::string& query);
    const std::vector<SearchRow>& rows() const { return rows_; }
    std::shared_ptr<ctk::CTkEntry> entry() const { return entry_; }
    std::shared_ptr<ctk::CTkButton> button() const { return button_; }
    // The row frames drawn, top to bottom.
    const std::vector<std::shared_ptr<ctk::CTkFrame>>& row_frames() const { return row_frames_; }

private:
    void add_row(const SearchRow& row);

    window::WindowServices services_;
    std::function<pavo_base::List()> skills_;
    std::function<void(const std::string&)> select_session_;
    std::shared_ptr<ctk::CTkScrollableFrame> results_frame_;
    std::shared_ptr<ctk::CTkEntry> entry_;
    std::shared_ptr<ctk::CTkButton> button_;
    std::vector<SearchRow> rows_;
    std::vector<std::shared_ptr<ctk::CTkFrame>> row_frames_;
};

} // namespace pavo_app::search
