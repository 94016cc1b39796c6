// The skills page's action version: a category sidebar (back row, one row per
// catalog category, a usage row) beside a scrollable content area that shows
// one category's skill cards with three tools (add a skill, download
// records, refresh) and a search field, or the usage statistics; the
// add-skill dialog that writes the local catalog file; the download record
// panel; and the left sidebar's font adjustment after the window's sidebar
// is built.
//
//   catalog_file.*      the catalog file, its categories and record accessors
//   actions_page.h/.cpp the component, its slots, the sections and categories
//   usage_stats.cpp     the usage statistics section
//   add_skill_dialog.*  the add-skill dialog (AddSkillDialog)
//   download_records.*  the download record log and its panel (DownloadRecords)
//   nav_align.*         the later extension that draws the category sidebar
//                       in three aligned columns and redraws only the content
//                       area on a switch
//   install.h           the two window extensions
//
// The page's operations reach one another only through `ops`, so an
// extension installed later that replaces one changes what all of them call.
// The catalog page installed after both replaces the window's "技能" entry;
// from then on only the sidebar font adjustment of this module is in force.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/skills_page/actions/add_skill_dialog.h"
#include "pavo_app/skills_page/actions/download_records.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_base/value.h"

namespace pavo_app::skills_page::actions {

inline constexpr const char* ACTIONS_PAGE = "pavo_skill_ui_actions_patch";
// The statistics section's id.
inline constexpr const char* USAGE_SECTION = "usage";

using CategoryMap = std::map<std::string, pavo_base::Dict, std::less<>>;

// What the page works with of the window: the chat page's show (its back
// row), the page switch, the window as the owner of its frame and dialogs,
// and the state with the skill catalog.
using ActionsPageWindow =
    window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow, window::ConversationAccess>;

class SkillActionsPage : public window::WindowComponent {
public:
    using NavRows = std::vector<std::pair<std::string, std::shared_ptr<ctk::CTkFrame>>>;

    // The page's operations; each defaults to this page's own.
    struct Ops {
        std::function<void()> bump_left_sidebar_fonts;
        std::function<pavo_base::List()> catalog_categories;
        std::function<void()> show_skills;
        std::function<void(const std::string& section)> show_skill_section;
        std::function<void(const pavo_base::Dict& cat)> render_category_skills;
        std::function<void(ctk::CTkFrame& parent, const pavo_base::Dict& skill, int idx)> skill_action_card;
        std::function<void()> open_add_skill_dialog;
        std::function<std::shared_ptr<ctk::CTkEntry>(ctk::Widget& parent, const std::string& caption)> dialog_entry;
        std::function<void()> open_download_progress_panel;
        std::function<void(const std::string& name, std::optional<double> progress, const std::string& status)>
            add_download_record;
        std::function<void()> refresh_skill_page;
        std::function<void(const pavo_base::List& cats)> render_usage_stats;
        std::function<void(const std::string& key)> toggle_skill;
        // Set by the navigation alignment (nav_align.h); empty before.
        std::function<std::shared_ptr<ctk::CTkFrame>(ctk::Widget& parent, const std::string& icon,
                                                     const std::string& name, std::optional<long> count, bool active,
                                                     std::function<void()> command, int top_pad)>
            skill_nav_row;
        std::function<void(const std::string& section)> update_skill_nav_active;
        std::function<void(const std::string& section, const pavo_base::List& cats, const CategoryMap& cat_map)>
            render_skill_main_only;
    };

    explicit SkillActionsPage(ActionsPageWindow app);
    ~SkillActionsPage() override;
    // Schedules the sidebar font adjustment 20 ms after the sidebar stands.
    void build() override;
    void close() override;

    Ops ops;
    ActionsPageWindow app() { return app_; }

    // ---- the page's state, shared with the navigation alignment ----
    std::string skill_section;
    std::shared_ptr<ctk::CTkScrollableFrame> skill_main; // the content area
    bool skill_page_ready = false;
    std::shared_ptr<ctk::CTkFrame> skill_outer;
    // Section id -> its sidebar row (a frame), in the order first set.
    NavRows skill_nav_rows;
    void set_nav_row(const std::string& key, std::shared_ptr<ctk::CTkFrame> row);
    bool nav_align_installed = false;

    // The download log, oldest first, at most 20 records.
    const std::vector<DownloadRecord>& download_records() const { return downloads_.records(); }
    // The window's way to log a download (through its slot, which later
    // extensions may wrap); a record given no progress and status is waiting.
    void add_download_record(const std::string& name, std::optional<double> progress = 0.0,
                             const std::string& status = "等待中") {
        ops.add_download_record(name, progress, status);
    }
    // The dialogs last opened (to drive them from the tests).
    const std::shared_ptr<AddSkillDialog>& add_skill_dialog() const { return add_dialog_; }
    const std::shared_ptr<dialog::ModalDialog>& download_panel() const { return downloads_.panel(); }
    // The selected skill keys of the state ("selected_skills").
    std::vector<std::string> selected_ids();
    // Builds one content area (scrollable frame) in `outer`, grid column 1.
    std::shared_ptr<ctk::CTkScrollableFrame> make_content_area(ctk::CTkFrame& outer);
    // The outer two-column frame in the emptied content area.
    std::shared_ptr<ctk::CTkFrame> make_outer();
    // Runs `fn` later on the window's timer queue while this page lives.
    void later(int ms, std::function<void()> fn);

private:
    pavo_base::List catalog_categories();
    void show_skills();
    void show_skill_section(const std::string& section);
    void render_category_skills(const pavo_base::Dict& cat);
    void skill_action_card(ctk::CTkFrame& parent, const pavo_base::Dict& skill, int idx);
    void refresh_skill_page();
    void toggle_skill(const std::string& key);
    void render_usage_stats(const pavo_base::List& cats);
    void open_add_skill_dialog();
    // The window the page's dialogs are transient for.
    std::string dialog_owner();

    ActionsPageWindow app_;
    DownloadRecords downloads_;
    std::shared_ptr<AddSkillDialog> add_dialog_;
    std::vector<tk::TimerId> timers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The page installed on `app`, or null.
SkillActionsPage* skill_actions_page(const window::WindowExtensions& window);

} // namespace pavo_app::skills_page::actions
