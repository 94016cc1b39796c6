// The search page and the built-in skills page of the main window.
#include <algorithm>

#include "pavo_app/app.h"
#include "pavo_app/internal.h"
#include "pavo_app/palette.h"
#include "pavo_app/skill_catalog.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/app_state_lock.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app {
using namespace detail;
namespace {

// A short piece of `text` around the first match of `needle` (case-folded).
std::string snippet_around(const std::string& text, const std::string& folded_needle) {
    // The text is cut by code points, not bytes, so a cut never lands inside a multi-byte UTF-8
    // character such as a Chinese one.
    std::u32string cps = pavo_base::to_code_points(text);
    std::string folded = pavo_base::casefold(text);
    // This is a byte offset into the folded text. The code points before it are counted next,
    // because the cut works on the code point string.
    size_t at = folded.find(folded_needle);
    // Case folding can change lengths; fall back to the start on a mismatch.
    size_t cp_at = at == std::string::npos ? 0 : pavo_base::cp_length(std::string_view(folded).substr(0, at));
    // Up to 20 code points of context stay in front of the match. A match at code point 50 starts
    // the piece at 30, so it covers 30 to 109; a match at 20 or earlier starts it at 0, and the
    // test keeps the unsigned subtraction from wrapping.
    size_t start = cp_at > 20 ? cp_at - 20 : 0;
    // The position comes from the folded text, which can be longer than the original, and substr
    // throws when it starts past the end. The clamp turns that case into an empty piece.
    std::u32string piece = cps.substr(std::min(start, cps.size()), 80);
    std::string out = pavo_base::from_code_points(piece);
    // Line breaks and tabs become spaces so that they do not break up the snippet in its result
    // row. Changing single bytes is fine here, since these three values never occur inside a
    // multi-byte UTF-8 sequence.
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (start > 0) out = "…" + out;
    // The closing ellipsis appears only when text is left after the piece: from start 0, a text of
    // 80 code points gets none and one of 81 does.
    if (start + 80 < cps.size()) out += "…";
    return out;
}

} // namespace

// Returns at most one hit for each session, in the order the sessions are stored, without ranking.
// The title is tried first; the messages are read only when it does not match.
std::vector<App::SearchHit> App::search(const std::string& query) const {
    std::vector<SearchHit> hits;
    std::vector<std::string> words;
    for (std::string_view w : pavo_base::split_whitespace(query)) words.push_back(pavo_base::casefold(w));
    // A blank query has to stop here: all_of over no words is true, so every session would match.
    if (words.empty()) return hits;
    // Every word must occur, in whatever order and also inside longer words: the query "Foo bar"
    // matches "barfoo". All the words must be in the one text tested, so one word in the title and
    // another in a message make no hit.
    auto matches = [&](const std::string& folded) {
        return std::all_of(words.begin(), words.end(),
                           [&](const std::string& w) { return folded.find(w) != std::string::npos; });
    };
    // Held until the method returns, because the whole walk reads the shared application state.
    pavo_runtime::AppStateLock lock;
    Value sessions = app_state_.get("sessions");
    if (!sessions.is_list()) return hits;
    for (const Value& s : sessions.as_list()) {
        if (!s.is_dict()) continue;
        std::string id = text_of(s.get("id")), title = text_of(s.get("title"));
        if (matches(pavo_base::casefold(title))) {
            // A title hit has no message to quote, so the title also serves as the snippet.
            hits.push_back({id, title, title});
            continue;
        }
        Value messages = s.get("messages");
        if (!messages.is_list()) continue;
        for (const Value& m : messages.as_list()) {
            std::string content = text_of(m.get("content"));
            if (content.empty() || !matches(pavo_base::casefold(content))) continue;
            // Only the first matching message counts, and its snippet is placed around the first
            // word of the query. The other words may lie outside the piece shown.
            hits.push_back({id, title, snippet_around(content, words.front())});
            break;
        }
    }
    return hits;
}

// Builds the page with an empty results area. Nothing is searched until a key is released in the
// entry; from then on show_search_results refills results_frame_ for each key.
void App::show_search() {
    page_ = "search";
    set_nav("search");
    clear_content();
    content_->grid_columnconfigure(0, {{"weight", 1}});
    content_->grid_rowconfigure(0, {{"weight", 0}});
    content_->grid_rowconfigure(1, {{"weight", 0}});
    // Only the results row has weight, so it takes all the spare height while the heading and the
    // entry keep their own. Tk keeps these weights on the container rather than on its children,
    // so the page sets the ones it needs itself.
    content_->grid_rowconfigure(2, {{"weight", 1}});
    ctk::CTkLabel::create(*content_,
                          {{"text", "搜索"}, {"font", F(22, "bold")}, {"text_color", S(TEXT)}, {"anchor", "w"}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{6, 12}}});
    auto entry = ctk::CTkEntry::create(*content_, {{"placeholder_text", "搜索任务和消息"},
                                                   {"height", 40},
                                                   {"corner_radius", 12},
                                                   {"fg_color", S(CARD)},
                                                   {"border_color", S(BORDER)},
                                                   {"text_color", S(TEXT)},
                                                   {"font", F(14)}});
    entry->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}});
    // The skills page keeps its scroll area in this same member, so the results_frame_ in use
    // belongs to whichever of the two pages was built last.
    results_frame_ = ctk::CTkScrollableFrame::create(*content_, {{"fg_color", "transparent"},
                                                                 {"corner_radius", 0},
                                                                 {"scrollbar_button_color", S(BORDER)},
                                                                 {"scrollbar_button_hover_color", S(CARD3)}});
    results_frame_->grid({{"row", 2}, {"column", 0}, {"sticky", "nsew"}, {"pady", ctk::Pad{12, 0}}});
    std::weak_ptr<ctk::CTkEntry> weak = entry;
    // Bound to the release of a key, since by then Tk has put the character into the entry and
    // get() returns the new text; a binding on the press would run before that. The entry is held
    // weakly so that its own handler does not keep it alive.
    tk::bind(entry->entry_path(), "<KeyRelease>", [this, weak](const tk::Event&) {
        if (auto e = weak.lock()) show_search_results(e->get());
    });
    entry->focus_set();
}

// Runs the search again and rebuilds the rows from nothing. last_hits_ is replaced even when the
// results area is gone, so it matches the latest query whether or not anything is drawn.
void App::show_search_results(const std::string& query) {
    last_hits_ = search(query);
    if (!results_frame_ || !results_frame_->exists()) return;
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
    // Tested before the empty result below: a blank query also finds nothing, but it should leave
    // the area empty and not report that there were no matches.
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
        // The handlers get their own copy of the id. last_hits_ is replaced at the next search, so
        // a reference into it would dangle.
        std::string id = hit.session_id;
        // Tk delivers a click to the widget under the pointer, not to its parent, so the row and
        // both labels need the binding for the whole card to react.
        for (auto w : std::vector<std::shared_ptr<ctk::Widget>>{row, title, snippet})
            w->bind("<Button-1>", [this, id](const tk::Event&) { select_session(id); });
    }
}

// ---- skills ----

List App::load_skill_catalog() {
    // The program folder first, then the user's skills folder (never a
    // developer's fixed folder).
    return pavo_app::load_skill_catalog({options_.app_dir, options_.paths.skills});
}

// Builds the frame of the page: heading, tabs and an empty scroll area. show_skill_section then
// fills that area, starting with the section chosen last, which skill_section_ keeps while other
// pages are shown.
void App::show_skills() {
    page_ = "skills";
    set_nav("skills");
    clear_content();
    content_->grid_columnconfigure(0, {{"weight", 1}});
    content_->grid_rowconfigure(0, {{"weight", 0}});
    content_->grid_rowconfigure(1, {{"weight", 0}});
    content_->grid_rowconfigure(2, {{"weight", 1}});
    ctk::CTkLabel::create(*content_,
                          {{"text", "技能"}, {"font", F(22, "bold")}, {"text_color", S(TEXT)}, {"anchor", "w"}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{6, 8}}});
    auto tabs = ctk::CTkFrame::create(*content_, {{"fg_color", "transparent"}});
    tabs->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{0, 12}}});
    // The buttons of an earlier build are dropped first; otherwise show_skill_section would go
    // through them along with the new ones.
    section_tabs_.clear();
    for (auto [key, label] :
         std::vector<std::pair<std::string, std::string>>{{"skills", "技能"}, {"files", "文件"}, {"model", "模型"}}) {
        auto b = ctk::CTkButton::create(*tabs, {{"text", label},
                                                {"width", 72},
                                                {"height", 30},
                                                {"corner_radius", 15},
                                                {"fg_color", S(CARD2)},
                                                {"hover_color", S(CARD3)},
                                                {"text_color", S(TEXT2)},
                                                {"font", F(13)},
                                                {"command", ctk::Command([this, key] { show_skill_section(key); })}});
        b->pack({{"side", "left"}, {"padx", ctk::Pad{0, 8}}});
        section_tabs_.emplace_back(key, b);
    }
    // Must exist before show_skill_section runs: the render methods return without drawing when
    // there is no results area.
    results_frame_ = ctk::CTkScrollableFrame::create(*content_, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    results_frame_->grid({{"row", 2}, {"column", 0}, {"sticky", "nsew"}});
    show_skill_section(skill_section_);
}

// Remembers the section, recolours the tabs and hands over to one render method, which clears the
// area and fills it again. A key other than "files" or "model" ends up at the skills list.
void App::show_skill_section(const std::string& section) {
    skill_section_ = section;
    // The tabs are recoloured in place, not rebuilt. A button that no longer exists is skipped,
    // since the list can outlast its widgets.
    for (auto& [key, button] : section_tabs_)
        if (button->exists()) button->configure({{"fg_color", key == section ? S(CARD4) : S(CARD2)}});
    if (section == "files") render_files();
    else if (section == "model") render_model();
    else render_skills();
}

namespace {

// Packs itself below the cards already in the parent, with the key at the left and the value at
// the right, so the order of the calls is the order on screen.
std::shared_ptr<ctk::CTkFrame> info_card(ctk::Widget& parent, const std::string& key, const std::string& value) {
    auto card = ctk::CTkFrame::create(
        parent, {{"fg_color", S(CARD)}, {"corner_radius", 10}, {"border_width", 1}, {"border_color", S(BORDER_SOFT)}});
    card->pack({{"fill", "x"}, {"pady", 5}});
    ctk::CTkLabel::create(*card, {{"text", key}, {"font", F(11, "bold")}, {"text_color", S(TEXT2)}})
        ->pack({{"side", "left"}, {"padx", 16}, {"pady", 14}});
    ctk::CTkLabel::create(*card, {{"text", value}, {"font", F(10)}, {"text_color", S(MUTED)}})
        ->pack({{"side", "right"}, {"padx", 16}});
    return card;
}

} // namespace

// Copies what it needs from the state under the lock, then builds the widgets from the copies.
// render_model and render_skills follow the same pattern, which keeps the lock from being held
// while Tk works.
void App::render_files() {
    if (!results_frame_ || !results_frame_->exists()) return;
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
    std::string workspace;
    std::vector<std::string> files;
    {
        pavo_runtime::AppStateLock lock;
        workspace = text_of(app_state_.get("workspace_path"));
        Value v = app_state_.get("files");
        // A missing or malformed file list leaves `files` empty: the workspace card is still
        // drawn, with no file cards after it.
        if (v.is_list())
            for (const Value& f : v.as_list()) files.push_back(text_of(f));
    }
    auto card = ctk::CTkFrame::create(
        *results_frame_,
        {{"fg_color", S(CARD)}, {"corner_radius", 12}, {"border_width", 1}, {"border_color", S(BORDER)}});
    card->pack({{"fill", "x"}, {"pady", ctk::Pad{0, 18}}});
    card->grid_columnconfigure(0, {{"weight", 1}});
    ctk::CTkLabel::create(*card, {{"text", "当前工作区"}, {"font", F(11, "bold")}, {"text_color", S(TEXT2)}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", 18}, {"pady", ctk::Pad{14, 0}}});
    ctk::CTkLabel::create(*card, {{"text", workspace}, {"font", F(9)}, {"text_color", S(MUTED)}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"padx", 18}, {"pady", ctk::Pad{4, 14}}});
    // Spans both text rows in the second column. The first column has the weight, so the button
    // stays at the right edge of the card.
    ctk::CTkButton::create(*card, {{"text", "＋ 添加文件"},
                                   {"width", 110},
                                   {"height", 30},
                                   {"corner_radius", 9},
                                   {"fg_color", S(CARD2)},
                                   {"hover_color", S(CARD3)},
                                   {"command", ctk::Command([this] { add_file(); })}})
        ->grid({{"row", 0}, {"column", 1}, {"rowspan", 2}, {"padx", 18}});
    // Only the last part of the path is shown, so "docs/a.txt" appears as "a.txt", and two files
    // of the same name in different folders look alike.
    for (const std::string& f : files)
        info_card(*results_frame_, std::filesystem::path(f).filename().string(), "待接入实时读取 / 索引");
}

void App::render_model() {
    if (!results_frame_ || !results_frame_->exists()) return;
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
    std::string model, agent;
    {
        pavo_runtime::AppStateLock lock;
        // A state without a choice shows the defaults a new state would have.
        model = text_of(app_state_.get("active_model", "DeepSeek"));
        agent = text_of(app_state_.get("active_agent", "Codex"));
    }
    info_card(*results_frame_, "当前模型", model);
    info_card(*results_frame_, "当前 Agent", agent);
    info_card(*results_frame_, "Provider 隔离", "后续接旧逻辑");
}

// Draws the whole list anew from skills_ and the stored selection. toggle_skill relies on this to
// show a change, as no card is updated in place.
void App::render_skills() {
    if (!results_frame_ || !results_frame_->exists()) return;
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
    // Holds the ids only. They are compared with each skill's id below, so a selected id without a
    // catalog entry simply gets no card.
    std::vector<std::string> selected;
    {
        pavo_runtime::AppStateLock lock;
        Value v = app_state_.get("selected_skills");
        if (v.is_list())
            for (const Value& s : v.as_list()) selected.push_back(text_of(s));
    }
    // The catalog page of the skill store brings the search; this field only takes the text.
    skill_search_ = ctk::CTkEntry::create(*results_frame_, {{"placeholder_text", "搜索技能..."},
                                                            {"height", 42},
                                                            {"corner_radius", 10},
                                                            {"fg_color", S(CARD2)},
                                                            {"border_color", S(BORDER)},
                                                            {"text_color", S(TEXT)}});
    skill_search_->pack({{"fill", "x"}, {"pady", ctk::Pad{0, 18}}});
    ctk::CTkLabel::create(
        *results_frame_,
        {{"text", "Plugin 技能  " + std::to_string(skills_.size())}, {"font", F(10, "bold")}, {"text_color", S(TEXT2)}})
        ->pack({{"anchor", "w"}, {"pady", ctk::Pad{0, 8}}});
    for (const Value& skill : skills_) {
        std::string id = text_of(skill.get("id"));
        // Decides the look of the whole card: the fill, the border, and the button's text and
        // colours.
        bool on = std::find(selected.begin(), selected.end(), id) != selected.end();
        auto card = ctk::CTkFrame::create(*results_frame_, {{"fg_color", on ? S(CARD3) : S(CARD)},
                                                            {"corner_radius", 14},
                                                            {"border_width", 1},
                                                            {"border_color", on ? S(ACCENT) : S(BORDER_SOFT)}});
        card->pack({{"fill", "x"}, {"pady", 5}});
        auto name = ctk::CTkLabel::create(
            *card,
            {{"text", text_of(skill.get("name"))}, {"font", F(14, "bold")}, {"text_color", S(TEXT)}, {"anchor", "w"}});
        ctk::CTkButton::create(*card, {{"text", on ? "已选" : "选择"},
                                       {"width", 64},
                                       {"height", 28},
                                       {"corner_radius", 14},
                                       {"fg_color", on ? S(ACCENT) : S(CARD2)},
                                       {"hover_color", S(ACCENT_HOVER)},
                                       {"text_color", on ? S(PANEL) : S(TEXT2)},
                                       {"font", F(12)},
                                       {"command", ctk::Command([this, id] { toggle_skill(id); })}})
            ->pack({{"side", "right"}, {"padx", 14}});
        // Packed after the button although it was created before it. The packer hands out space in
        // packing order, so the button takes its strip at the right first and the two labels stack
        // in what remains; packed the other way round, the button would end up below them.
        name->pack({{"fill", "x"}, {"padx", 14}, {"pady", ctk::Pad{10, 0}}});
        // The description is cut to 88 code points, without an ellipsis, so the plugin name after
        // it keeps a place on the line.
        auto desc =
            ctk::CTkLabel::create(*card, {{"text", std::string(pavo_base::cp_slice(text_of(skill.get("desc")), 0, 88)) +
                                                       "  ·  " + text_of(skill.get("plugin"))},
                                          {"font", F(13)},
                                          {"text_color", S(MUTED)},
                                          {"anchor", "w"}});
        desc->pack({{"fill", "x"}, {"padx", 14}, {"pady", ctk::Pad{2, 10}}});
    }
}

void App::toggle_skill(const std::string& id) {
    {
        pavo_runtime::AppStateLock lock;
        Value* v = app_state_.find("selected_skills");
        // Handles a state that has no selection yet or holds something other than a list. The
        // pointer is looked up again after the set, because the earlier one may be null or refer
        // to the replaced value.
        if (!v || !v->is_list()) {
            app_state_.set("selected_skills", List());
            v = app_state_.find("selected_skills");
        }
        List list = v->as_list();
        bool removed = false;
        // Looks for the first entry with this id and stops there. Erasing shifts the later entries
        // down by one, so going on with the same index would skip one.
        for (size_t i = 0; i < list.size(); ++i)
            if (text_of(list[i]) == id) {
                list.erase(i);
                removed = true;
                break;
            }
        if (!removed) list.push_back(id);
    }
    // Runs once the block above has released the lock; render_skills takes the lock itself to read
    // the selection.
    save_state();
    render_skills();
}

} // namespace pavo_app
