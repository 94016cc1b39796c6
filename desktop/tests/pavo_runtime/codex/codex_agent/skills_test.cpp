// The skill context: catalog items from the window and the catalog files,
// skill folders, documents, the budget and the prompt it makes.
#include "pavo_runtime/codex/codex_skills.h"

#include <gtest/gtest.h>

#include "pavo_runtime/core/turn_context.h"
#include "pavo_base/text.h"
#include "testing/temp_env.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

using testing_support::write_file;

namespace {

// Runs the skill code against two throw-away folder trees, one for the program and one for the
// user's data, with an app whose state holds the selected skills. The tests follow the path a
// skill takes: its key is normalised, its catalog item is merged from the window's list and the
// files, its folders are found, a document is read from them, and the blocks are joined before the
// prompt within a budget. The window's catalog is set through a free function and outlives a test,
// so it is emptied both before and after each one; files and selection start afresh with the
// fixture.
struct Skills : ::testing::Test {
    testing_support::TempDir dir;
    test_support::QuietConversationApp app;
    fs::path program() { return dir.path() / "program"; }
    fs::path data() { return dir.path() / "data"; }
    ca::SkillFolders folders() { return {program(), data()}; }
    void SetUp() override {
        fs::create_directories(program());
        ca::set_loaded_skill_catalog({});
        // Starts with an empty selection, so a test that needs skills has to choose them itself.
        app.state = Dict{{"selected_skills", List()}};
    }
    void TearDown() override { ca::set_loaded_skill_catalog({}); }
    // Reads the catalog again on each call and keeps its order, so a test can rewrite the files
    // between two calls and compare the sequence.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& item : ca::catalog_items(folders())) out.push_back(pavo_base::text_form(item.get("id")));
        return out;
    }
};

} // namespace

TEST_F(Skills, NormalisedKeys) {
    // Letters are lowered, each run of other characters becomes one hyphen, and hyphens at the
    // ends go: "  PDF--Tools!! " gives "pdf-tools". A name written wholly in Chinese leaves an
    // empty key, the same as null, so it cannot serve to match an item.
    const std::pair<Value, const char*> cases[] = {
        {Value("My Skill"), "my-skill"},
        {Value("my_skill"), "my-skill"},
        {Value("  PDF--Tools!! "), "pdf-tools"},
        {Value("中文技能"), ""},
        {Value(), ""},
        {Value(42), "42"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ca::norm(in), out) << pavo_base::to_str(in);
}

TEST_F(Skills, CatalogItemsMergeTheWindowAndTheFilesInOrder) {
    // Covers the places an item may stand in: the top-level "skills", then "items", then each
    // category in turn. The last category's "skills" is a text and must add nothing rather than
    // spoil the rest.
    write_file(program() / "skill_catalog.json", R"({
        "skills": [{"id": "a"}, {"id": "b"}],
        "items": [{"id": "c"}],
        "categories": [
            {"name": "Docs", "skills": [{"id": "d"}, {"id": "e", "category_name": null}]},
            {"title": "Media", "skills": [], "items": [{"id": "f"}]},
            {"id": 7, "skills": "not a list"}
        ]})");
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    // An item takes its category's name, or the title where there is no name ("Media"). "e"
    // already has the key with null, and that null is kept, not filled in.
    EXPECT_EQ(ca::find_skill("d", folders()).get("category_name"), Value("Docs"));
    EXPECT_TRUE(ca::find_skill("e", folders()).get("category_name").is_null());
    EXPECT_EQ(ca::find_skill("f", folders()).get("category_name"), Value("Media"));

    // The window's item keeps its place; the file's values win key by key.
    // The catalog handed over is a copy: what the window does to its own list
    // later (a worker may be reading the copy then) is not seen.
    List window_catalog{Dict{{"id", "c"}, {"desc", "window"}, {"label", "Lab"}}, Dict{{"name", "中文"}}};
    ca::set_loaded_skill_catalog(window_catalog);
    // Changes a value inside an element as well as the list below, so a copy that still shared its
    // inner dictionaries would be noticed.
    window_catalog[0].as_dict().set("label", "changed later");
    window_catalog.push_back(Dict{{"id", "added-later"}});
    // The file may also be a bare list. "C" meets the window's "c" through the normalised id, and
    // "PDF" and "pdf" are one skill.
    write_file(program() / "skill_catalog.json", R"([{"id": "C", "desc": "file"}, {"id": "PDF"}, {"id": "pdf"}])");
    const auto items = ca::catalog_items(folders());
    // Three window and file keys were possible, two remain: "c" and "pdf". The window's item named
    // "中文" has no id and its name gives an empty key, so it is left out.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].get("desc"), Value("file"));
    EXPECT_EQ(items[0].get("label"), Value("Lab"));

    // A broken file beside the program leaves the runtime one readable; a
    // file that starts with a byte-order mark does not parse and is skipped.
    ca::set_loaded_skill_catalog({});
    struct Case {
        const char* beside;
        const char* runtime;
        std::vector<std::string> expected;
    };
    // In the third row both sources yield nothing: the first is an empty list and the second
    // starts with the byte-order mark. The last two rows differ just in the id, at equal length,
    // so a cache keyed on size or a coarse file time would return "aaa" again.
    const Case cases[] = {
        {"{broken", R"([{"id": "plain"}])", {"plain"}},
        {"\xEF\xBB\xBF[{\"id\": \"bom\"}]", R"([{"id": "plain"}])", {"plain"}},
        {"[]", "\xEF\xBB\xBF{\"skills\": [{\"id\": \"bom\"}]}", {}},
        // Read afresh at every call: a file rewritten at once, at the same
        // size, is seen.
        {R"([{"id": "aaa"}])", "[]", {"aaa"}},
        {R"([{"id": "bbb"}])", "[]", {"bbb"}},
    };
    // Both files are rewritten for each row, so no row sees what the one before left behind.
    for (const Case& c : cases) {
        write_file(program() / "skill_catalog.json", c.beside);
        write_file(program() / "runtime" / "skill_catalog.json", c.runtime);
        EXPECT_EQ(ids(), c.expected) << c.beside << " / " << c.runtime;
    }
}

TEST_F(Skills, FindTitleAndDescription) {
    ca::set_loaded_skill_catalog(List{Dict{{"id", "x1"}, {"display_name", "Office Helper"}, {"summary", "does docs"}},
                                      Dict{{"id", "x2"}, {"display_name", ""}, {"name", "Named"}}});
    // The first three spellings normalise to "office-helper", the key of the display name; the
    // last is the id. Either way the same item must come back.
    for (const char* sid : {"office-helper", "office_helper", "OFFICE HELPER", "x1"}) {
        const Dict item = ca::find_skill(sid, folders());
        EXPECT_EQ(item.get("id"), Value("x1")) << sid;
        EXPECT_EQ(ca::skill_title(item, sid), "Office Helper");
        EXPECT_EQ(ca::skill_desc(item), "does docs");
    }
    // An empty display_name counts as absent, so the title falls through to name.
    EXPECT_EQ(ca::skill_title(ca::find_skill("x2", folders()), "x2"), "Named");
    // An unknown skill still yields an item, with id, name and an empty desc, so callers can title
    // and list it without a special case.
    const Dict minimal = ca::find_skill("中文", folders());
    EXPECT_EQ(minimal.keys(), (std::vector<std::string>{"id", "name", "desc"}));
    EXPECT_EQ(ca::skill_title(minimal, "中文"), "中文");
    EXPECT_EQ(ca::skill_desc(minimal), "");
}

TEST_F(Skills, DocumentsAreFoundTrimmedAndCut) {
    const fs::path root = dir.path() / "s";
    // A SKILL.md of blanks counts as having no text, and the search goes on to README.md. There
    // the ends are trimmed and both "\r\n" and a lone "\r" become "\n", but the blank before the
    // inner line break stays.
    write_file(root / "SKILL.md", "\n\n  \n");
    write_file(root / "README.md", "  readme text \r\nline2\r");
    EXPECT_EQ(ca::read_skill_doc(root), "【README.md】\nreadme text \nline2");
    // 1801 characters are cut to 1800 and get the notice; exactly 1800, just below, pass without
    // one.
    write_file(root / "SKILL.md", std::string(1801, 'x'));
    EXPECT_EQ(ca::read_skill_doc(root), "【SKILL.md】\n" + std::string(1800, 'x') + "\n...（已截断）");
    write_file(root / "SKILL.md", std::string(1800, 'y'));
    EXPECT_EQ(ca::read_skill_doc(root), "【SKILL.md】\n" + std::string(1800, 'y'));
    // A byte that is not valid UTF-8 becomes U+FFFD and the rest of the document is still used.
    write_file(root / "SKILL.md", "bad \xff byte");
    EXPECT_EQ(ca::read_skill_doc(root), "【SKILL.md】\nbad \xEF\xBF\xBD byte");

    const fs::path nested = dir.path() / "n";
    // Three folders down is beyond the search, so the result is empty. One folder down is found,
    // is headed by its relative path, and is cut at 1200 characters instead of 1800.
    write_file(nested / "deep" / "deeper" / "deepest" / "x.md", "too deep");
    EXPECT_EQ(ca::read_skill_doc(nested), "");
    write_file(nested / "sub" / "doc.md", std::string(1300, 'z'));
    EXPECT_EQ(ca::read_skill_doc(nested), "【sub/doc.md】\n" + std::string(1200, 'z') + "\n...（已截断）");
    EXPECT_EQ(ca::read_skill_doc(dir.path() / "missing"), "");
}

TEST_F(Skills, SkillFoldersByNormalisedNameInBaseOrder) {
    fs::create_directories(data() / "skills" / "My Skill");
    fs::create_directories(program() / "runtime" / "installed-skills" / "my-skill");
    fs::create_directories(program() / "skills" / "alias");
    // Has a matching name but is a file, so it must not be among the roots.
    write_file(program() / "skills" / "my-skill", "a file, not a folder");
    const Dict item{{"id", "my_skill"}, {"codex_skill", "alias"}};
    const auto roots = ca::skill_roots("my_skill", item, folders());
    // The order is data/skills, then the program's installed-skills, then program/skills. "My
    // Skill" and "my-skill" both match the id "my_skill"; "alias" is found through the item's
    // codex_skill.
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0], data() / "skills" / "My Skill");
    EXPECT_EQ(roots[1], program() / "runtime" / "installed-skills" / "my-skill");
    EXPECT_EQ(roots[2], program() / "skills" / "alias");
}

TEST_F(Skills, ContextOfSelectedAndTurnSkillsWithinTheBudget) {
    // With nothing selected and no skills for the turn, the prompt comes back unchanged, without
    // the context heading.
    EXPECT_EQ(ca::enhance_prompt(*pavo_runtime::core::turn_context_of(app, ""), "q", {}, folders()),
              (std::pair<std::string, std::vector<std::string>>{"q", {}}));

    ca::set_loaded_skill_catalog(
        List{Dict{{"id", "pdf"}, {"name", "PDF 工具"}, {"plugin", "office"}, {"desc", "读 PDF"}}});
    write_file(data() / "skills" / "pdf" / "SKILL.md", "use pdftotext");
    // Stored as a hand-edited file may hold them: blanks, padding, an element that is no text.
    app.state = Dict{{"selected_skills", List{"pdf", " docx ", "", nullptr}}};
    // The selection comes first, then the turn's own skills. " docx " is trimmed and the turn
    // names it again, so it appears once; the empty and null elements drop out, leaving pdf, docx,
    // xlsx.
    auto [prompt, titles] =
        ca::enhance_prompt(*pavo_runtime::core::turn_context_of(app, ""), "做个总结", {"docx", "xlsx"}, folders());
    EXPECT_EQ(titles, (std::vector<std::string>{"PDF 工具", "docx", "xlsx"}));
    EXPECT_EQ(prompt, "【Pavo Skill Context / 当前启用技能】\n"
                      "你正在 Pavo App 中执行任务。App 已选择以下 Skill。\n"
                      "请优先按照这些 Skill 的用途、约束和说明来完成任务。\n"
                      "如果某个 Skill 标记为未找到本地文件，只能作为 catalog 说明参考。\n"
                      "### PDF 工具\n- ID: pdf\n- 类型/插件: office\n- 说明: 读 PDF\n"
                      "- 状态: 已安装，本轮可作为技能上下文参考。\n本地路径：" +
                          (data() / "skills" / "pdf").string() +
                          "\n【SKILL.md】\nuse pdftotext\n\n"
                          "### docx\n- ID: docx\n- 类型/插件: 未标注\n- 说明: 无\n"
                          "- 状态: 未找到本地 SKILL.md/README/prompt 文件；仅注入 catalog 简介。\n\n"
                          "### xlsx\n- ID: xlsx\n- 类型/插件: 未标注\n- 说明: 无\n"
                          "- 状态: 未找到本地 SKILL.md/README/prompt 文件；仅注入 catalog 简介。\n\n"
                          "【用户任务】\n做个总结");

    app.state = Dict{{"selected_skills", "solo"}}; // one text where the list belongs
    EXPECT_EQ(ca::build_skill_context(*pavo_runtime::core::turn_context_of(app, ""), {}, folders()).second,
              (std::vector<std::string>{"solo"}));

    std::vector<std::string> eight;
    for (int i = 1; i <= 8; ++i) eight.push_back("s" + std::to_string(i));
    // Eight are selected, but at most six make it into the context.
    app.state.set(&pavo_state::AccountState::selected_skills, eight);
    EXPECT_EQ(ca::build_skill_context(*pavo_runtime::core::turn_context_of(app, ""), {}, folders()).second.size(), 6u);

    // Blocks of about 3000, 3000 and 1500 characters: the third would pass 7000.
    app.state.set(&pavo_state::AccountState::selected_skills, std::vector<std::string>{"b1", "b2", "b3"});
    // b1 and b2 each have a document in two folders, 1800 + 1100 characters plus headings, so
    // together they take about 6000. Adding b3's 1500 would reach about 7500.
    write_file(data() / "skills" / "b1" / "SKILL.md", std::string(1800, 'a'));
    write_file(data() / "skills" / "b1" / "x" / "README.md", "");
    fs::create_directories(program() / "skills" / "b1");
    write_file(program() / "skills" / "b1" / "SKILL.md", std::string(1100, 'a'));
    write_file(data() / "skills" / "b2" / "SKILL.md", std::string(1800, 'b'));
    write_file(program() / "skills" / "b2" / "SKILL.md", std::string(1100, 'b'));
    write_file(data() / "skills" / "b3" / "SKILL.md", std::string(1500, 'c'));
    auto [context, budget_titles] =
        ca::build_skill_context(*pavo_runtime::core::turn_context_of(app, ""), {}, folders());
    // The titles name just the skills whose blocks went in, so b3 is missing here while the
    // context ends with the truncation note.
    EXPECT_EQ(budget_titles, (std::vector<std::string>{"b1", "b2"}));
    EXPECT_TRUE(context.ends_with("### 上下文截断\n已达到 Skill Context 长度上限，后续技能未展开。"));

    write_file(data() / "skills" / "huge" / "SKILL.md", std::string(1800, 'h'));
    write_file(program() / "skills" / "huge" / "SKILL.md", std::string(1800, 'h'));
    write_file(program() / "runtime" / "installed-skills" / "huge" / "SKILL.md", std::string(1800, 'h'));
    app.state.set(&pavo_state::AccountState::selected_skills, std::vector<std::string>{"huge"});
    auto two_folders = ca::build_skill_context(*pavo_runtime::core::turn_context_of(app, ""), {}, folders());
    EXPECT_EQ(two_folders.second, (std::vector<std::string>{"huge"})) << "only two folders are read";
}
