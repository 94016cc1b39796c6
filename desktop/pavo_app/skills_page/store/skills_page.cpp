#include "pavo_app/skills_page/store/skills_page.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "pavo_app/window/chrome.h"
#include "pavo_app/skills_page/store/card_buttons.h"
#include "pavo_app/skills_page/store/content_frame.h"
#include "pavo_app/skills_page/store/labels.h"
#include "pavo_app/skills_page/store/nav_row.h"
#include "pavo_app/skills_page/store/palette.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_state/refs.h"
#include "platform/link_opener.h"
#include "tk/dialogs.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "tk/ui.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

using pavo_base::Dict, pavo_base::List, pavo_base::Value;
namespace skill_store = pavo_runtime::skills;

namespace pavo_app::skills_page::store {

std::string section_icon(const std::string& name) {
    static const std::map<std::string, std::string, std::less<>> icons{
        {"已选择", "✓"},   {"学术", "▤"},   {"论文、科研与分析", "▤"}, {"办公", "▱"},
        {"写作优化", "✎"}, {"代码", "⌘"},   {"剪视频", "▥"},           {"图片、3D 与视频", "▥"},
        {"必备", "✦"},     {"设计", "◇"},   {"前端与网站", "◇"},       {"电商", "◇"},
        {"跨境电商", "◇"}, {"浏览器", "⌕"}, {"开发修复工具", "✣"},     {"开发工具与高级能力", "✣"},
        {"网站", "↗"}};
    auto it = icons.find(name);
    return it == icons.end() ? "✣" : it->second;
}

std::string page_key(const std::string& section) {
    return skill_store::norm(Value(section));
}

namespace {
// The user's answer on a skill the security scan rates "high": asked in the
// window on the UI thread while the download's thread waits. Quitting first
// answers "no", and so does a question that never reached the window.
bool ask_high_risk(std::shared_ptr<std::atomic<bool>> closing, std::string window, const Dict& skill,
                   const Dict& security) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<bool> value;
        void give(bool yes) {
            {
                std::lock_guard lock(mutex);
                if (value) return;
                value = yes;
            }
            cv.notify_all();
        }
    };
    struct NoUnlessAsked {
        std::shared_ptr<Answer> answer;
        ~NoUnlessAsked() {
            if (answer) answer->give(false);
        }
    };
    auto answer = std::make_shared<Answer>();
    std::string findings;
    const Value list = security.get("findings");
    if (const List* l = list.if_list())
        for (std::size_t i = 0; i < l->size() && i < 6; ++i)
            findings +=
                "\n· " + pavo_base::text_form((*l)[i].get("risk")) + "：" + pavo_base::text_form((*l)[i].get("path"));
    const std::string text = "“" + skill_store::skill_name(skill) + "” 的安全扫描评级为高风险" +
                             (findings.empty() ? "" : "：" + findings) +
                             "\n\n这些脚本可能删除文件或下载并运行其他代码。仍要安装吗？";
    // Made in place: a copied guard would answer "no" as its original goes.
    auto guard = std::make_shared<NoUnlessAsked>();
    guard->answer = answer;
    tk::post([guard, answer, text, window] {
        const std::string pressed =
            tk::dialogs().message_box("安全提示", text, tk::MessageIcon::Warning, tk::MessageButtons::YesNo, window);
        answer->give(pressed == "yes");
    });
    std::unique_lock lock(answer->mutex);
    while (!answer->value && !closing->load()) answer->cv.wait_for(lock, std::chrono::milliseconds(100));
    return answer->value.value_or(false);
}
} // namespace

SkillsCatalogPage* skills_catalog_page(const window::WindowExtensions& window) {
    return dynamic_cast<SkillsCatalogPage*>(window.component(SKILLS_PAGE));
}

SkillsCatalogPage::SkillsCatalogPage(SkillsPageWindow app)
    : app_(app), tip_(app.owner().root() ? app.owner().root()->path() : ".") {
    std::weak_ptr<bool> alive = alive_;
    actions_ = std::make_unique<skill_store::SkillPageActions>(
        [alive](int delay, std::function<void()> step) {
            tk::post([alive, delay, step = std::move(step)] {
                if (!alive.lock()) return;
                if (delay <= 0) step();
                else tk::after(delay, step);
            });
        },
        app.conversation().skill_store());
    skill_store::set_high_risk_confirm(
        [closing = closing_, window = app.owner().root() ? app.owner().root()->path() : std::string(".")](
            const Dict& skill, const Dict& security) { return ask_high_risk(closing, window, skill, security); });
    ops.load_skill_catalog = [this] { return skill_store::flatten_skills(store_settings()); };
    ops.catalog_categories = [this] { return skill_store::catalog_categories(store_settings(), selected_ids()); };
    ops.show_skills = [this] { ops.show_skill_section("selected"); };
    ops.show_skill_section = [this](const std::string& s) { show_skill_section(s); };
    ops.render_category_skills = [this](const Dict& cat) { render_category_skills(cat); };
    ops.render_skill_main_cached = [this](const std::string& s, const List& cats, const CategoryMap& m) {
        render_skill_main_cached(s, cats, m);
    };
    ops.render_fixed_pager = [this](const std::string& s) { render_fixed_pager(s); };
    ops.update_nav_active = [this](const std::string& s) { update_nav_active(s); };
    ops.schedule_skill_search = [this] { schedule_skill_search(); };
    ops.apply_skill_search = [this] { apply_skill_search(); };
    ops.toggle_skill = [this](const std::string& sid, std::shared_ptr<ctk::CTkButton> b,
                              std::shared_ptr<ctk::CTkFrame> c) { toggle_skill(sid, std::move(b), std::move(c)); };
    ops.open_skill_url = [this](const std::string& url) { open_skill_url(url); };
}

SkillsCatalogPage::~SkillsCatalogPage() {
    *alive_ = false;
    alive_.reset();
}

void SkillsCatalogPage::build() {
    // The window's flat catalog, as the agent turns read it, once the window stands.
    try {
        app_.conversation().set_skills(ops.load_skill_catalog());
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the catalog the page started with stays");
    }
}

void SkillsCatalogPage::close() {
    tip_.hide();
    // A download waiting for the user's answer on a high-risk skill gets "no".
    skill_store::set_high_risk_confirm({});
    closing_->store(true);
    // A download or check still running is not waited for: it ends on its own
    // and its last steps, posted to a page that is gone, are dropped.
}

std::vector<std::string> SkillsCatalogPage::selected_ids() const {
    return app_.conversation().app_state().shown_texts(&pavo_state::AccountState::selected_skills);
}

int SkillsCatalogPage::page(const std::string& section) const {
    auto it = pages_.find(page_key(section));
    return it == pages_.end() ? 0 : std::max(0, it->second);
}

void SkillsCatalogPage::set_page(const std::string& section, int page) {
    pages_[page_key(section)] = std::max(0, page);
}

// ---- the page frame ----

void SkillsCatalogPage::queue_refit(bool room_changed) {
    room_changed_ = room_changed_ || room_changed;
    if (refit_waiting_) return;
    refit_waiting_ = true;
    tk::after_idle([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        refit_waiting_ = false;
        const bool room = std::exchange(room_changed_, false);
        try {
            refit_cards(room);
        } catch (const std::exception& caught) {
            // The cards stay as drawn until the next change of the room.
            pavo_base::drop_error(caught, "the skills page shows and logs nothing of a refit");
        }
    });
}

void SkillsCatalogPage::show_skill_section(const std::string& requested) {
    std::string section = requested;
    try {
        tip_.hide();
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    try {
        if (search_entry_ && section != SEARCH_SECTION && search_entry_->exists() && !search_entry_->get().empty()) {
            search_entry_->delete_text(0, "end");
            search_active_ = false;
        }
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    skill_section_ = section;
    app_.pages().set_page("skills");
    const List cats = ops.catalog_categories();
    CategoryMap cat_map;
    for (const Value& c : cats)
        if (const Dict* d = c.if_dict()) cat_map[pavo_base::to_str(d->get("id"))] = *d;
    if (!cat_map.count(section)) section = skill_section_ = "selected";
    if (page_ready_ && skill_main_ && skill_main_->exists() && reuse_page(section, cats, cat_map)) return;
    build_page(section, cats, cat_map);
}

bool SkillsCatalogPage::reuse_page(const std::string& section, const List& cats, const CategoryMap& cat_map) {
    try {
        ops.update_nav_active(section);
        if (current_section_ != section) {
            current_section_ = section;
            ops.render_skill_main_cached(section, cats, cat_map);
        }
        return true;
    } catch (const std::exception& caught) {
        // The page is built anew instead.
        pavo_base::drop_error(caught, "the page is built anew");
        return false;
    }
}

void SkillsCatalogPage::build_page(const std::string& section, const List& cats, const CategoryMap& cat_map) {
    app_.pages().clear_content();
    ctk::CTkFrame& content = app_.owner().chrome().content();
    content.grid_columnconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(0, {{"weight", 1}});
    outer_ = ctk::CTkFrame::create(content, {{"fg_color", "transparent"}});
    outer_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    outer_->grid_columnconfigure(1, {{"weight", 1}});
    outer_->grid_rowconfigure(0, {{"weight", 1}});
    page_ready_ = true;
    nav_rows_.clear();
    nav_active_ = section;
    nav_order_.clear();
    content_cache_.clear();
    stale_sections_.clear();
    section_views_.clear();
    current_frame_.reset();
    current_section_.reset();
    selected_count_label_.reset();
    build_nav(section, cats);
    build_search();
    build_card_area();
    ops.update_nav_active(section);
    current_section_ = section;
    ops.render_skill_main_cached(section, cats, cat_map);
    try {
        tk::update_idletasks();
        tk::call({"grid", skill_main_->path()});
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the section is placed once more; a failure of that reaches the caller");
        tk::call({"grid", skill_main_->path()});
    }
}

// The page's sidebar: back to the workspace, then one row per category.
void SkillsCatalogPage::build_nav(const std::string& section, const List& cats) {
    auto side =
        ctk::CTkFrame::create(*outer_, {{"width", 250}, {"fg_color", std::string(SIDEBAR)}, {"corner_radius", 20}});
    side->grid({{"row", 0}, {"column", 0}, {"sticky", "nsw"}, {"padx", ctk::Pad{12, 0}}, {"pady", 12}});
    side->grid_propagate(false);
    side->pack_propagate(false);
    auto add_row = [this](const std::string& key, std::shared_ptr<ctk::CTkFrame> row) {
        nav_rows_[key] = std::move(row);
        nav_order_.push_back(key);
    };
    add_row("__back__", nav_row(*side, "‹", "返回工作区", std::nullopt, false, app_.extensions().slots.show_chat, 14));
    bool first = true;
    for (const Value& c : cats) {
        const Dict cat = c.if_dict() ? *c.if_dict() : Dict();
        const std::string id = pavo_base::to_str(cat.get("id"));
        std::string name = pavo_base::text_form(cat.get("name"));
        if (name.empty()) name = id;
        std::optional<long> count;
        if (id != "selected") {
            const Value skills = cat.get("skills");
            count = skills.if_list() ? static_cast<long>(skills.if_list()->size()) : 0;
        }
        add_row(id, nav_row(
                        *side, section_icon(name), name, count, id == section,
                        [this, id] { ops.show_skill_section(id); }, first ? 10 : 2));
        first = false;
    }
}

// The right column and its search box, whose Ctrl+A selects the whole query.
void SkillsCatalogPage::build_search() {
    right_ = ctk::CTkFrame::create(*outer_, {{"fg_color", "transparent"}});
    right_->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", ctk::Pad{22, 2}}, {"pady", ctk::Pad{22, 8}}});
    right_->grid_columnconfigure(0, {{"weight", 1}});
    right_->grid_rowconfigure(1, {{"weight", 1}});
    search_entry_ = ctk::CTkEntry::create(
        *right_, {{"placeholder_text", "搜索 Skill 名称、中英文描述、标签、仓库、能力或安装状态..."},
                  {"height", 44},
                  {"corner_radius", 11},
                  {"fg_color", std::string(CARD2)},
                  {"border_width", 2},
                  {"border_color", std::string(BORDER)},
                  {"text_color", std::string(TEXT2)},
                  {"font", palette::font(11)}});
    search_entry_->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 14}}});
    search_entry_->bind(
        "<KeyRelease>", [this](const tk::Event&) { ops.schedule_skill_search(); }, true);
    // Ctrl+A selects the whole query, so what is typed next replaces it (the
    // entry's own binding only moves to the line start).
    tk::bind_flow(search_entry_->entry_path(), "<Control-a>", [path = search_entry_->entry_path()](const tk::Event&) {
        tk::try_call({path, "selection", "range", "0", "end"});
        tk::try_call({path, "icursor", "end"});
        return tk::Flow::Break;
    });
    search_after_.reset();
    search_frame_.reset();
    search_active_ = false;
}

// The cards' area under the search box (shown once the section is drawn) and
// the pager's row below it.
void SkillsCatalogPage::build_card_area() {
    skill_main_ = fixed_skill_content_frame(*right_, {{"fg_color", "transparent"},
                                                      {"corner_radius", 0},
                                                      {"scrollbar_button_color", std::string(BORDER)},
                                                      {"scrollbar_button_hover_color", std::string(CARD3)}});
    skill_main_->grid({{"row", 1}, {"column", 0}, {"sticky", "nsew"}});
    tk::call({"grid", "columnconfigure", skill_main_->inner_path(), 0, "-weight", 1});
    tk::call({"grid", "remove", skill_main_->path()});
    try {
        if (skill_main_->scrollbar()) tk::call({"grid", "remove", skill_main_->scrollbar()->path()});
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    // A taller or shorter window changes how many cards a page holds. A tag
    // of the content area's own, beside the widget layer's bindings.
    const std::string room_tag = "PavoSkillRoom" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    auto tags = tk::call({"bindtags", skill_main_->parent_canvas_path()}).str_list();
    tags.insert(tags.begin(), room_tag);
    tk::call({"bindtags", skill_main_->parent_canvas_path(), tk::Arg(tags)});
    tk::bind(room_tag, "<Configure>", [this](const tk::Event&) { queue_refit(true); });
    draw_target_ = skill_main_;
    pager_specs_.clear();
    pager_ = {};
    pager_host_ = ctk::CTkFrame::create(*right_, {{"fg_color", "transparent"}, {"height", 36}});
    pager_host_->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{8, 2}}});
    pager_host_->grid_propagate(false);
}

std::shared_ptr<ctk::CTkFrame> SkillsCatalogPage::nav_row(ctk::Widget& parent, const std::string& icon,
                                                          const std::string& name, std::optional<long> count,
                                                          bool active, std::function<void()> command, int top_pad) {
    NavRow made = make_nav_row(parent, {std::string(CARD3), std::string(TEXT2), std::string(MUTED), 34}, icon, name,
                               count, active, command, top_pad);
    if (name == "已选择") selected_count_label_ = made.count;
    return made.row;
}

void SkillsCatalogPage::update_nav_active(const std::string& section) {
    // Only the rows whose look changes are recoloured: the one that was
    // highlighted and the one that becomes so (each recolour redraws a row).
    for (const auto& [key, row] : std::map(nav_rows_)) {
        if (key != section && key != nav_active_) continue;
        try {
            const bool active = key != "__back__" && key == section;
            row->configure({{"fg_color", active ? std::string(CARD3) : std::string("transparent")}});
            for (const std::string& child : row->winfo_children()) try {
                    if (auto w = ctk::Widget::find(child))
                        w->configure({{"text_color", std::string(active ? TEXT2 : MUTED)}});
                } catch (const ctk::OptionError&) {
                    // A child of another kind (an icon, a frame) has no such option: it keeps its look.
                } catch (const tk::Error&) {
                    // The widget went meanwhile (closed or redrawn): nothing is left to change.
                }
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
    nav_active_ = section;
    try {
        set_label_text(selected_count_label_, std::to_string(selected_ids().size()));
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

// ---- selection and addresses ----

void SkillsCatalogPage::toggle_skill(const std::string& sid, std::shared_ptr<ctk::CTkButton> button,
                                     std::shared_ptr<ctk::CTkFrame> card) {
    bool selected = false;
    std::size_t count = 0;
    {
        pavo_state::StateRef state = app_.conversation().app_state();
        selected = state.toggle_text(&pavo_state::AccountState::selected_skills, sid);
        count = state.shown_texts(&pavo_state::AccountState::selected_skills).size();
    }
    try {
        app_.conversation().save_state();
    } catch (const std::exception& caught) {
        // The changed list stays in memory and goes out with the next save.
        pavo_base::drop_error(caught, "the selection goes out with the next save");
    }
    set_label_text(selected_count_label_, std::to_string(count));
    if (button) style_select_button(button, selected);
    // The "已选择" section drawn before no longer lists the selection: it is
    // drawn anew at its next showing (the one on screen keeps its cards).
    if (skill_section_ != "selected") try {
            if (auto it = content_cache_.find("selected"); it != content_cache_.end()) {
                if (it->second && it->second->exists()) it->second->destroy();
                content_cache_.erase(it);
            }
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    if (skill_section_ == "selected" && !selected && card) try {
            if (card->exists()) card->destroy();
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
}

void SkillsCatalogPage::open_skill_url(const std::string& url) {
    const std::string text(pavo_base::strip(url));
    auto toast = [this](const std::string& t) {
        try {
            app_.owner().toast(t);
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a notice that cannot be shown is left out");
        }
    };
    if (text.empty()) return toast("这个 Skill 没有绑定下载地址");
    // Only web addresses reach the browser: the catalog file can be edited by hand.
    const std::string lowered = pavo_base::lower(text);
    if (lowered.rfind("http://", 0) != 0 && lowered.rfind("https://", 0) != 0) return toast(text);
    try {
        platform::open_link(text);
    } catch (const std::exception& caught) {
        // The address itself is the notice: the user can open it by hand.
        pavo_base::drop_error(caught, "the address is shown instead");
        toast(text);
    }
}

} // namespace pavo_app::skills_page::store
