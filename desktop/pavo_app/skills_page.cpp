#include "pavo_app/skills_page.h"

#include <algorithm>
#include <filesystem>

#include "pavo_app/internal.h"
#include "pavo_app/palette.h"
#include "pavo_base/text.h"
#include "pavo_runtime/app_state_lock.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app {
using namespace detail;

SkillsPage::SkillsPage(WindowServices services, std::function<void()> add_file)
    : services_(std::move(services)), add_file_(std::move(add_file)) {}

void SkillsPage::forget() {
    results_frame_.reset();
    skill_search_.reset();
}

void SkillsPage::refresh_files() {
    if (section_ == "files") render_files();
}

void SkillsPage::build(ctk::CTkFrame& content) {
    content.grid_columnconfigure(0, {{"weight", 1}});
    content.grid_rowconfigure(0, {{"weight", 0}});
    content.grid_rowconfigure(1, {{"weight", 0}});
    content.grid_rowconfigure(2, {{"weight", 1}});
    ctk::CTkLabel::create(content,
                          {{"text", "技能"}, {"font", F(22, "bold")}, {"text_color", S(TEXT)}, {"anchor", "w"}})
        ->grid({{"row", 0}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{6, 8}}});
    auto tabs = ctk::CTkFrame::create(content, {{"fg_color", "transparent"}});
    tabs->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", ctk::Pad{0, 12}}});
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
                                                {"command", ctk::Command([this, key] { show_section(key); })}});
        b->pack({{"side", "left"}, {"padx", ctk::Pad{0, 8}}});
        section_tabs_.emplace_back(key, b);
    }
    results_frame_ = ctk::CTkScrollableFrame::create(content, {{"fg_color", "transparent"}, {"corner_radius", 0}});
    results_frame_->grid({{"row", 2}, {"column", 0}, {"sticky", "nsew"}});
    show_section(section_);
}

void SkillsPage::show_section(const std::string& section) {
    section_ = section;
    for (auto& [key, button] : section_tabs_)
        if (button->exists()) button->configure({{"fg_color", key == section ? S(CARD4) : S(CARD2)}});
    if (section == "files") render_files();
    else if (section == "model") render_model();
    else render_skills();
}

namespace {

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
    if (!results_frame_ || !results_frame_->exists()) return;
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
    std::string workspace;
    std::vector<std::string> files;
    {
        pavo_runtime::AppStateLock lock;
        const Dict state = services_.state();
        workspace = text_of(state.get("workspace_path"));
        Value v = state.get("files");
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
    ctk::CTkButton::create(*card, {{"text", "＋ 添加文件"},
                                   {"width", 110},
                                   {"height", 30},
                                   {"corner_radius", 9},
                                   {"fg_color", S(CARD2)},
                                   {"hover_color", S(CARD3)},
                                   {"command", ctk::Command([this] { add_file_(); })}})
        ->grid({{"row", 0}, {"column", 1}, {"rowspan", 2}, {"padx", 18}});
    for (const std::string& f : files)
        info_card(*results_frame_, std::filesystem::path(f).filename().string(), "待接入实时读取 / 索引");
}

void SkillsPage::render_model() {
    if (!results_frame_ || !results_frame_->exists()) return;
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
    std::string model, agent;
    {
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
    for (const std::string& child : results_frame_->winfo_children()) tk::try_call({"destroy", child});
    std::vector<std::string> selected;
    {
        pavo_runtime::AppStateLock lock;
        Value v = services_.state().get("selected_skills");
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
        name->pack({{"fill", "x"}, {"padx", 14}, {"pady", ctk::Pad{10, 0}}});
        auto desc =
            ctk::CTkLabel::create(*card, {{"text", std::string(pavo_base::cp_slice(text_of(skill.get("desc")), 0, 88)) +
                                                       "  ·  " + text_of(skill.get("plugin"))},
                                          {"font", F(13)},
                                          {"text_color", S(MUTED)},
                                          {"anchor", "w"}});
        desc->pack({{"fill", "x"}, {"padx", 14}, {"pady", ctk::Pad{2, 10}}});
    }
}

void SkillsPage::toggle_skill(const std::string& id) {
    {
        pavo_runtime::AppStateLock lock;
        Dict state = services_.state();
        Value* v = state.find("selected_skills");
        if (!v || !v->is_list()) {
            state.set("selected_skills", List());
            v = state.find("selected_skills");
        }
        List list = v->as_list();
        bool removed = false;
        for (size_t i = 0; i < list.size(); ++i)
            if (text_of(list[i]) == id) {
                list.erase(i);
                removed = true;
                break;
            }
        if (!removed) list.push_back(id);
    }
    services_.save();
    render_skills();
}

} // namespace pavo_app
