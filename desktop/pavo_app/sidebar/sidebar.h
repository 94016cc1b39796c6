// The sidebar: the brand mark, the navigation rows (new task, search, skills),
// the workspace header and button, and the session list with its spinners of
// running conversations and its delete buttons.
//
// The list is drawn from the state document (largest "updated_at" first); what
// a click means (select, delete, navigate) is the window's business, reached
// through the actions given at construction.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/window/window_services.h"
#include "tk/timers.h"

namespace pavo_app::sidebar {

class Sidebar {
public:
    struct Actions {
        std::function<void()> new_task;
        std::function<void()> show_search;
        std::function<void()> show_skills;
        std::function<void()> pick_workspace;
        std::function<void(const std::string& id)> select_session;
        std::function<void(const std::string& id)> delete_session;
    };
    // `trademark`: the picture the brand mark is made from.
    Sidebar(window::WindowServices services, Actions actions, std::filesystem::path trademark);
    ~Sidebar();
    Sidebar(const Sidebar&) = delete;
    Sidebar& operator=(const Sidebar&) = delete;

    void build(ctk::CTkFrame& frame);
    bool built() const { return session_list_ != nullptr; }

    // Highlights the navigation row of `page` ("chat", "search", "skills").
    void set_nav(const std::string& page);
    // Shows the workspace's name on its button, as it is (an empty name too).
    void set_workspace_name(const std::string& name);
    // Shows the state's workspace name; a state without one shows the name a
    // new state has ("Pavo").
    void show_state_workspace();
    void render_sessions();

    // Running and deleting marks of the rows (UI thread); each redraws the list.
    void set_running(const std::string& id, bool running);
    void set_deleting(const std::string& id, bool deleting);
    bool deleting(const std::string& id) const { return deleting_ids_.contains(id); }
    size_t deleting_count() const { return deleting_ids_.size(); }

    size_t row_count() const { return session_rows_; }
    // The session list's window (its height is what the list shows).
    std::string session_list_path() const { return session_list_ ? session_list_->path() : std::string(); }
    // The session list as drawn, top to bottom; the active row marked with '*'.
    std::vector<std::string> shown_titles() const;
    // True when the brand picture is shown (else the "Pavo" text).
    bool brand_image_shown() const { return brand_image_ != nullptr; }

    // Stops the spinner animation (the window is closing).
    void stop();

private:
    std::string state_workspace_name() const;
    void build_brand(ctk::Widget& parent);
    void nav_button(const std::string& text, const std::string& icon, const std::string& shortcut,
                    const std::string& page, std::function<void()> cmd);
    void animate_spinners();
    void trim_row_pool(size_t keep);
    // The list without rows scrolls nothing.
    void fit_empty_list();
    // Draws the next `count` rows of the list being rendered; the rest follow
    // when the window is idle.
    void draw_session_rows(size_t count);
    // The steps of draw_session_rows(): a row's window and its title's.
    struct RowPaths {
        std::string row, title;
    };
    using RowSelect = std::function<void(const tk::Event&)>;

    struct SessionRow {
        std::string id;
        std::string title; // as the row shows it
        double updated;
    };
    RowPaths draw_active_row(const SessionRow& r, bool deleting, const RowSelect& select);
    RowPaths draw_pooled_row(const SessionRow& r, bool deleting, const std::string& behind,
                             const std::string& title_font, const std::string& button_font);
    void add_spinner(const RowPaths& paths, bool is_active, const RowSelect& select);
    // Shows the row title of `title_widget` (the label whose width is the
    // title's room; its text is drawn by `text_widget`) cut to what fits, so
    // its end is whole and a cut one's "…" is seen; `width_before_layout`
    // stands for the width of a label not laid out yet.
    void fit_title(const std::string& title_widget, const std::string& text_widget, int padding,
                   std::optional<int> width_before_layout = std::nullopt);

    window::WindowServices services_;
    Actions actions_;
    std::filesystem::path trademark_;
    std::shared_ptr<ctk::CTkFrame> nav_parent_;
    std::shared_ptr<ctk::CTkScrollableFrame> session_list_;
    std::shared_ptr<ctk::CTkButton> workspace_btn_, add_workspace_btn_;
    // Whether the pointer lies on `button` now (its press opens a chooser).
    static bool pointer_over(const std::shared_ptr<ctk::CTkButton>& button);
    std::shared_ptr<ctk::CTkImage> brand_image_;
    std::vector<std::pair<std::string, std::shared_ptr<ctk::CTkFrame>>> nav_rows_;
    std::set<std::string> running_ids_, deleting_ids_;
    std::vector<std::string> spinner_canvases_;
    tk::TimerId spinner_after_{};
    size_t session_rows_ = 0;
    bool list_held_empty_ = false; // the list's inner window asks for no room
    unsigned long row_serial_ = 0;
    std::string row_tag_;
    std::vector<std::string> row_pool_; // plain row frames, reused by render_sessions
    // The list being rendered: rows past `next_row_` are still to draw.
    std::vector<SessionRow> pending_rows_;
    size_t next_row_ = 0, pool_used_ = 0;
    std::string active_id_;
    tk::TimerId rows_after_{};
    unsigned long rows_generation_ = 0;
    std::shared_ptr<ctk::CTkFrame> active_row_;
    std::shared_ptr<ctk::CTkLabel> active_title_;   // the highlighted row's title
    std::map<std::string, std::string> row_ids_;    // row window path -> session id
    std::map<std::string, std::string> row_titles_; // title window path -> its whole row title
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::sidebar
