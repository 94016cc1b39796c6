// The window's own skills page, what the "技能" entry shows while none of the
// skills-page extensions is in force: a section list (back to the chat, eight
// sections) beside a scrollable main column with the section's heading, a
// note and its content. "技能" shows a card per skill of the window's list
// with its select button (the selection is the state's "selected_skills"),
// "Prompt 模板" the prompt templates with "填入", "文件资料库" the workspace
// and its files, "模型设置" the chosen model and agent; the other sections
// hold placeholder rows. Every section change and selection change builds the
// whole page anew.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ctk/ctk.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_base/value.h"

namespace pavo_app::skills_page::fallback {

inline constexpr const char* BASE_SKILLS_PAGE = "pavo_base_skills_page";

struct SkillSection {
    std::string_view id, label, icon;
};
// The section list, in display order.
extern const std::array<SkillSection, 8> SKILL_SECTIONS;
// The placeholder rows of a section without content of its own, in order.
extern const std::array<std::string_view, 3> PLACEHOLDER_ITEMS;

// What the page works with of the window: the slots (the chat page), the page
// switch, the frame's content area, the state and skill list, the composer
// that "填入" fills.
using BasePageWindow = window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow,
                                           window::ConversationAccess, window::ComposerAccess>;

class BaseSkillsPage : public window::WindowComponent {
public:
    // `add_file`: the window's file picker ("＋ 添加文件" of the files section).
    BaseSkillsPage(BasePageWindow window, std::function<void()> add_file);
    // Fills the window's skill list from the catalog file (or the built-in
    // skills) when nothing filled it before.
    void build() override;

    // The page on the section "skills".
    void show_skills() { show_skill_section("skills"); }
    // Marks the page and its sidebar entry, empties the content area and
    // builds the whole page on `section` (an unknown id: heading "技能", no
    // section marked, placeholder rows).
    void show_skill_section(const std::string& section);
    // Takes `sid` out of the selection (its first occurrence) or appends it,
    // saves the state and builds the page on "skills" again.
    void toggle_skill(const std::string& sid);
    // The chat page with `text` as the whole text of the composer's box.
    void apply_prompt(const std::string& text);

    const std::string& skill_section() const { return skill_section_; }
    // The main column of the page built last (gone once another page shows).
    const std::shared_ptr<ctk::CTkScrollableFrame>& skill_main() const { return skill_main_; }

private:
    void render_skill_section();
    void render_skills(int row);
    void skill_card(int row, const pavo_base::Dict& sk);
    void render_prompts(int row);
    void render_files(int row);
    void render_model(int row);
    void placeholder(const std::string& title, int row);
    // A row frame of the prompt, file and placeholder rows, in grid row `row`.
    std::shared_ptr<ctk::CTkFrame> row_frame(int row);

    BasePageWindow window_;
    std::function<void()> add_file_;
    std::string skill_section_ = "skills";
    std::shared_ptr<ctk::CTkScrollableFrame> skill_main_;
};

} // namespace pavo_app::skills_page::fallback
