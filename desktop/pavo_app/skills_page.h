// The built-in skills page: its three sections (skills, files, model) behind
// tabs; the skill cards pick and unpick skills for the next turns
// ("selected_skills" of the state document).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/window_services.h"

namespace pavo_app {

class SkillsPage {
public:
    // `skills`: the normalised catalog; `add_file` lets the user pick files.
    SkillsPage(WindowServices services, std::function<void()> add_file);

    void set_skills(pavo_base::List skills) { skills_ = std::move(skills); }
    const pavo_base::List& skills() const { return skills_; }

    void build(ctk::CTkFrame& content);
    void forget();
    bool shown() const { return results_frame_ && results_frame_->exists(); }

    // "skills", "files" or "model"; kept when the page is shown again.
    void show_section(const std::string& section);
    const std::string& section() const { return section_; }
    // Redraws the files section when it is the one shown.
    void refresh_files();
    std::shared_ptr<ctk::CTkEntry> search_entry() const { return skill_search_; }

private:
    void render_skills();
    void render_files();
    void render_model();
    void toggle_skill(const std::string& id);

    WindowServices services_;
    std::function<void()> add_file_;
    pavo_base::List skills_;
    std::string section_ = "skills";
    std::vector<std::pair<std::string, std::shared_ptr<ctk::CTkButton>>> section_tabs_;
    std::shared_ptr<ctk::CTkScrollableFrame> results_frame_;
    std::shared_ptr<ctk::CTkEntry> skill_search_;
};

} // namespace pavo_app
