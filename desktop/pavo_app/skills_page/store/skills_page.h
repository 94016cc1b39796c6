// The skills page: the skill catalog by category in a sidebar, a search entry
// over all categories, a pinned content area that shows five skill cards per
// page (fewer when five do not stand whole in it) with a pager, hover cards with full descriptions, and the selection,
// download and update actions of each card.
//
//   skills_page.h/.cpp  the component, its slots and the page frame with the
//                       category sidebar (built once, then reused)
//   category_list.cpp   the header, description and cards of one category
//   page_cache.cpp      per-section page numbers, cached section frames, pager
//   search.cpp          the 100 ms debounced search and its own paging
//   card_buttons.*      the select, update and updated button looks
//   labels.*            adaptive two-line labels and text helpers
//   hover_card.*        the rounded hover card and its pointer watch
//   content_frame.*     the content frame the wheel never scrolls
//   install.cpp         the window extensions that install the page
//
// The page's operations reach one another only through `ops`, so an extension
// installed later that wraps one of them changes what all of them call.
#pragma once

#include <atomic>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "ctk/ctk.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_app/skills_page/store/hover_card.h"
#include "pavo_app/skills_page/store/labels.h"
#include "pavo_app/skills_page/store/palette.h"
#include "pavo_base/value.h"
#include "pavo_runtime/skills/page_actions.h"

namespace pavo_app::skills_page::store {

inline constexpr const char* SKILLS_PAGE = "pavo_restore_skills_catalog_patch";
inline constexpr const char* SEARCH_SECTION = "__search__";

using CategoryMap = std::map<std::string, pavo_base::Dict, std::less<>>;

// The glyph in front of a category name.
std::string section_icon(const std::string& name);
// The key of a section's page number: the section's normalised name, so that
// spellings of one section share their page.
std::string page_key(const std::string& section);
// The searched text of one skill (lower-cased), as the search matches it.
std::string searched_text(const pavo_base::Dict& skill, const std::string& category_name, bool local, bool selected);

// What the page works with of the window: the chat page's show (its back
// entry), the page switch, the window as the owner of its frame and notices,
// and the state with the skill catalog the turns read.
using SkillsPageWindow =
    window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow, window::ConversationAccess>;

class SkillsCatalogPage : public window::WindowComponent {
public:
    using GotoPage = std::function<void(int page)>;
    struct PagerSpec {
        int page = 0, total = 1;
        GotoPage goto_page;
    };

    // The page's operations; each defaults to this page's own.
    struct Ops {
        std::function<pavo_base::List()> load_skill_catalog;
        std::function<pavo_base::List()> catalog_categories;
        std::function<void()> show_skills;
        std::function<void(const std::string&)> show_skill_section;
        std::function<void(const pavo_base::Dict&)> render_category_skills;
        std::function<void(const std::string&, const pavo_base::List&, const CategoryMap&)> render_skill_main_cached;
        std::function<void(const std::string&)> render_fixed_pager;
        std::function<void(const std::string&)> update_nav_active;
        std::function<void()> schedule_skill_search;
        std::function<void()> apply_skill_search;
        std::function<void(const std::string&, std::shared_ptr<ctk::CTkButton>, std::shared_ptr<ctk::CTkFrame>)>
            toggle_skill;
        std::function<void(const std::string&)> open_skill_url;
    };

    explicit SkillsCatalogPage(SkillsPageWindow app);
    ~SkillsCatalogPage() override;
    void build() override;
    void close() override;

    Ops ops;

    // ---- what the tests and the later extensions read ----
    std::shared_ptr<ctk::CTkFrame> outer() const { return outer_; }
    std::shared_ptr<ctk::CTkScrollableFrame> skill_main() const { return skill_main_; }
    std::shared_ptr<ctk::CTkEntry> search_entry() const { return search_entry_; }
    std::shared_ptr<ctk::CTkFrame> pager_host() const { return pager_host_; }
    const std::map<std::string, std::shared_ptr<ctk::CTkFrame>>& nav_rows() const { return nav_rows_; }
    const std::vector<std::string>& nav_order() const { return nav_order_; }
    const std::optional<std::string>& current_section() const { return current_section_; }
    const std::string& skill_section() const { return skill_section_; }
    bool search_active() const { return search_active_; }
    std::shared_ptr<ctk::CTkFrame> current_frame() const { return current_frame_; }
    const std::map<std::string, PagerSpec>& pager_specs() const { return pager_specs_; }
    HoverCard& hover_card() { return tip_; }
    pavo_runtime::skills::SkillPageActions& actions() { return *actions_; }
    int page(const std::string& section) const;
    void set_page(const std::string& section, int page);
    // How many times a section was drawn (the cache keeps the rest).
    int renders() const { return renders_; }

    // Builds one sidebar row in `parent`.
    std::shared_ptr<ctk::CTkFrame> nav_row(ctk::Widget& parent, const std::string& icon, const std::string& name,
                                           std::optional<long> count, bool active, std::function<void()> command,
                                           int top_pad);
    // The selected skills of the state ("selected_skills").
    std::vector<std::string> selected_ids() const;
    // Where the store reads and installs (the window's).
    const pavo_runtime::skills::StoreSettings& store_settings() const { return app_.conversation().skill_store(); }

private:
    void show_skill_section(const std::string& section);
    bool reuse_page(const std::string& section, const pavo_base::List& cats, const CategoryMap& cat_map);
    void build_page(const std::string& section, const pavo_base::List& cats, const CategoryMap& cat_map);
    // The steps of build_page().
    void build_nav(const std::string& section, const pavo_base::List& cats);
    void build_search();
    void build_card_area();
    void update_nav_active(const std::string& section);
    void toggle_skill(const std::string& sid, std::shared_ptr<ctk::CTkButton> button,
                      std::shared_ptr<ctk::CTkFrame> card);
    void open_skill_url(const std::string& url);

    // A drawn section's widgets, which the next drawing into the same frame
    // reuses: a page change gives the header and the cards new texts and
    // rebuilds only each card's action buttons.
    using TipText = std::shared_ptr<std::pair<std::string, std::string>>; // what an info button shows
    struct HeaderSlot {
        std::shared_ptr<ctk::CTkFrame> frame;
        std::shared_ptr<ctk::CTkLabel> title, desc;
        std::shared_ptr<ctk::CTkButton> info;
        TipText tip;
    };
    struct CardSlot {
        std::shared_ptr<ctk::CTkFrame> card, title_row, action_box;
        std::shared_ptr<ctk::CTkLabel> name, desc;
        std::shared_ptr<ctk::CTkButton> info;
        TipText tip;
        // The status line and progress bar of this drawing's actions: they
        // hang in the card (not in its action column) and go with the actions.
        std::vector<std::shared_ptr<ctk::Widget>> status_rows;
    };
    struct SectionView {
        HeaderSlot header;
        std::vector<CardSlot> cards;
        std::shared_ptr<ctk::CTkFrame> empty;
        int per_page = PAGE_SIZE; // the cards a page of it holds
        int skill_total = 0;      // the skills of the section
    };

    // category_list.cpp
    void render_category_skills(const pavo_base::Dict& cat);
    SectionView& section_view();
    // Destroys what `frame` holds besides its section's reused widgets.
    void keep_only_section_widgets(ctk::Widget& frame);
    void render_header(HeaderSlot& slot, const std::string& title, const std::string& name, const std::string& desc);
    void render_card(CardSlot& slot, const pavo_base::Dict& skill, int row, const std::vector<std::string>& selected);
    void build_card(CardSlot& slot, const std::string& name, const std::string& desc, const AdaptiveLabelFit& fit);
    std::shared_ptr<ctk::CTkButton> info_for(ctk::Widget& parent, std::shared_ptr<ctk::CTkButton>& info, TipText& tip,
                                             int size, int font_size, bool shown);
    void local_actions(const pavo_base::Dict& skill, CardSlot& slot, bool selected);
    void download_actions(const pavo_base::Dict& skill, CardSlot& slot);
    void bind_info(const std::shared_ptr<ctk::CTkButton>& info, const TipText& tip);
    void goto_page(const std::string& sec, int total, int new_page);
    // The content area's height (0 while it is not laid out yet).
    int content_room() const;
    // How many cards stand whole under `header` in the content area: at
    // least one, at most PAGE_SIZE.
    int cards_that_fit(const HeaderSlot& header) const;
    // After the content area changed height: the section on screen is drawn
    // again when its page holds another number of cards, the others when
    // they next show.
    void refit_cards(bool room_changed);
    // refit_cards once the window is idle (the labels fitted to their width).
    void queue_refit(bool room_changed);
    // page_cache.cpp
    void render_skill_main_cached(const std::string& section, const pavo_base::List& cats, const CategoryMap& cat_map);
    void render_fixed_pager(const std::string& section);
    // search.cpp
    void schedule_skill_search();
    void apply_skill_search();
    void leave_search(const pavo_base::List& cats);

    SkillsPageWindow app_;
    std::unique_ptr<pavo_runtime::skills::SkillPageActions> actions_;
    HoverCard tip_;
    bool page_ready_ = false;
    std::shared_ptr<ctk::CTkFrame> outer_, right_, pager_host_, current_frame_, search_frame_;
    // The pager row's widgets (made once per page frame) and what they show.
    struct Pager {
        std::shared_ptr<ctk::CTkButton> prev, next;
        std::shared_ptr<ctk::CTkLabel> label;
        std::tuple<std::string, int, int> shown;
    } pager_;
    std::shared_ptr<ctk::CTkScrollableFrame> skill_main_; // the page's content frame
    // Where the category renderer draws: the content frame, or a section's own
    // frame while one is drawn into it (always set back afterwards).
    std::shared_ptr<ctk::Widget> draw_target_;
    std::shared_ptr<ctk::CTkEntry> search_entry_;
    std::shared_ptr<ctk::CTkLabel> selected_count_label_;
    std::map<std::string, std::shared_ptr<ctk::CTkFrame>> nav_rows_;
    std::vector<std::string> nav_order_;
    std::string nav_active_; // the row highlighted now
    std::map<std::string, std::shared_ptr<ctk::CTkFrame>> content_cache_;
    std::set<std::string> stale_sections_;             // cached frames to draw again when shown
    std::map<std::string, SectionView> section_views_; // by the drawn frame's path
    std::map<std::string, PagerSpec> pager_specs_;
    std::map<std::string, int> pages_; // by page_key
    std::optional<std::string> current_section_;
    bool refit_waiting_ = false; // a refit is queued
    bool room_changed_ = false;  // ... after a height change
    std::string skill_section_ = "skills";
    std::optional<tk::TimerId> search_after_;
    bool search_active_ = false;
    std::string last_search_query_;
    int renders_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

// The page installed on `app`, or null.
SkillsCatalogPage* skills_catalog_page(const window::WindowExtensions& window);

} // namespace pavo_app::skills_page::store
