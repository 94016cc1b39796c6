// The window's own skills page in a real window on Xvfb, driven with xdotool.
// With every skills-page extension made to fail at install, the "技能" entry
// shows the window's page: its eight sections, the skill cards of the catalog
// file with their select buttons (the saved state), the prompt templates whose
// "填入" fills the composer, the workspace, the model and the placeholder rows,
// and the way back. Installed, the catalog page takes the entry over.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ctk/ctk.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_app/skills_page/fallback/base_page.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_base/json.h"
#include "pavo_state/refs.h"
#include "testing/temp_env.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;
using pavo_state::AccountState;
using namespace test_support::gui;

namespace {

constexpr const char* kSkillPages = "pavo_skill_categories_patch,pavo_skill_layout_patch,pavo_skill_round_font_patch,"
                                    "pavo_skill_ui_actions_patch,pavo_skill_nav_align_patch,"
                                    "pavo_restore_skills_catalog_patch";

const std::string kLongDesc = std::string(80, 'd') + "一二三四五六七八九十甲乙"; // 92 characters

class BaseSkillsGui : public test_support::PavoWindowTest {
protected:
    testing_support::ScopedEnv env;
    void SetUp() override {
        PavoWindowTest::SetUp();
        sign_in(7);
        env.set("OLD_PAVO_APP", std::nullopt);
        testing_support::write_file(
            program / "skill_catalog.json",
            pavo_base::to_json(Value(Dict{
                {"skills", List{Dict{{"id", "word"}, {"name", "Word 文档"}, {"desc", kLongDesc}, {"plugin", "office"}},
                                Dict{{"id", "review"}, {"name", "Code Review"}, {"plugin", "  "}},
                                Dict{{"id", "notes"}, {"name", "笔记"}, {"desc", "记下要点。"}}}}})));
    }
    static skills_page::fallback::BaseSkillsPage& page(App& app) {
        auto* p = dynamic_cast<skills_page::fallback::BaseSkillsPage*>(
            app.extensions().component(skills_page::fallback::BASE_SKILLS_PAGE));
        if (!p) throw std::runtime_error("no base skills page");
        return *p;
    }
    static std::string content(App& app) { return app.chrome().content().path(); }
    static std::string main_column(App& app) { return page(app).skill_main()->inner_path(); }
    // The texts of the main column's grid row `row`.
    static std::vector<std::string> row_texts(App& app, int row) {
        const auto slaves = tk::call({"grid", "slaves", main_column(app), "-row", row}).str_list();
        return slaves.empty() ? std::vector<std::string>{} : label_texts(slaves.at(0));
    }
    static std::shared_ptr<ctk::CTkButton> section_button(App& app, const std::string& text) {
        return find_text<ctk::CTkButton>(content(app), text);
    }
    // The section buttons drawn as the current one.
    static std::vector<std::string> marked_sections(App& app) {
        std::vector<std::string> out;
        for (const auto& s : skills_page::fallback::SKILL_SECTIONS) {
            auto b = section_button(app, std::string(s.icon) + "  " + std::string(s.label));
            if (!b) continue;
            const bool marked = ctk::opt_color("fg_color", b->cget("fg_color")).light == "#37373A";
            const std::string text_colour = ctk::opt_color("text_color", b->cget("text_color")).light;
            EXPECT_EQ(text_colour, marked ? "#D1D1D4" : "#9B9BA1") << b->text();
            if (marked) out.push_back(b->text());
            else EXPECT_TRUE(ctk::opt_color("fg_color", b->cget("fg_color")).transparent()) << b->text();
        }
        return out;
    }
    // The select button on the card of the skill named `name`.
    static std::shared_ptr<ctk::CTkButton> select_button_of(App& app, const std::string& name) {
        auto label = find_text(main_column(app), name);
        if (!label) return nullptr;
        const std::string card = tk::call({"winfo", "parent", label->path()}).str();
        for (const char* text : {"选择", "已选"})
            if (auto b = find_text<ctk::CTkButton>(card, text)) return b;
        return nullptr;
    }
    std::vector<std::string> saved_selection(App& app) const {
        EXPECT_TRUE(app.conversation().flush_saves());
        const auto doc = pavo_base::parse_json(testing_support::read_file(*app.conversation().state_file()));
        std::vector<std::string> out;
        const Value selected = doc ? doc->get("selected_skills") : Value();
        if (const List* l = selected.if_list())
            for (const Value& v : *l) out.push_back(v.as_string());
        return out;
    }
};

} // namespace

TEST_F(BaseSkillsGui, WithTheSkillPagesFailingTheWindowsOwnPageServesTheUser) {
    tk::Interp interp;
    App app(options());
    const std::string out = install_extensions_failing(app, kSkillPages);
    EXPECT_NE(out.find("[pavo_restore_skills_catalog_patch] install failed: made to fail"), std::string::npos) << out;
    ASSERT_FALSE(skills_page::store::skills_catalog_page(app.extensions()));
    build_and_reveal(app);
    // The window's skill list is the catalog file's.
    EXPECT_EQ(app.conversation().skills().size(), 3u);

    const auto entry = find_text(app.chrome().sidebar_frame().path(), "技能");
    ASSERT_TRUE(entry);
    click(entry->path());
    ASSERT_EQ(app.pages().page(), "skills");
    EXPECT_EQ(page(app).skill_section(), "skills");
    EXPECT_EQ(marked_sections(app), (std::vector<std::string>{"✣  技能"}));
    EXPECT_TRUE(section_button(app, "‹  返回工作区"));
    const std::string side = tk::call({"winfo", "parent", section_button(app, "✣  技能")->path()}).str();
    EXPECT_EQ(tk::call({"winfo", "width", side}).to_int(), 230);
    EXPECT_EQ(row_texts(app, 0), (std::vector<std::string>{"技能"}));
    EXPECT_EQ(row_texts(app, 3), (std::vector<std::string>{"Plugin 技能  3"}));
    // One card a skill from row 4: icon, name, the description's first 88
    // characters, the group ("Plugin" when the record names none, empty when
    // it names a blank one).
    const std::string cut = kLongDesc.substr(0, 80) + "一二三四五六七八";
    EXPECT_EQ(row_texts(app, 4), (std::vector<std::string>{"◇", "Word 文档", cut, "office", "选择"}));
    EXPECT_EQ(row_texts(app, 5), (std::vector<std::string>{"◇", "Code Review", "", "", "选择"}));
    EXPECT_EQ(row_texts(app, 6), (std::vector<std::string>{"◇", "笔记", "记下要点。", "Plugin", "选择"}));
    screenshot(app, "base_skills_page.png");

    // Selecting a skill saves it at the end of the selection and the rebuilt
    // page shows its card selected.
    auto select = select_button_of(app, "Word 文档");
    ASSERT_TRUE(select);
    EXPECT_EQ(ctk::opt_color("fg_color", select->cget("fg_color")).light, "#878AA3");
    click(select->path());
    EXPECT_EQ(saved_selection(app), (std::vector<std::string>{"word"}));
    select = select_button_of(app, "Word 文档");
    ASSERT_TRUE(select);
    EXPECT_EQ(select->text(), "已选");
    EXPECT_EQ(ctk::opt_color("fg_color", select->cget("fg_color")).light, "#37373A");
    // A skill held twice: one click takes out its first place only.
    app.conversation().app_state().set(&AccountState::selected_skills,
                                       std::vector<std::string>{"review", "word", "review"});
    page(app).show_skills();
    click(select_button_of(app, "Code Review")->path());
    EXPECT_EQ(saved_selection(app), (std::vector<std::string>{"word", "review"}));
    EXPECT_EQ(select_button_of(app, "Code Review")->text(), "已选");
    // And "已选" takes a skill out.
    click(select_button_of(app, "Word 文档")->path());
    EXPECT_EQ(saved_selection(app), (std::vector<std::string>{"review"}));
    EXPECT_EQ(select_button_of(app, "Word 文档")->text(), "选择");
    screenshot(app, "base_skills_selected.png");

    // A section without content of its own: its heading and three placeholder rows.
    click(section_button(app, "⌁  MCP 服务器")->path());
    EXPECT_EQ(page(app).skill_section(), "mcp");
    EXPECT_EQ(marked_sections(app), (std::vector<std::string>{"⌁  MCP 服务器"}));
    EXPECT_EQ(row_texts(app, 0), (std::vector<std::string>{"MCP 服务器"}));
    const char* items[] = {"功能入口", "配置项", "导入 / 导出"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(row_texts(app, 2 + i), (std::vector<std::string>{items[i], "MCP 服务器 占位，后续接旧功能"}));
    screenshot(app, "base_skills_placeholder.png");

    // The workspace, a card per file of the state's list (by its name), and
    // the chosen model and agent.
    app.conversation().app_state().set(&AccountState::files,
                                       std::vector<std::string>{"/data/项目/报告.docx", "notes.md"});
    click(section_button(app, "▱  文件资料库")->path());
    EXPECT_EQ(row_texts(app, 0), (std::vector<std::string>{"文件资料库"}));
    const std::vector<std::string> workspace = row_texts(app, 2);
    EXPECT_TRUE(contains(workspace, "当前工作区") && contains(workspace, "＋ 添加文件"))
        << ::testing::PrintToString(workspace);
    EXPECT_TRUE(contains(workspace, app.conversation().app_state().text(&AccountState::workspace_path)));
    EXPECT_EQ(row_texts(app, 3), (std::vector<std::string>{"报告.docx", "待接入实时读取 / 索引"}));
    EXPECT_EQ(row_texts(app, 4), (std::vector<std::string>{"notes.md", "待接入实时读取 / 索引"}));
    click(section_button(app, "▤  模型设置")->path());
    EXPECT_EQ(row_texts(app, 2),
              (std::vector<std::string>{"当前模型", app.conversation().app_state().text(&AccountState::active_model)}));
    EXPECT_EQ(row_texts(app, 3), (std::vector<std::string>{"当前 Agent", "Codex"}));
    EXPECT_EQ(row_texts(app, 4), (std::vector<std::string>{"Provider 隔离", "后续接旧逻辑"}));

    // An id the page does not know: heading "技能", nothing marked, placeholders.
    page(app).show_skill_section("unknown");
    EXPECT_EQ(marked_sections(app), std::vector<std::string>{});
    EXPECT_EQ(row_texts(app, 0), (std::vector<std::string>{"技能"}));
    EXPECT_EQ(row_texts(app, 4), (std::vector<std::string>{"导入 / 导出", "技能 占位，后续接旧功能"}));

    // "填入" of the second prompt shows the chat page with that prompt as the
    // whole text of the composer.
    click(section_button(app, "⌘  Prompt 模板")->path());
    EXPECT_EQ(row_texts(app, 0), (std::vector<std::string>{"Prompt 模板"}));
    EXPECT_EQ(row_texts(app, 2), (std::vector<std::string>{"把用户需求转成专业开发 Prompt", "填入"}));
    EXPECT_EQ(row_texts(app, 3), (std::vector<std::string>{"根据报错生成最小修复方案", "填入"}));
    EXPECT_EQ(row_texts(app, 4), (std::vector<std::string>{"把产品想法整理成功能规格说明", "填入"}));
    screenshot(app, "base_skills_prompts.png");
    app.composer().set_text("旧的草稿");
    const std::string second = tk::call({"grid", "slaves", main_column(app), "-row", 3}).str_list().at(0);
    click(find_text<ctk::CTkButton>(second, "填入")->path());
    EXPECT_EQ(app.pages().page(), "chat");
    EXPECT_EQ(app.composer().text(), "根据报错生成最小修复方案");
    screenshot(app, "base_skills_prompt_filled.png");

    // The way back from the page.
    click(entry->path());
    ASSERT_EQ(app.pages().page(), "skills");
    EXPECT_EQ(page(app).skill_section(), "skills") << "the page opens on its skills";
    click(section_button(app, "‹  返回工作区")->path());
    EXPECT_EQ(app.pages().page(), "chat");
    app.destroy();
}

// With the skill store's catalog page installed the "技能" entry shows that
// page and the window's own is never built.
TEST_F(BaseSkillsGui, TheCatalogPageTakesTheEntryOverWhenInstalled) {
    tk::Interp interp;
    App app(options());
    skills_page::store::install_skills_page(app.faces());
    build_and_reveal(app);
    click(find_text(app.chrome().sidebar_frame().path(), "技能")->path());
    auto* catalog = skills_page::store::skills_catalog_page(app.extensions());
    ASSERT_TRUE(catalog && catalog->outer());
    EXPECT_EQ(tk::call({"winfo", "ismapped", catalog->outer()->path()}).to_int(), 1);
    EXPECT_FALSE(page(app).skill_main());
    app.destroy();
}
