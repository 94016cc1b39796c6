/*
 * Lays out a fixed side bar and a scrollable column, then draws one section at a time into that
 * column. Control meets in show_section, which records the section, repaints the highlights of the
 * list and picks the renderer. The renderers empty the column and build it afresh from the state
 * document, skills_ or fixed texts, so cards are not updated in place. State is copied into plain
 * strings under AppStateLock before the cards are made. toggle_skill edits that state, saves it
 * and draws again. Nothing can be drawn before build, and after forget show_section only records
 * its choice.
 */
#include "pavo_app/skills_page.h"

#include <algorithm>
#include <filesystem>

#include "pavo_app/internal.h"
#include "pavo_app/palette.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/app_state_lock.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app {
using namespace detail;

SkillsPage::SkillsPage(WindowServices services, Actions actions)
    : services_(std::move(services)), actions_(std::move(actions)) {}

const std::vector<std::tuple<std::string, std::string, std::string>>& SkillsPage::sections() {
    // The order is shared with section_buttons_: entry i belongs to button i + 1, because the back
    // button comes first. The highlight loop in show_section relies on it, so add or move sections
    // here and let build make the buttons.
    static const std::vector<std::tuple<std::string, std::string, std::string>> table{
        {"skills", "技能", "✣"},    {"prompts", "Prompt 模板", "⌘"}, {"files", "文件资料库", "▱"},
        {"mcp", "MCP 服务器", "⌁"}, {"plugins", "插件管理", "✜"},    {"model", "模型设置", "▤"},
        {"usage", "使用统计", "▥"}, {"guide", "引导", "↗"}};
    return table;
}

const std::vector<std::string>& SkillsPage::prompts() {
    static const std::vector<std::string> list{"把用户需求转成专业开发 Prompt", "根据报错生成最小修复方案",
                                               "把产品想法整理成功能规格说明"};
    return list;
}

// Lets go of the widgets without destroying them. section_ and heading_ survive, and shown() turns
// false because results_frame_ is null.
void SkillsPage::forget() {
    results_frame_.reset();
    skill_search_.reset();
    section_buttons_.clear();
}

void SkillsPage::refresh_files() {
    // Needs no check that the page is on show, since render_files returns by itself when the
    // column is gone.
    if (section_ == "files") render_files();
}

void SkillsPage::build(ctk::CTkFrame& content) {
    content.grid_columnconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(0, {{"weight", 1}});
    // Weight 0 gives rows 1 and 2 no share of the spare height, so row 0 with the page gets all of
    // it.
    for (int row : {1, 2}) content.grid_rowconfigure(row, {{"weight", 0}});
    auto outer = ctk::CTkFrame::create(content, {{"fg_color", "transparent"}});
    outer->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    // Column 1, the section's content, takes the spare width; the side bar in column 0 keeps its
    // own.
    outer->grid_columnconfigure(1, {{"weight", 1}});
    outer->grid_rowconfigure(0, {{"weight", 1}});
    auto side = ctk::CTkFrame::create(*outer, {{"width", 230}, {"fg_color", S(SIDEBAR)}, {"corner_radius", 18}});
    side->grid({{"row", 0}, {"column", 0}, {"sticky", "nsw"}, {"padx", ctk::Pad{10, 0}}, {"pady", 10}});
    // A Tk container shrinks or grows to fit its children unless propagation is off. Without this
    // the packed buttons would set the width instead of the 230 asked for.
    tk::call({"pack", "propagate", side->path(), 0});
    tk::call({"grid", "propagate", side->path(), 0});
    // A second build must start from an empty list, or the old buttons would shift the indexes
    // that show_section counts on.
    section_buttons_.clear();
    auto back = ctk::CTkButton::create(*side, {{"text", "‹  返回工作区"},
                                               {"anchor", "w"},
                                               {"height", 34},
                                               {"corner_radius", 8},
                                               {"fg_color", "transparent"},
                                               {"hover_color", S(CARD3)},
                                               {"text_color", S(MUTED)},
                                               {"command", ctk::Command([this] {
                                                    // The action may be left empty; calling an empty
                                                    // std::function would throw.
                                                    if (actions_.show_chat) actions_.show_chat();
                                                })}});
    back->pack({{"fill", "x"}, {"padx", 10}, {"pady", ctk::Pad{12, 18}}});
    // Has to be the first one pushed: index 0 is reserved for the back button, which does not take
    // a highlight.
    section_buttons_.push_back(back);
    for (const auto& [id, label, icon] : sections()) {
        // The command holds its own copy of the id, so it does not depend on the loop's binding.
        auto b = ctk::CTkButton::create(*side, {{"text", icon + "  " + label},
                                                {"anchor", "w"},
                                                {"height", 34},
                                                {"corner_radius", 8},
                                                {"fg_color", "transparent"},
                                                {"hover_color", S(CARD3)},
                                                {"text_color", S(MUTED)},
                                                {"command", ctk::Command([this, id = id] { show_section(id); })}});
        b->pack({{"fill", "x"}, {"padx", 10}, {"pady", 2}});
        section_buttons_.push_back(b);
    }
    // Created before the show_section call below, which would otherwise find no column and return
    // without drawing.
    results_frame_ = ctk::CTkScrollableFrame::create(*outer, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    results_frame_->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", 40}, {"pady", 34}});
    // The page always opens on the skills.
    show_section("skills");
}

// Empties the column but keeps the scrollable frame itself for the next section. The search entry
// is one of the children about to go, so its pointer is dropped first, and search_entry() is null
// on sections other than the skills.
void SkillsPage::clear_column() {
    skill_search_.reset();
    if (!results_frame_ || !results_frame_->exists()) return;
    // Goes through try_call, so a child that cannot be destroyed does not stop the others.
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
}

void SkillsPage::show_section(const std::string& section) {
    // Recorded before the check for the column, so the section and heading are right even when
    // nothing can be drawn.
    section_ = section;
    // Stays in force when the id is not in the table; such an id also ends in placeholder rows.
    heading_ = "技能";
    for (const auto& [id, label, icon] : sections())
        if (id == section) heading_ = label;
    // The second condition covers a list that is empty after forget: 0 + 1 < 0 is false, and the
    // loop does not run. For "files", i is 2 and button 3 lights up.
    for (std::size_t i = 0; i < sections().size() && i + 1 < section_buttons_.size(); ++i) {
        const bool current = std::get<0>(sections()[i]) == section;
        // The + 1 skips the back button.
        auto& b = section_buttons_[i + 1];
        if (b->exists())
            b->configure({{"fg_color", current ? S(CARD3) : std::string("transparent")},
                          {"text_color", current ? S(TEXT2) : S(MUTED)}});
    }
    // The one guard for render_prompts and placeholder, which use the column unchecked.
    if (!results_frame_ || !results_frame_->exists()) return;
    // "mcp", "plugins", "usage" and "guide" have no renderer and fall through to the placeholder
    // rows, as unknown ids do.
    if (section == "files") render_files();
    else if (section == "model") render_model();
    else if (section == "prompts") render_prompts();
    else if (section == "skills") render_skills();
    else placeholder(heading_);
    // The frame outlives the section, and so would its scroll position: without this a long list
    // left halfway down would open the next section halfway down. It runs last, once the new
    // content is in place.
    tk::try_call({results_frame_->parent_canvas_path(), "yview", "moveto", 0});
}

namespace {

// The top of a section's column: the heading and the line below it. Callers empty the column
// first, since pack adds in call order and the heading must come first.
void section_heading(ctk::Widget& column, const std::string& heading) {
    ctk::CTkLabel::create(column, {{"text", heading}, {"font", F(24, "bold")}, {"text_color", S(TEXT)}})
        ->pack({{"anchor", "w"}});
    ctk::CTkLabel::create(
        column,
        {{"text", "把旧版的能力逐步接入到这里，保持当前界面的设计风格。"}, {"font", F(11)}, {"text_color", S(MUTED)}})
        ->pack({{"anchor", "w"}, {"pady", ctk::Pad{12, 20}}});
}

// An empty bordered row, already packed; the caller fills its left and right sides.
std::shared_ptr<ctk::CTkFrame> row_frame(ctk::Widget& column) {
    auto row = ctk::CTkFrame::create(
        column, {{"fg_color", S(CARD)}, {"corner_radius", 10}, {"border_width", 1}, {"border_color", S(BORDER_SOFT)}});
    row->pack({{"fill", "x"}, {"pady", 5}});
    return row;
}

// One line with the key on the left and its value on the right. The texts are fixed at creation,
// so a changed value shows after the section is drawn again.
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

void SkillsPage::render_files() {
    // Checked here as well as in show_section, because refresh_files calls this method directly.
    if (!results_frame_ || !results_frame_->exists()) return;
    clear_column();
    section_heading(*results_frame_, heading_);
    std::string workspace;
    std::vector<std::string> files;
    {
        // Held only while the path and file names are copied into local strings; the widgets below
        // are built after its release.
        pavo_runtime::AppStateLock lock;
        const Dict state = services_.state();
        workspace = text_of(state.get("workspace_path"));
        Value v = state.get("files");
        // A state where "files" is missing or not a list shows the workspace card alone.
        if (v.is_list())
            for (const Value& f : v.as_list()) files.push_back(text_of(f));
    }
    auto card = ctk::CTkFrame::create(
        *results_frame_,
        {{"fg_color", S(CARD)}, {"corner_radius", 12}, {"border_width", 1}, {"border_color", S(BORDER)}});
    card->pack({{"fill", "x"}, {"pady", ctk::Pad{0, 18}}});
    // The text column stretches, which pushes the add button in column 1 to the right edge.
    card->grid_columnconfigure(0, {{"weight", 1}});
    ctk::CTkLabel::create(*card, {{"text", "当前工作区"}, {"font", F(11, "bold")}, {"text_color", S(TEXT2)}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"padx", 18}, {"pady", ctk::Pad{14, 0}}});
    ctk::CTkLabel::create(*card, {{"text", workspace}, {"font", F(9)}, {"text_color", S(MUTED)}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"padx", 18}, {"pady", ctk::Pad{4, 14}}});
    ctk::CTkButton::create(*card, {{"text", "＋ 添加文件"},
                                   {"width", 110},
                                   {"height", 30},
                                   {"corner_radius", 9},
                                   {"fg_color", S(CARD2)},
                                   {"hover_color", S(CARD3)},
                                   {"command", ctk::Command([this] {
                                        // Does not redraw the list itself; whoever adds the files
                                        // calls refresh_files for that.
                                        if (actions_.add_file) actions_.add_file();
                                    })}})
        ->grid({{"row", 0}, {"column", 1}, {"rowspan", 2}, {"padx", 18}});
    // The card shows the last part of the path only: "docs/plan.md" appears as "plan.md", so two
    // files of the same name in different folders look alike.
    for (const std::string& f : files)
        info_card(*results_frame_, std::filesystem::path(f).filename().string(), "待接入实时读取 / 索引");
}

void SkillsPage::render_model() {
    if (!results_frame_ || !results_frame_->exists()) return;
    clear_column();
    section_heading(*results_frame_, heading_);
    std::string model, agent;
    {
        // Covers both reads, so the model and the agent come from one and the same state.
        pavo_runtime::AppStateLock lock;
        // A state without a choice shows the defaults a new state would have.
        const Dict state = services_.state();
        model = text_of(state.get("active_model", "DeepSeek"));
        agent = text_of(state.get("active_agent", "Codex"));
    }
    info_card(*results_frame_, "当前模型", model);
    info_card(*results_frame_, "当前 Agent", agent);
    info_card(*results_frame_, "Provider 隔离", "后续接旧逻辑");
}

void SkillsPage::render_skills() {
    if (!results_frame_ || !results_frame_->exists()) return;
    clear_column();
    section_heading(*results_frame_, heading_);
    // Ids of the picked skills, read once for the whole list and passed to the cards, so the cards
    // need neither the lock nor the state.
    std::vector<std::string> selected;
    {
        pavo_runtime::AppStateLock lock;
        Value v = services_.state().get("selected_skills");
        // A missing or non-list value leaves the vector empty, and the buttons then offer to pick.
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
    // Counts what set_skills stored, not what is picked.
    ctk::CTkLabel::create(
        *results_frame_,
        {{"text", "Plugin 技能  " + std::to_string(skills_.size())}, {"font", F(10, "bold")}, {"text_color", S(TEXT2)}})
        ->pack({{"anchor", "w"}, {"pady", ctk::Pad{0, 8}}});
    // set_skills only stores its list, so new skills appear when this loop next runs.
    for (const Value& skill : skills_) skill_card(skill, selected);
}

void SkillsPage::skill_card(const Value& skill, const std::vector<std::string>& selected) {
    // The id is the identity used throughout: it is compared with the selection here and handed to
    // toggle_skill by the button.
    const std::string id = text_of(skill.get("id"));
    const bool on = std::find(selected.begin(), selected.end(), id) != selected.end();
    auto card = ctk::CTkFrame::create(
        *results_frame_,
        {{"fg_color", S(CARD)}, {"corner_radius", 11}, {"border_width", 1}, {"border_color", S(BORDER_SOFT)}});
    card->pack({{"fill", "x"}, {"pady", 4}});
    // The name and description column takes the spare width, so plugin and button line up on the
    // right.
    card->grid_columnconfigure(1, {{"weight", 1}});
    ctk::CTkLabel::create(*card, {{"text", "◇"}, {"width", 42}, {"font", F(11)}, {"text_color", S(DIM)}})
        ->grid({{"row", 0}, {"column", 0}, {"rowspan", 2}, {"padx", ctk::Pad{14, 4}}, {"pady", 12}});
    ctk::CTkLabel::create(*card,
                          {{"text", text_of(skill.get("name"))}, {"font", F(11, "bold")}, {"text_color", S(TEXT2)}})
        ->grid({{"row", 0}, {"column", 1}, {"sticky", "w"}, {"pady", ctk::Pad{12, 0}}});
    // At most 88 characters of the description, cut through cp_slice and with no ellipsis added.
    // The name above is not cut.
    ctk::CTkLabel::create(*card, {{"text", std::string(pavo_base::cp_slice(text_of(skill.get("desc")), 0, 88))},
                                  {"font", F(9)},
                                  {"text_color", S(MUTED)}})
        ->grid({{"row", 1}, {"column", 1}, {"sticky", "w"}, {"pady", ctk::Pad{0, 12}}});
    // Null when the skill is not a dictionary, hence the test before contains. The word "Plugin"
    // stands in only when the key is absent; a key that is there is shown as it reads.
    const Dict* record = skill.if_dict();
    const std::string plugin = record && record->contains("plugin") ? text_of(skill.get("plugin")) : "Plugin";
    ctk::CTkLabel::create(*card, {{"text", plugin}, {"font", F(9, "bold")}, {"text_color", S(MUTED)}})
        ->grid({{"row", 0}, {"column", 2}, {"padx", 10}});
    // The look is fixed by `on` at drawing time. A press goes to toggle_skill, which draws the
    // section again, and the new card gets the other text and colours. The command owns its id
    // because the card it sits on is destroyed in that redraw.
    ctk::CTkButton::create(*card, {{"text", on ? "已选" : "选择"},
                                   {"width", 68},
                                   {"height", 30},
                                   {"corner_radius", 15},
                                   {"fg_color", on ? S(CARD3) : S(ACCENT)},
                                   {"hover_color", on ? S(CARD4) : S(ACCENT_HOVER)},
                                   {"command", ctk::Command([this, id] { toggle_skill(id); })}})
        ->grid({{"row", 0}, {"column", 3}, {"rowspan", 2}, {"padx", 12}});
}

void SkillsPage::render_prompts() {
    // No check of results_frame_ here: show_section has made sure that it exists, so call this
    // through show_section only.
    clear_column();
    section_heading(*results_frame_, heading_);
    for (const std::string& text : prompts()) {
        auto row = row_frame(*results_frame_);
        ctk::CTkLabel::create(*row, {{"text", text}, {"font", F(11, "bold")}, {"text_color", S(TEXT2)}})
            ->pack({{"side", "left"}, {"padx", 16}, {"pady", 14}});
        ctk::CTkButton::create(*row, {{"text", "填入"},
                                      {"width", 68},
                                      {"height", 30},
                                      {"corner_radius", 9},
                                      {"fg_color", S(CARD2)},
                                      {"hover_color", S(CARD3)},
                                      {"command", ctk::Command([this, text] {
                                           // Passes the complete template text, copied into the
                                           // command, rather than an index into prompts().
                                           if (actions_.apply_prompt) actions_.apply_prompt(text);
                                       })}})
            ->pack({{"side", "right"}, {"padx", 14}});
    }
}

// Fills a section that has no content of its own with three fixed rows. The title serves twice, as
// the heading and at the start of the text on the right of each row. Like render_prompts it needs
// an existing column.
void SkillsPage::placeholder(const std::string& title) {
    clear_column();
    section_heading(*results_frame_, title);
    for (const char* item : {"功能入口", "配置项", "导入 / 导出"}) {
        auto row = row_frame(*results_frame_);
        ctk::CTkLabel::create(*row, {{"text", item}, {"font", F(11, "bold")}, {"text_color", S(TEXT2)}})
            ->pack({{"side", "left"}, {"padx", 16}, {"pady", 14}});
        ctk::CTkLabel::create(*row,
                              {{"text", title + " 占位，后续接旧功能"}, {"font", F(10)}, {"text_color", S(MUTED)}})
            ->pack({{"side", "right"}, {"padx", 16}});
    }
}

void SkillsPage::toggle_skill(const std::string& id) {
    {
        // Held across the lookup and the edit, so the list cannot change between finding the id
        // and erasing or adding it. The block ends the lock before saving and drawing.
        pavo_runtime::AppStateLock lock;
        Dict state = services_.state();
        Value* v = state.find("selected_skills");
        // Covers a missing key and a value of another type, which is replaced by an empty list.
        // The pointer is then looked up again, as the old one was null or referred to the replaced
        // value.
        if (!v || !v->is_list()) {
            state.set("selected_skills", List());
            v = state.find("selected_skills");
        }
        List list = v->as_list();
        bool removed = false;
        // With a and b picked, toggling a erases index 0 and leaves b; toggling a again finds
        // nothing and appends it, giving b, a.
        for (size_t i = 0; i < list.size(); ++i)
            if (text_of(list[i]) == id) {
                list.erase(i);
                removed = true;
                // One entry is removed per toggle. Stopping here also matters for the loop, since
                // erase moves the later entries down by one.
                break;
            }
        if (!removed) list.push_back(id);
    }
    // Saved before the redraw, and also when the page is not on show: show_section then finds no
    // column and returns.
    services_.save();
    // Ends on the skills whatever section was shown before, with fresh cards read from the edited
    // state.
    show_section("skills");
}

} // namespace pavo_app
