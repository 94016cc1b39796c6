// The built-in skills page: a section list on the left (back to the chat and
// eight sections) and the section's column on the right. The skill cards pick
// and unpick skills for the next turns ("selected_skills" of the state
// document); the prompt templates fill the composer; sections without content
// of their own show placeholder rows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/window_services.h"

namespace pavo_app {

class SkillsPage {
public:
    struct Actions {
        std::function<void()> add_file; // lets the user pick files
        std::function<void()> show_chat;
        std::function<void(const std::string&)> apply_prompt; // the chat page with this text in the composer
    };
    SkillsPage(WindowServices services, Actions actions);

    // (id, label, icon) of the sections, in list order.
    static const std::vector<std::tuple<std::string, std::string, std::string>>& sections();
    static const std::vector<std::string>& prompts();

    void set_skills(pavo_base::List skills) { skills_ = std::move(skills); }
    const pavo_base::List& skills() const { return skills_; }

    void build(ctk::CTkFrame& content);
    void forget();
    bool shown() const { return results_frame_ && results_frame_->exists(); }

    // Any section id (an unknown one shows "技能" with placeholder rows).
    void show_section(const std::string& section);
    void toggle_skill(const std::string& id);
    // The section list's buttons (the back button first) and the main column.
    const std::vector<std::shared_ptr<ctk::CTkButton>>& section_buttons() const { return section_buttons_; }
    std::shared_ptr<ctk::CTkScrollableFrame> main_column() const { return results_frame_; }
    const std::string& heading() const { return heading_; }
    const std::string& section() const { return section_; }
    // Redraws the files section when it is the one shown.
    void refresh_files();
    std::shared_ptr<ctk::CTkEntry> search_entry() const { return skill_search_; }

private:
    void render_skills();
    void render_files();
    void render_model();
    void render_prompts();
    void placeholder(const std::string& title);
    void skill_card(const pavo_base::Value& skill, const std::vector<std::string>& selected);
    void clear_column();

    WindowServices services_;
    Actions actions_;
    std::string heading_;
    std::vector<std::shared_ptr<ctk::CTkButton>> section_buttons_;
    pavo_base::List skills_;
    std::string section_ = "skills";
    std::shared_ptr<ctk::CTkScrollableFrame> results_frame_;
    std::shared_ptr<ctk::CTkEntry> skill_search_;
};

} // namespace pavo_app
