/*
 * Draws the skills page with a category list on the left and skill cards or usage figures on the
 * right. install registers one page object with the window and points the show_skills slot at it.
 * From there show_skills picks a section, show_skill_section rebuilds the page, and a renderer
 * fills the column. These steps call each other through the `ops` table, so an entry replaced
 * there takes effect for its callers. The selection lives in the conversation's state and
 * categories are read again for each drawing, so a change is followed by a redraw. Delayed work
 * goes through `later`, which close and the destructor switch off.
 */
#include "pavo_app/skills_page/actions/actions_page.h"

#include <algorithm>

#include "pavo_app/window/chrome.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/skills_page/actions/catalog_file.h"
#include "pavo_app/skills_page/actions/install.h"
#include "pavo_app/skills_page/actions/palette.h"
#include "pavo_app/skills_page/actions/usage_stats.h"
#include "pavo_base/text.h"
#include "pavo_state/refs.h"
#include "pavo_ui/palette.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace palette = pavo_ui::palette;

using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace pavo_app::skills_page::actions {
namespace {

constexpr const char* kDescription = "管理项目级与用户级技能。启用后可在聊天里通过 Skill 使用。";

// A category whose "skills" is missing or not a list counts as 0 rather than failing.
long skill_count(const Dict& cat) {
    const Value skills = cat.get("skills");
    const List* list = skills.if_list();
    return list ? static_cast<long>(list->size()) : 0;
}

// Only the options that depend on whether the row is the current one; add_row appends the fixed
// ones.
ctk::Options row_look(bool active) {
    return {{"fg_color", active ? col(CARD3) : std::string("transparent")},
            {"text_color", col(active ? TEXT2 : MUTED)},
            {"font", palette::font(13, active ? "bold" : "normal")}};
}

} // namespace

// Null when nothing is registered under ACTIONS_PAGE or when the component has another type.
// install uses it as its test for an earlier install.
SkillActionsPage* skill_actions_page(const window::WindowExtensions& window) {
    return dynamic_cast<SkillActionsPage*>(window.component(ACTIONS_PAGE));
}

// Fills `ops` with the page's own methods as defaults. The lambdas hold `this`, so the object must
// keep its address while the table is in use; install puts it on the heap and hands over the owner
// only. Calls made through `ops` rather than straight to the method are what let a replaced entry
// work.
SkillActionsPage::SkillActionsPage(ActionsPageWindow app) : app_(app) {
    ops.bump_left_sidebar_fonts = [this] {
        skills_page::store::bump_left_sidebar_fonts(app_.owner().chrome().sidebar_frame().path());
    };
    ops.catalog_categories = [this] { return catalog_categories(); };
    ops.show_skills = [this] { show_skills(); };
    ops.show_skill_section = [this](const std::string& s) { show_skill_section(s); };
    ops.render_category_skills = [this](const Dict& cat) { render_category_skills(cat); };
    ops.skill_action_card = [this](ctk::CTkFrame& parent, const Dict& sk, int idx) {
        skill_action_card(parent, sk, idx);
    };
    ops.open_add_skill_dialog = [this] { open_add_skill_dialog(); };
    // Needs no page: it is bound straight to the function of AddSkillDialog.
    ops.dialog_entry = &AddSkillDialog::entry;
    ops.open_download_progress_panel = [this] { downloads_.open_panel(dialog_owner()); };
    ops.add_download_record = [this](const std::string& name, std::optional<double> progress,
                                     const std::string& status) { downloads_.add(name, progress, status); };
    ops.refresh_skill_page = [this] { refresh_skill_page(); };
    ops.render_usage_stats = [this](const List& cats) { render_usage_stats(cats); };
    ops.toggle_skill = [this](const std::string& key) { toggle_skill(key); };
}

// Covers a page destroyed without close: a delayed call that still holds the flag reads false and
// does nothing.
SkillActionsPage::~SkillActionsPage() {
    *alive_ = false;
}

// Only puts off the font change by 20 ms; the page itself is drawn when show_skills is called. The
// entry is tested when the timer fires, not when it is set, so it may be replaced or emptied in
// between.
void SkillActionsPage::build() {
    later(20, [this] {
        if (ops.bump_left_sidebar_fonts) ops.bump_left_sidebar_fonts();
    });
}

// Cancels the pending timers and then lowers the flag, which also silences anything scheduled
// through `later` afterwards: the timer may fire, but its function is not run.
void SkillActionsPage::close() {
    for (tk::TimerId id : timers_) tk::after_cancel(id);
    timers_.clear();
    *alive_ = false;
}

// Runs fn after ms milliseconds unless the page has been closed or destroyed by then. Callers may
// therefore capture `this` in fn. Ids stay in timers_ after firing, until close empties it.
void SkillActionsPage::later(int ms, std::function<void()> fn) {
    std::weak_ptr<bool> alive = alive_;
    // Holds the flag weakly and does not touch the page before checking it. lock() fails when the
    // flag is gone, and *a is false after close.
    timers_.push_back(tk::after(ms, [alive, fn = std::move(fn)] {
        if (auto a = alive.lock(); a && *a) fn();
    }));
}

// Falls back to ".", the path of Tk's main window, when there is no root object.
std::string SkillActionsPage::dialog_owner() {
    return app_.owner().root() ? app_.owner().root()->path() : std::string(".");
}

// Opens the dialog and gives it its links back to the page as callbacks, so the dialog needs no
// knowledge of this class. They look up `ops` and the skill store when called, not when the dialog
// opens. Its timers go through the page's `later` and stop with the page.
void SkillActionsPage::open_add_skill_dialog() {
    add_dialog_ = AddSkillDialog::open({
        .owner = dialog_owner(),
        .entry = [this](ctk::Widget& parent, const std::string& caption) { return ops.dialog_entry(parent, caption); },
        .store = [this]() -> const pavo_runtime::skills::StoreSettings& { return app_.conversation().skill_store(); },
        .added = [this](const std::string& name) { ops.add_download_record(name, 100.0, "已添加"); },
        .later = [this](int ms, std::function<void()> fn) { later(ms, std::move(fn)); },
        .show_custom_category = [this] { ops.show_skill_section(CUSTOM_CATEGORY_ID); },
    });
}

// One row per key: a known key has its row replaced where it stands, so the order of
// skill_nav_rows remains that of first insertion.
void SkillActionsPage::set_nav_row(const std::string& key, std::shared_ptr<ctk::CTkFrame> row) {
    auto it = std::find_if(skill_nav_rows.begin(), skill_nav_rows.end(), [&](const auto& e) { return e.first == key; });
    if (it != skill_nav_rows.end()) it->second = std::move(row);
    else skill_nav_rows.emplace_back(key, std::move(row));
}

std::vector<std::string> SkillActionsPage::selected_ids() {
    return app_.conversation().app_state().shown_texts(&pavo_state::AccountState::selected_skills);
}

// The stored categories, or, when there are none, a single category "skills" made from the
// conversation's own skills. The fallback has the same three keys, so callers treat both alike.
List SkillActionsPage::catalog_categories() {
    List cats = read_categories(app_.conversation().skill_store());
    if (!cats.empty()) return cats;
    return List{Dict{{"id", "skills"}, {"name", "技能"}, {"skills", app_.conversation().skills()}}};
}

void SkillActionsPage::show_skills() {
    const List cats = ops.catalog_categories();
    // Null for an empty catalog and also when the first entry is not a dictionary; both open the
    // usage section.
    const Dict* first = cats.empty() ? nullptr : cats[0].if_dict();
    ops.show_skill_section(first ? pavo_base::to_str(first->get("id")) : std::string(USAGE_SECTION));
}

std::shared_ptr<ctk::CTkFrame> SkillActionsPage::make_outer() {
    return window::page_outer_frame(app_.owner().chrome().content());
}

// The right-hand column. Its own column 0 has weight 1, so the cards placed there with "ew"
// stretch over the full width.
std::shared_ptr<ctk::CTkScrollableFrame> SkillActionsPage::make_content_area(ctk::CTkFrame& outer) {
    auto area = ctk::CTkScrollableFrame::create(
        outer, {{"fg_color", "transparent"},
                {"corner_radius", 0},
                {"scrollbar_button_color", pavo_ui::palette::DIALOG_SCROLL},
                {"scrollbar_button_hover_color", pavo_ui::palette::DIALOG_SCROLL_HOVER}});
    area->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", ctk::Pad{34, 2}}, {"pady", ctk::Pad{28, 8}}});
    area->grid_columnconfigure(0, {{"weight", 1}});
    return area;
}

// Rebuilds the complete page for one section, navigation included. The section is recorded first,
// because toggle_skill and refresh_skill_page read it to come back to the same place.
void SkillActionsPage::show_skill_section(const std::string& section) {
    skill_section = section;
    app_.pages().set_page("skills");
    // The old page goes before the new frame is created in the same content area; otherwise both
    // would share it.
    app_.pages().clear_content();
    const List cats = ops.catalog_categories();
    // Looks categories up by id as text. Entries that are not dictionaries are left out, and of
    // two with the same id the later one wins.
    CategoryMap cat_map;
    for (const Value& c : cats)
        if (const Dict* d = c.if_dict()) cat_map[pavo_base::to_str(d->get("id"))] = *d;

    skill_outer = make_outer();
    auto side =
        ctk::CTkFrame::create(*skill_outer, {{"width", 252}, {"fg_color", col(SIDEBAR)}, {"corner_radius", 20}});
    side->grid({{"row", 0}, {"column", 0}, {"sticky", "nsw"}, {"padx", ctk::Pad{12, 0}}, {"pady", 12}});
    // The rows are packed: the width stays 252 only with both kinds of propagation off.
    side->grid_propagate(false);
    side->pack_propagate(false);
    auto back = ctk::CTkButton::create(*side, {{"text", "‹  返回工作区"},
                                               {"anchor", "w"},
                                               {"height", 38},
                                               {"corner_radius", 11},
                                               {"fg_color", "transparent"},
                                               {"hover_color", col(CARD3)},
                                               {"text_color", col(MUTED)},
                                               {"font", palette::font(13)},
                                               {"command", ctk::Command(app_.extensions().slots.show_chat)}});
    back->pack({{"fill", "x"}, {"padx", 12}, {"pady", ctk::Pad{14, 16}}});
    // Adds one navigation button below the previous ones. The command keeps its own copy of
    // target, since the reference ends with the call.
    auto add_row = [&](const std::string& text, bool active, const std::string& target, ctk::Pad pady) {
        ctk::Options o = row_look(active);
        o.insert(o.end(), {{"text", text},
                           {"anchor", "w"},
                           {"height", 40},
                           {"corner_radius", 12},
                           {"hover_color", col(CARD3)},
                           {"command", ctk::Command([this, target] { ops.show_skill_section(target); })}});
        ctk::CTkButton::create(*side, o)->pack({{"fill", "x"}, {"padx", 12}, {"pady", pady}});
    };
    for (const Value& c : cats) {
        // An entry that is not a dictionary becomes an empty one: it still gets a row, with a
        // count of 0.
        const Dict cat = c.if_dict() ? *c.if_dict() : Dict();
        const std::string id = pavo_base::to_str(cat.get("id"));
        const std::string name = pavo_base::to_str(cat.get("name"));
        // The label reads icon, name and count: a category "Docs" with three skills ends in "Docs
        // 3".
        add_row(section_icon(cat.get("name")) + "  " + name + "  " + std::to_string(skill_count(cat)), id == section,
                id, ctk::Pad{3, 3});
    }
    // Sits below the categories, whatever the catalog holds, so an empty catalog still leaves one
    // section to open.
    add_row("▥  使用统计", section == USAGE_SECTION, USAGE_SECTION, ctk::Pad{16, 3});
    // Must be set before the renderers below, which dereference skill_main without a check.
    skill_main = make_content_area(*skill_outer);

    // With no categories any section shows the usage figures. This test also guards cats[0]
    // further down.
    if (section == USAGE_SECTION || cats.empty()) return ops.render_usage_stats(cats);
    // An id that matches no category shows the first one. skill_section keeps the id as asked, and
    // no row is highlighted in that case.
    auto it = cat_map.find(section);
    ops.render_category_skills(it != cat_map.end() ? it->second : cats[0].as_dict());
}

// Fills the column for one category, top to bottom in grid rows 0 to 4: header, description,
// search field, count and cards. Only the cards in row 4 are drawn again while the user types; the
// rest stays until the page is rebuilt.
void SkillActionsPage::render_category_skills(const Dict& cat) {
    ctk::CTkScrollableFrame& main = *skill_main;
    // An empty name is treated like a missing one.
    const std::string name = pavo_base::truthy(cat.get("name")) ? pavo_base::to_str(cat.get("name")) : "技能";
    // Kept in a variable of its own because if_list returns a pointer into it.
    const Value listed = cat.get("skills");
    const List skills = listed.if_list() ? *listed.if_list() : List();

    auto header = ctk::CTkFrame::create(main, {{"fg_color", "transparent"}});
    header->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
    header->grid_columnconfigure(0, {{"weight", 1}});
    ctk::CTkLabel::create(*header, {{"text", name}, {"font", palette::font(25, "bold")}, {"text_color", col(TEXT)}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    auto tools = ctk::CTkFrame::create(*header, {{"fg_color", "transparent"}});
    tools->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", ctk::Pad{12, 12}}});
    // The commands look up `ops` when pressed, so a replaced entry is used without a redraw.
    const std::pair<const char*, ctk::Command> tool_buttons[] = {
        {"+", ctk::Command([this] { ops.open_add_skill_dialog(); })},
        {"⇩", ctk::Command([this] { ops.open_download_progress_panel(); })},
        {"↻", ctk::Command([this] { ops.refresh_skill_page(); })}};
    for (const auto& [text, command] : tool_buttons)
        ctk::CTkButton::create(*tools, {{"text", text},
                                        {"width", 34},
                                        {"height", 30},
                                        {"corner_radius", 10},
                                        {"fg_color", "transparent"},
                                        {"hover_color", col(CARD3)},
                                        {"text_color", col(TEXT2)},
                                        {"font", palette::font(16)},
                                        {"command", command}})
            ->pack({{"side", "left"}, {"padx", 4}});
    ctk::CTkLabel::create(main, {{"text", kDescription}, {"font", palette::font(12)}, {"text_color", col(MUTED)}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{14, 20}}});
    auto search = ctk::CTkEntry::create(main, {{"placeholder_text", "搜索技能..."},
                                               {"height", 42},
                                               {"corner_radius", 15},
                                               {"fg_color", pavo_ui::palette::DIALOG_FIELD},
                                               {"border_color", col(BORDER)},
                                               {"text_color", col(TEXT)},
                                               {"font", palette::font(12)}});
    search->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 22}}, {"padx", ctk::Pad{0, 12}}});
    auto count_row = ctk::CTkFrame::create(main, {{"fg_color", "transparent"}});
    count_row->grid(
        {{"row", 3}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 12}}, {"padx", ctk::Pad{0, 12}}});
    count_row->grid_columnconfigure(0, {{"weight", 1}});
    // The size of the whole category; a search does not change this number.
    ctk::CTkLabel::create(*count_row, {{"text", name + " Skill  " + std::to_string(skills.size())},
                                       {"font", palette::font(13, "bold")},
                                       {"text_color", col(TEXT2)}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    ctk::CTkLabel::create(
        *count_row,
        {{"text", "由插件注册，修改请到对应插件中进行。"}, {"font", palette::font(11)}, {"text_color", col(MUTED)}})
        ->grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", ctk::Pad{12, 0}}});
    auto list_wrap = ctk::CTkFrame::create(main, {{"fg_color", "transparent"}});
    list_wrap->grid(
        {{"row", 4}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 26}}, {"padx", ctk::Pad{0, 12}}});
    list_wrap->grid_columnconfigure(0, {{"weight", 1}});

    // repaint ends up inside the search field's key binding. A weak pointer keeps that binding
    // from holding the list frame alive after the page is gone.
    std::weak_ptr<ctk::CTkFrame> weak_list = list_wrap;
    // Draws the cards that match the query, from nothing each time. It works on its own copy of
    // `skills`, so typing does not read the catalog again.
    auto repaint = [this, weak_list, skills](const std::string& query) {
        auto list = weak_list.lock();
        // A late key event may arrive when the object is freed, or still held while its Tk widget
        // is destroyed; the two tests cover one case each.
        if (!list || !list->exists()) return;
        for (const std::string& child : list->winfo_children()) tk::try_call({"destroy", child});
        // Blanks at the ends and letter case do not count: "  PDF " searches for "pdf".
        const std::string q = pavo_base::lower(pavo_base::strip(query));
        // Counts drawn cards rather than skills looked at. It gives the grid rows without gaps,
        // and 0 after the loop means that nothing matched.
        int idx = 0;
        for (const Value& v : skills) {
            const Dict& sk = v.as_dict();
            // Name, description and plugin are joined by blanks into one text, so a query can run
            // across them: name "Code" with description "review" is found by "code review".
            const std::string hay = pavo_base::lower(skill_name(sk) + " " + skill_desc(sk) + " " + skill_plugin(sk));
            // The empty query of the first drawing lets all skills through.
            if (!q.empty() && hay.find(q) == std::string::npos) continue;
            ops.skill_action_card(*list, sk, idx++);
        }
        if (idx > 0) return;
        // Reached for a search without a match and equally for a category without skills.
        auto empty = ctk::CTkFrame::create(
            *list,
            {{"fg_color", col(CARD)}, {"corner_radius", 18}, {"border_width", 1}, {"border_color", col(BORDER)}});
        empty->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"pady", 8}});
        ctk::CTkLabel::create(*empty,
                              {{"text", "没有匹配的技能。"}, {"font", palette::font(12)}, {"text_color", col(MUTED)}})
            ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", 24}});
    };
    // The binding belongs to the entry itself; a strong pointer in it would keep the entry alive
    // through its own callback.
    std::weak_ptr<ctk::CTkEntry> weak_search = search;
    // On release the key has already been applied to the field, so get() returns the text with the
    // latest character.
    search->bind("<KeyRelease>", [repaint, weak_search](const tk::Event&) {
        if (auto s = weak_search.lock(); s && s->exists()) repaint(s->get());
    });
    // Draws the cards for the first time; without it the list would stay empty until a key is
    // released.
    repaint("");
}

// Draws one skill in grid row idx of the parent. Rows must differ between the cards of one list,
// or they would lie on top of each other.
void SkillActionsPage::skill_action_card(ctk::CTkFrame& parent, const Dict& sk, int idx) {
    const std::string key = skill_key(sk);
    // Read anew for each card, so cards redrawn by a search show the selection as it is now.
    const std::vector<std::string> selected_list = selected_ids();
    const bool selected = std::find(selected_list.begin(), selected_list.end(), key) != selected_list.end();
    auto card = ctk::CTkFrame::create(parent, {{"fg_color", col(CARD)},
                                               {"corner_radius", 18},
                                               {"border_width", 1},
                                               {"border_color", col(BORDER)},
                                               {"height", 94}});
    card->grid({{"row", idx}, {"column", 0}, {"sticky", "ew"}, {"pady", 7}});
    // Keeps the height at 94 whatever the labels ask for, so the cards are equally tall.
    card->grid_propagate(false);
    card->grid_columnconfigure(1, {{"weight", 1}});
    auto badge = ctk::CTkFrame::create(*card, {{"width", 40},
                                               {"height", 40},
                                               {"corner_radius", 20},
                                               {"fg_color", col(CARD2)},
                                               {"border_width", 1},
                                               {"border_color", col(BORDER)}});
    badge->grid({{"row", 0}, {"column", 0}, {"rowspan", 2}, {"sticky", "w"}, {"padx", ctk::Pad{20, 18}}, {"pady", 26}});
    // Holds the badge at 40 by 40; with a corner radius of 20, half the side, it appears as a
    // circle. Fitted to its small label it would lose that shape.
    badge->grid_propagate(false);
    badge->pack_propagate(false);
    ctk::CTkLabel::create(*badge, {{"text", "◇"}, {"font", palette::font(13)}, {"text_color", col(DIM)}})
        ->pack({{"expand", true}});
    ctk::CTkLabel::create(
        *card,
        {{"text", skill_name(sk)}, {"font", palette::font(14, "bold")}, {"text_color", col(TEXT2)}, {"anchor", "w"}})
        ->grid({{"row", 0}, {"column", 1}, {"sticky", "sw"}, {"pady", ctk::Pad{22, 2}}});
    // Shortened to a limit of 92, and the plugin name below to 28, so that long texts leave room
    // for the button.
    ctk::CTkLabel::create(*card, {{"text", short_text(skill_desc(sk), 92)},
                                  {"font", palette::font(11)},
                                  {"text_color", col(MUTED)},
                                  {"anchor", "w"}})
        ->grid({{"row", 1}, {"column", 1}, {"sticky", "nw"}, {"pady", ctk::Pad{0, 18}}});
    ctk::CTkLabel::create(
        *card,
        {{"text", short_text(skill_plugin(sk), 28)}, {"font", palette::font(12, "bold")}, {"text_color", col(MUTED)}})
        ->grid({{"row", 0}, {"column", 2}, {"rowspan", 2}, {"sticky", "e"}, {"padx", ctk::Pad{24, 18}}});
    // A copy of the entry as it is at drawing time. The button needs no pointer to the page, and
    // an entry replaced later reaches it with the next drawing.
    auto toggle = ops.toggle_skill;
    ctk::CTkButton::create(*card, {{"width", 70},
                                   {"height", 34},
                                   {"corner_radius", 17},
                                   {"text_color", col(TEXT)},
                                   {"font", palette::font(12, "bold")},
                                   {"text", selected ? "已选" : "选择"},
                                   {"fg_color", col(selected ? CARD3 : ACCENT)},
                                   {"hover_color", col(selected ? CARD4 : ACCENT_HOVER)},
                                   {"command", ctk::Command([toggle, key] { toggle(key); })}})
        ->grid({{"row", 0}, {"column", 3}, {"rowspan", 2}, {"sticky", "e"}, {"padx", ctk::Pad{0, 22}}});
}

// Reads the catalog again and stays on the current section if a category still has its id;
// otherwise it goes to the first category, or to the usage section when there are none. On b with
// a and b listed it stays on b; once b is gone it opens a.
void SkillActionsPage::refresh_skill_page() {
    // A copy, because show_skill_section overwrites skill_section.
    const std::string section = skill_section;
    const List cats = ops.catalog_categories();
    std::string target = cats.empty() ? std::string(USAGE_SECTION) : pavo_base::to_str(cats[0].get("id"));
    for (const Value& c : cats)
        if (pavo_base::to_str(c.get("id")) == section) target = section;
    ops.show_skill_section(target);
}

// Flips one key in the saved selection. The change and the save come before the redraw, since the
// new cards read their state back through selected_ids.
void SkillActionsPage::toggle_skill(const std::string& key) {
    app_.conversation().app_state().toggle_text(&pavo_state::AccountState::selected_skills, key);
    app_.conversation().save_state();
    // The page is drawn again on the section shown, so the card shows the new state.
    ops.show_skill_section(skill_section);
}

// A second call for the same window returns at once, so the existing page and its `ops` stay as
// they are.
void install(ActionsPageWindow app) {
    if (skill_actions_page(app)) return;
    auto owned = std::make_unique<SkillActionsPage>(app);
    // Taken before the move, after which `owned` is empty.
    SkillActionsPage* page = owned.get();
    // When the window does not accept the component the slot is left alone, so it cannot point at
    // a page that nobody owns.
    if (!app.extensions().add_component(ACTIONS_PAGE, std::move(owned))) return;
    // Goes through page->ops at each call, so replacing ops.show_skills later also changes what
    // the slot does.
    app.extensions().slots.show_skills = [page] { page->ops.show_skills(); };
}

// Adds the number of picked skills and passes on to the free function of the same name. The call
// is qualified because the plain name would find this member, which takes one argument.
void SkillActionsPage::render_usage_stats(const List& cats) {
    const auto selected = static_cast<long>(
        app_.conversation().app_state().shown_texts(&pavo_state::AccountState::selected_skills).size());
    skills_page::actions::render_usage_stats(*skill_main, cats, selected);
}

} // namespace pavo_app::skills_page::actions
