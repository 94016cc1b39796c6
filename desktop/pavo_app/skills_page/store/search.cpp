// The skills page's search: 100 ms after the last key release, every skill of
// every category whose searched text holds all the typed words, as one paged
// result list in place of the category; an empty box shows the category again.
#include <set>

#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

using pavo_base::Dict, pavo_base::List, pavo_base::Value;
namespace skill_store = pavo_runtime::skills;

namespace pavo_app::skills_page::store {
namespace {

// A list becomes its items' texts with a space between them, so ["pdf", "ocr"] gives "pdf ocr";
// another value gives its plain text form.
std::string joined(const Value& v) {
    if (const List* l = v.if_list()) {
        std::string out;
        for (const Value& item : *l) {
            if (!out.empty()) out += ' ';
            out += pavo_base::text_form(item);
        }
        return out;
    }
    return pavo_base::text_form(v);
}

} // namespace

// The text is lowered as a whole because the query is lowered too, which makes matching blind to
// case. The spaces between the parts matter: a typed word holds no white space, so it cannot match
// across the end of one field and the start of the next.
std::string searched_text(const Dict& s, const std::string& category_name, bool local, bool selected) {
    std::vector<std::string> parts{skill_store::skill_key(s), skill_store::skill_name(s)};
    for (const char* k :
         {"description", "desc", "summary", "repo_url", "url", "codex_skill", "english_name", "chinese_name"})
        parts.push_back(pavo_base::text_form(s.get(k)));
    parts.push_back(joined(s.get("capabilities")));
    parts.push_back(category_name);
    parts.push_back(joined(s.get("tags")));
    // The install state is searchable as a word: typing "已安装" keeps just the skills that count as
    // local.
    parts.push_back(local ? "已安装" : "未安装");
    parts.push_back(selected ? "已选择" : "");
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return pavo_base::lower(out);
}

// Each call cancels the waiting timer and starts a new one, so keys released 60 ms apart lead to
// one search, 100 ms after the last.
void SkillsCatalogPage::schedule_skill_search() {
    if (search_after_) try {
            tk::after_cancel(*search_after_);
        } catch (const tk::Error&) {
            // The search timer went off already: nothing to cancel.
        }
    try {
        // The timer can outlast the page. The destructor drops alive_, so lock() fails then and
        // the callback never touches the dead object.
        std::weak_ptr<bool> alive = alive_;
        search_after_ = tk::after(100, [this, alive] {
            if (alive.lock()) ops.apply_skill_search();
        });
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "without its timer the search runs at once");
        ops.apply_skill_search();
    }
}

void SkillsCatalogPage::leave_search(const List& cats) {
    search_active_ = false;
    // Emptied first and set again only after the draw: if an exception gets out of the draw, the
    // next showing finds no matching section and draws it again.
    current_section_.reset();
    const std::string section = skill_section_;
    CategoryMap cat_map;
    for (const Value& c : cats)
        if (const Dict* d = c.if_dict()) cat_map[pavo_base::to_str(d->get("id"))] = *d;
    ops.render_skill_main_cached(section, cats, cat_map);
    current_section_ = section;
    ops.update_nav_active(section);
    try {
        skill_main_->yview_moveto(0);
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

void SkillsCatalogPage::apply_skill_search() {
    if (!search_entry_ || !skill_main_) return;
    std::string query;
    try {
        query = pavo_base::lower(pavo_base::strip(search_entry_->get()));
    } catch (const tk::Error&) {
        // The search field went meanwhile: the query stays empty.
    }
    const List cats = ops.catalog_categories();
    // Both frames leave the grid; the result frame comes back below when
    // this is a search.
    for (auto* f : {&current_frame_, &search_frame_}) try {
            if (*f && (*f)->exists()) (*f)->grid_forget();
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    // A box holding nothing but blanks counts as empty too, since the query was stripped.
    if (query.empty()) return leave_search(cats);
    // The tokens are views into query, so query must stay unchanged while they are in use.
    const std::vector<std::string_view> tokens = pavo_base::split_whitespace(query);
    const std::vector<std::string> selected = selected_ids();
    // Holds the normalised keys of the hits so far, so a skill listed in several categories shows
    // once.
    std::set<std::string> seen;
    List results;
    for (const Value& c : cats) {
        const Dict* cat = c.if_dict();
        if (!cat || pavo_base::to_str(cat->get("id")) == "selected") continue;
        const Value skills = cat->get("skills");
        if (!skills.if_list()) continue;
        const Value cat_name = cat->get("name");
        for (const Value& entry : *skills.if_list()) {
            const Dict* s = entry.if_dict();
            if (!s) continue;
            const std::string key = skill_store::skill_key(*s), normalised = skill_store::norm(Value(key));
            if (normalised.empty() || seen.count(normalised)) continue;
            const bool is_selected = std::find(selected.begin(), selected.end(), key) != selected.end();
            const std::string text = searched_text(*s, pavo_base::text_form(cat_name),
                                                   skill_store::is_local_skill(store_settings(), *s), is_selected);
            // Every word must occur somewhere in the text, in any order and also inside a longer
            // word: "pd tool" finds "pdf tools".
            if (!std::all_of(tokens.begin(), tokens.end(),
                             [&](std::string_view t) { return text.find(t) != std::string::npos; }))
                continue;
            // The category name is added to a copy, so the catalog's own entry stays as it is.
            Dict copy;
            for (const auto& [k, v] : *s) copy.set(k, v);
            if (!copy.contains("category_name")) copy.set("category_name", cat_name);
            results.push_back(copy);
            // Noted only after a match: a skill that fails under one category is tried again under
            // the next, whose name is part of the searched text and may supply the missing word.
            seen.insert(normalised);
        }
    }
    if (!search_frame_ || !search_frame_->exists()) {
        search_frame_ = ctk::CTkFrame::create(*skill_main_, {{"fg_color", "transparent"}});
        search_frame_->grid_columnconfigure(0, {{"weight", 1}});
    } else {
        keep_only_section_widgets(*search_frame_);
    }
    search_frame_->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
    // Makes render_skill_main_cached take the result frame off the grid when a category is shown
    // next.
    current_frame_ = search_frame_;
    search_active_ = true;
    current_section_ = SEARCH_SECTION;
    // Only a changed query goes back to the first page. A key release that leaves the text alone,
    // such as an arrow key, keeps the page the user is on.
    if (query != last_search_query_) {
        set_page(SEARCH_SECTION, 0);
        last_search_query_ = query;
    }
    const Dict result_category{
        {"id", SEARCH_SECTION},
        {"name", "搜索结果"},
        {"description", "跨分类搜索：" + query + "。只过滤本地索引，不会在 UI 线程访问 GitHub。"},
        {"skills", results}};
    // The target is shared with the drawing of categories, so it is set back on both ways out;
    // otherwise later drawing would still aim at the result frame.
    draw_target_ = search_frame_;
    try {
        ops.render_category_skills(result_category);
    } catch (...) {
        draw_target_ = skill_main_;
        throw;
    }
    draw_target_ = skill_main_;
    ops.update_nav_active(SEARCH_SECTION);
}

} // namespace pavo_app::skills_page::store
