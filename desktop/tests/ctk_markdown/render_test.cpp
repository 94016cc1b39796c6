// The Markdown text view renders documents into a real Tk text widget; the tests
// read the result back (text, tags, windows) and drive it as a user would.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <set>
#include <sstream>

#include "ctk_markdown/ctk_markdown.h"
#include "ctk_markdown/text.h"
#include "md_fixture.h"
#include "tk/clipboard.h"

namespace {

using ctk_markdown::CTkMarkdown;

std::string hr_run() {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "\u2500";
    return "<hr>" + s + "\n</>";
}

// Records the calls that the parser makes on the overridable steps.
class Recording : public CTkMarkdown {
public:
    static std::shared_ptr<Recording> make_one(const ctk::Parent& p) {
        auto v = make<Recording>(translate_options({}), p);
        v->init("");
        return v;
    }
    void _insert_code_block(const std::string& code, const std::string& language) override {
        calls.push_back("code(" + code + "|" + language + ")");
    }
    void _insert_table(const std::vector<std::string>& lines) override {
        std::string s = "table(";
        for (const auto& l : lines) s += l + ";";
        calls.push_back(s + ")");
    }
    std::vector<std::string> calls;

protected:
    friend class ctk::Widget;
    using CTkMarkdown::CTkMarkdown;
};

struct Case {
    const char* markdown;
    std::string expected;
};

class Render : public MdTest {};

TEST_F(Render, BlocksAndInlineSpansBecomeTheseTaggedRuns) {
    auto view = CTkMarkdown::create(root_);
    const std::vector<Case> cases = {
        {"", "\n"},
        {"## Title ##", "<h2>Title ##</>\n"},
        {"## **Bold** title", "<bold,h2>Bold</><h2> title</>\n"},
        {"#Title", "#Title\n"},
        {"- a\n  - b\n    - c\n   - d",
         "<list_bullet>\u2022 </><list_item>a</>\n<list_bullet>  \u2022 </><list_item>b</>\n<list_bullet>    \u2022 "
         "</><list_item>c</>\n<list_bullet>  \u2022 </><list_item>d</>\n"},
        {"- [x] done\n* [X]done\n- [ ] open\n- [ ]",
         "<checkbox_done>\u2611 </><list_item>done</>\n<checkbox_done>\u2611 </><list_item>done</>\n"
         "<checkbox_pending>\u2610 </><list_item>open</>\n<list_bullet>\u2022 </><list_item>[ ]</>\n"},
        {"1. a\n10. b\n007. c\n1) d",
         "<list_number>1. </><list_item>a</>\n<list_number>10. </><list_item>b</>\n<list_number>007. "
         "</><list_item>c</>\n1) d\n"},
        {">a\n> b\n>\n>> c", "<blockquote>\u2503 a b  > c      </>\n\n"},
        {"---", hr_run()},
        {"- - -", "<list_bullet>\u2022 </><list_item>- -</>\n"},
        // A header line whose next line holds no bar is a table of one line, which
        // shows nothing; the next line is read on its own.
        {"a | b\n---", hr_run()},
        {"a | b\nc", "a | b\nc\n"},
        {"one\n\n\ntwo\n", "one\n\n\ntwo\n\n"},
        {"a**b**c", "a<bold>b</>c\n"},
        {"snake_case_name __init__", "snake<italic>case</>name <bold>init</>\n"},
        {"2 * 3 * 4", "2 <italic> 3 </> 4\n"},
        {"**a*b** ***x*** ***a**", "<bold>a*b</> <bold_italic>x</> <bold>*a</>\n"},
        {"a *** b", "a <italic>*</> b\n"},
        {"~~x~~ ~x~ ~~~x~~~", "<strikethrough>x</> ~x~ <strikethrough>~x</>~\n"},
        {"``code``", "`<code_inline>code</>`\n"},
        {"**a\nb**", "**a\nb**\n"},
        {"\\*x\\*", "\\<italic>x\\</>\n"},
        {"**[x](u)**", "<bold>[x](u)</>\n"},
        {"[a](u(1)) [](u) [b] (u)", "<_lnk_0>a</>) [](u) [b] (u)\n"},
        {"### see [here](#x)", "<h3>see </><_lnk_0,h3>here</>\n"},
    };
    for (const auto& c : cases) {
        view->set_markdown(c.markdown);
        EXPECT_EQ(runs(view->textbox_path()), c.expected) << "markdown: " << c.markdown;
        EXPECT_EQ(tk::call({view->textbox_path(), "cget", "-state"}).str(), "disabled");
    }
}

TEST_F(Render, TheParserHandsCodeAndTablesToTheOverridableSteps) {
    auto view = Recording::make_one(root_);
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"```JS \nx = 1\n```", {"code(x = 1|js)"}},
        {"```\n```", {"code(|)"}},
        {"````\na\n``` python\nb", {"code(a|`)"}},
        // A fence left open still reaches the code step with everything after it.
        {"intro\n```py\nprint(1)\n\nmore", {"code(print(1)\n\nmore|py)"}},
        {"| a | b |\n|---|---|\n| 1 | 2 |\n|x|", {"table(| a | b |;|---|---|;| 1 | 2 |;|x|;)"}},
        {"a | b\n   \nc", {"table(a | b;)"}},
    };
    for (const auto& [md, expected] : cases) {
        view->calls.clear();
        view->set_markdown(md);
        EXPECT_EQ(view->calls, expected) << md;
    }
}

TEST_F(Render, AnUnclosedFenceStillShowsItsCodeAsABlock) {
    auto view = CTkMarkdown::create(root_);
    view->set_markdown("Answer:\n```python\nx = 1");
    EXPECT_EQ(runs(view->textbox_path()),
              "Answer:\n\n[win]\n<code_block>x = </><code_block,code_number>1</><code_block>\n</>\n");
    ASSERT_EQ(view->code_blocks().size(), 1u);
    EXPECT_EQ(view->code_blocks()[0].code(), "x = 1");
}

TEST_F(Render, HighlightSpansFollowRuleOrderAndWholeWords) {
    auto view = CTkMarkdown::create(root_);
    const std::vector<std::tuple<const char*, const char*, std::string>> cases = {
        {"python", "def área(r):", "<code_block,code_function>def área</><code_block>(r):</>"},
        {"python", "class Shape(Base):", "<code_block,code_class>class Shape</><code_block>(Base):</>"},
        {"python", "print('if')",
         "<code_block,code_keyword>print</><code_block>(</><code_block,code_string>'if'</><code_block>)</>"},
        {"python", "x = 'a # b'  # note",
         "<code_block>x = </><code_block,code_string>'a # b'</><code_block>  # note</>"},
        {"python", "'''we return",
         "<code_block,code_string>''</><code_block>'we </><code_block,code_keyword>return</>"},
        {"python", "3.14 1e5 0x1F x1 1.",
         "<code_block,code_number>3.14</><code_block> 1e5 0x1F x1 </><code_block,code_number>1</><code_block>.</>"},
        {"python", "x = 'it\\'s' @dec classic",
         "<code_block>x = </><code_block,code_string>'it\\'s'</><code_block> "
         "</><code_block,code_decorator>@dec</><code_block> classic</>"},
        {"js", "const add = (a, b) => a + b;",
         "<code_block,code_function>const add = (a, b) =></><code_block> a + b;</>"},
        {"js", "console.log(this); // if",
         "<code_block,code_keyword>console</><code_block>.</><code_block,code_keyword>log</><code_block>(</"
         "><code_block,code_keyword>this</><code_block>); </><code_block,code_comment>// if</>"},
        {"js", "let s = `a ${b}`; /* x */ True",
         "<code_block,code_keyword>let</><code_block> s = </><code_block,code_string>`a ${b}`</><code_block>; "
         "</><code_block,code_comment>/* x */</><code_block> True</>"},
        {"bash", "if true; then", "<code_block>if true; then</>"},
    };
    for (const auto& [lang, line, expected] : cases) {
        view->set_markdown(std::string("```") + lang + "\n" + line + "\n```");
        std::string r = runs(view->textbox_path());
        // "\n[win]\n" + the code line + its line feed (tagged code_block) + "\n".
        ASSERT_TRUE(ctk_markdown::text::starts_with(r, "\n[win]\n")) << r;
        std::string body = r.substr(7, r.size() - 8);
        const std::string lone_lf = "<code_block>\n</>";
        if (ctk_markdown::text::ends_with(body, lone_lf)) body.resize(body.size() - lone_lf.size());
        else if (ctk_markdown::text::ends_with(body, "\n</>")) body.erase(body.size() - 4, 1);
        EXPECT_EQ(body, expected) << line;
    }
}

TEST_F(Render, HeadingSlugsAndAnchorsAreNumberedAndDeduplicated) {
    auto view = CTkMarkdown::create(root_);
    const std::vector<std::pair<const char*, const char*>> slugs = {
        {"Hello, World!", "hello-world"},
        {"Title !", "title-"},
        {"! Title", "-title"},
        {"a - b", "a---b"},
        {"**Bold** title", "bold-title"},
        {"Über Straße", "über-straße"},
        {"snake_case", "snakecase"},
        {"Seção A — Formatação", "seção-a--formatação"},
        {"`*`", ""},
    };
    for (const auto& [in, out] : slugs) EXPECT_EQ(view->_heading_slug(in), out) << in;

    view->set_markdown("# Intro\n# Intro\n# Intro\n# Intro 1");
    std::map<std::string, std::string> expected = {
        {"intro", "_anc_0"}, {"intro-1", "_anc_1"}, {"intro-2", "_anc_2"}, {"intro-1-1", "_anc_3"}};
    EXPECT_EQ(view->_anchors, expected);
    EXPECT_EQ(tk::call({view->textbox_path(), "index", "_anc_1"}).str(), "2.0");
    view->set_markdown("# Other");
    EXPECT_EQ(view->_anchors.size(), 1u);
    EXPECT_EQ(view->_anchors.at("other"), "_anc_0");
}

TEST_F(Render, OptionsOfAPlainTkTextAreTranslatedAndThemeColoursFollowTheMode) {
    auto view = CTkMarkdown::create(root_, "# H\n[l](https://x.test) `c`",
                                    {{"bg", std::string("#101010")},
                                     {"fg_color", std::string("#202020")},
                                     {"fg", std::string("#eeeeee")},
                                     {"relief", std::string("flat")},
                                     {"yscrollcommand", std::string("")},
                                     {"wrap", std::string("char")}});
    EXPECT_EQ(std::get<ctk::Color>(view->cget("fg_color")).light, "#101010");
    EXPECT_EQ(std::get<std::string>(view->cget("wrap")), "char");
    const std::string tb = view->textbox_path();
    auto fg = [&](const char* tag) { return tk::call({tb, "tag", "cget", tag, "-foreground"}).str(); };
    EXPECT_EQ(fg("h1"), "#1a1a2e");
    EXPECT_EQ(fg("_lnk_0"), "#0d6efd");
    EXPECT_EQ(CTkMarkdown::_get_mode("DARK"), "dark");
    EXPECT_EQ(CTkMarkdown::_get_mode("System"), "light");
    EXPECT_EQ(CTkMarkdown::_get_mode(""), "light");
    ctk::set_appearance_mode("dark");
    settle();
    EXPECT_EQ(fg("h1"), "#e6edf3");
    EXPECT_EQ(fg("_lnk_0"), "#4da3ff");
    EXPECT_EQ(tk::call({tb, "tag", "cget", "_lnk_0", "-underline"}).str(), "1");
    EXPECT_EQ(tk::call({tb, "tag", "cget", "code_inline", "-background"}).str(), "#2b2b2b");
    // Another view keeps its own colour table.
    auto other = CTkMarkdown::create(root_);
    view->_theme_colors["dark"]["heading_1"] = "#123456";
    view->_apply_theme("dark");
    EXPECT_EQ(fg("h1"), "#123456");
    EXPECT_EQ(tk::call({other->textbox_path(), "tag", "cget", "h1", "-foreground"}).str(), "#e6edf3");
}

TEST_F(Render, LabelGridTablesCleanCellsAndFollowTheMode) {
    auto view = CTkMarkdown::create(root_);
    view->set_markdown("|| Name | **Age** ||\n|:---|---:|\n| a |  | c |\n|  |  |\n| b\\|x |\n| z | 9 |");
    ASSERT_EQ(view->label_tables().size(), 1u);
    const auto& table = view->label_tables()[0];
    std::vector<std::string> texts, roles;
    for (const auto& [label, role] : table.cells) {
        texts.push_back(tk::call({label, "cget", "-text"}).str());
        roles.push_back(role);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Name", "**Age**", "a", "", "b\\", "x", "z", "9"}));
    EXPECT_EQ(roles, (std::vector<std::string>{"header", "header", "cell", "cell", "alt", "alt", "cell", "cell"}));
    EXPECT_EQ(tk::call({table.cells[4].first, "cget", "-background"}).str(), "#f8f9fa");
    ctk::set_appearance_mode("dark");
    settle();
    EXPECT_EQ(tk::call({table.cells[4].first, "cget", "-background"}).str(), "#161b22");
    EXPECT_EQ(tk::call({table.frame, "cget", "-background"}).str(), "#30363d");
    EXPECT_EQ(runs(view->textbox_path()), "\n[win]\n");
}

TEST_F(Render, TextHelpersTakeUnicodeSpaceLineBreaksAndFullCaseMapping) {
    namespace t = ctk_markdown::text;
    EXPECT_EQ(t::strip("\x1c\u3000 a b\u00a0\t"), "a b");
    EXPECT_EQ(t::splitlines("a\r\nb\rc\u2028d\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(t::split_lf("a\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(t::casefold("Straße"), "strasse");
    EXPECT_EQ(t::lower("ÜBER"), "über");
}

} // namespace

namespace {

// Where two long texts part, with a little of each from there.
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "same";
    const std::size_t from = i < 40 ? 0 : i - 40;
    return "at " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ": [" +
           a.substr(from, 80) + "] vs [" + b.substr(from, 80) + "]";
}

std::string repeated(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

} // namespace

TEST_F(Render, ALongDocumentRenderedInStepsEndsAsOneRenderedAtOnce) {
    // About 600 KB: headings, lists, links, code and tables, far past one step.
    std::string doc;
    for (int i = 0; i < 2500; ++i)
        doc += "## Part " + std::to_string(i) + "\n- item with **bold** and [a link](https://x.test/" +
               std::to_string(i) + ")\n```js\nconst a = " + std::to_string(i) +
               ";\n```\n| k | v |\n|---|---|\n| a | b |\nclosing *words* here\n";
    auto stepped = CTkMarkdown::create(root_);
    stepped->set_markdown(doc);
    ASSERT_TRUE(pump_until([&] { return !stepped->rendering(); }, 120000));
    auto whole = CTkMarkdown::create(root_);
    whole->set_markdown(doc);
    whole->finish_rendering();
    EXPECT_FALSE(whole->rendering());
    EXPECT_EQ(first_difference(tk::call({stepped->textbox_path(), "get", "1.0", "end"}).str(),
                               tk::call({whole->textbox_path(), "get", "1.0", "end"}).str()),
              "same");
    EXPECT_EQ(stepped->code_blocks().size(), 2500u);
    EXPECT_EQ(stepped->_anchors.size(), 2500u);
    EXPECT_EQ(tk::call({stepped->textbox_path(), "cget", "-state"}).str(), "disabled");
    // A new document replaces one still rendering: nothing of the old one stays.
    stepped->set_markdown(doc);
    stepped->set_markdown("just this");
    settle();
    EXPECT_EQ(runs(stepped->textbox_path()), "just this\n");
}

TEST_F(Render, ManyEqualHeadingsGetTheirSuffixesInOrder) {
    auto view = CTkMarkdown::create(root_);
    view->set_markdown(repeated("# Intro\n", 3000) + "# Intro 1\n");
    view->finish_rendering();
    ASSERT_EQ(view->_anchors.size(), 3001u);
    EXPECT_EQ(view->_anchors.at("intro"), "_anc_0");
    EXPECT_EQ(view->_anchors.at("intro-1"), "_anc_1");
    EXPECT_EQ(view->_anchors.at("intro-2999"), "_anc_2999");
    EXPECT_EQ(view->_anchors.at("intro-1-1"), "_anc_3000");
}

TEST_F(Render, LinksPastTheTagLimitShareOneTagAndEachOpensItsOwnAddress) {
    std::vector<std::string> opened;
    ctk_markdown::set_url_opener([&](const std::string& url) { opened.push_back(url); });
    auto view = CTkMarkdown::create(root_);
    const int n = CTkMarkdown::LINK_TAG_LIMIT + 40;
    std::string line;
    for (int i = 0; i < n; ++i) line += "[l" + std::to_string(i) + "](https://x.test/" + std::to_string(i) + ")\n";
    view->set_markdown(line);
    view->finish_rendering();
    const std::string tb = view->textbox_path();
    EXPECT_EQ(view->_link_counter, CTkMarkdown::LINK_TAG_LIMIT);
    EXPECT_EQ(tk::call({tb, "tag", "ranges", "_lnk_more"}).str_list().size(), 80u);
    // A click on a shared link's text, where the pointer is.
    const std::string script = tk::call({tb, "tag", "bind", "_lnk_more", "<Button-1>"}).str();
    for (int k : {CTkMarkdown::LINK_TAG_LIMIT, n - 1}) {
        const std::string label = "l" + std::to_string(k);
        const std::string at = tk::call({tb, "search", "-exact", label + "\n", "1.0"}).str();
        tk::call({tb, "mark", "set", "current", at + " + 1c"});
        tk::call({"eval", script});
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.back(), "https://x.test/" + std::to_string(k));
    }
    ctk_markdown::set_url_opener(nullptr);
}

TEST_F(Render, OversizedTablesLongCodeAndEndlessSpansAreShownPlainlyAndWhole) {
    auto view = CTkMarkdown::create(root_);
    const std::string tb = view->textbox_path();
    // A table of more rows than a grid can hold is shown as its lines.
    std::string table = "| a | b |\n|---|---|\n" + repeated("| 1 | 2 |\n", 12000);
    view->set_markdown(table);
    view->finish_rendering();
    EXPECT_TRUE(view->label_tables().empty());
    EXPECT_EQ(first_difference(tk::call({tb, "get", "1.0", "end-1c"}).str(), table + "\n"), "same");
    EXPECT_EQ(tk::call({tb, "tag", "ranges", "code_block"}).str_list().size(), 2u);

    // A long fenced block grows past its first part; the copy button copies it all.
    std::string code;
    for (int i = 0; i < 8000; ++i) code += (i ? "\n" : "") + std::string("value_") + std::to_string(i) + " = 1";
    view->set_markdown("```\n" + code + "\n```\nafter");
    view->finish_rendering();
    ASSERT_EQ(view->code_blocks().size(), 1u);
    EXPECT_EQ(view->code_blocks()[0].code(), code);
    const std::string shown = tk::call({tb, "get", "1.0", "end-1c"}).str();
    EXPECT_NE(shown.find(code + "\n\nafter\n"), std::string::npos);

    // Past the span bound, markers stay as written.
    const int spans = static_cast<int>(CTkMarkdown::MAX_INLINE_SPANS);
    view->set_markdown(repeated("*a* ", spans + 10));
    view->finish_rendering();
    EXPECT_EQ(tk::call({tb, "tag", "ranges", "italic"}).str_list().size(), 2u * spans);
    EXPECT_NE(tk::call({tb, "get", "1.0", "end-1c"}).str().find(repeated("*a* ", 10)), std::string::npos);
}

TEST_F(Render, AGrowingDocumentGoesOnFromWhatItDrewAndEndsAsOneRenderedAfresh) {
    // Blocks of every kind, headings repeated (their slugs take suffixes),
    // links past the tag limit, code, tables, quotes and pictures' text.
    std::string doc;
    for (int i = 0; doc.size() < 200 * 1024; ++i)
        doc += "## Part " + std::to_string(i % 7) + "\n\n- item with **bold** and [a link](https://x.test/" +
               std::to_string(i) + ")\n\n```js\nconst a = " + std::to_string(i) +
               ";\n```\n\n| k | v |\n|---|---|\n| a | " + std::to_string(i) + " |\n\n> quoted *words*\n> go on\n\n" +
               "closing words here, long enough to be a paragraph of its own.\n\n";
    // The document as a stream brings it: cut anywhere, mid-line and
    // mid-block too; each step a longer text that begins as the last did.
    struct Cut {
        const char* what;
        std::vector<std::size_t> at;
    };
    const std::vector<Cut> cuts{
        {"even pieces", {4096, 50000, 50001, 120000, 199999}},
        {"mid fence and mid table", {doc.find("```js", 60000) + 4, doc.find("|---|", 90000) + 2, doc.size() - 3}},
    };
    auto whole = CTkMarkdown::create(root_);
    whole->set_markdown(doc);
    whole->finish_rendering();
    const std::string expected = runs(whole->textbox_path());
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        auto grown = CTkMarkdown::create(root_);
        for (std::size_t at : cut.at) {
            grown->set_markdown(doc.substr(0, at));
            // A step may still be drawing when the next text comes.
            tk::pump(5);
        }
        grown->finish_rendering();
        grown->set_markdown(doc);
        EXPECT_GT(grown->last_render_start(), 150000u) << "went on from what it had drawn";
        grown->finish_rendering();
        EXPECT_EQ(first_difference(runs(grown->textbox_path()), expected), "same");
        EXPECT_EQ(grown->code_blocks().size(), whole->code_blocks().size());
        EXPECT_EQ(grown->_anchors, whole->_anchors);
        for (const auto& [slug, mark] : whole->_anchors)
            ASSERT_EQ(tk::call({grown->textbox_path(), "index", mark}).str(),
                      tk::call({whole->textbox_path(), "index", mark}).str())
                << slug;
        EXPECT_EQ(grown->label_tables().size(), whole->label_tables().size());
        // The copy buttons of the part drawn before copy their own code.
        ASSERT_FALSE(grown->code_blocks().empty());
        EXPECT_EQ(grown->code_blocks().front().code(), whole->code_blocks().front().code());
        EXPECT_EQ(tk::call({"winfo", "exists", grown->code_blocks().back().header}).to_bool(), true);
    }
    // A text that differs early is drawn afresh.
    auto changed = CTkMarkdown::create(root_);
    changed->set_markdown(doc);
    changed->finish_rendering();
    changed->set_markdown("# New\n\n" + doc);
    EXPECT_EQ(changed->last_render_start(), 0u);
    changed->finish_rendering();
    EXPECT_EQ(tk::call({changed->textbox_path(), "get", "1.0", "1.end"}).str(), "New");
}

// A view told that a key waits for the window whenever the test says so.
class KeyWaits : public CTkMarkdown {
public:
    static std::shared_ptr<KeyWaits> make_one(const ctk::Parent& p) {
        auto v = make<KeyWaits>(translate_options({}), p);
        v->init("");
        return v;
    }
    bool key_waits = false;

protected:
    friend class ctk::Widget;
    using CTkMarkdown::CTkMarkdown;
    bool input_waiting() const override { return key_waits; }
};

TEST_F(Render, ANewDocumentWhileAKeyWaitsLeavesTheLinesInViewUntilItsFirstStepDraws) {
    std::string old_doc, new_doc;
    for (int i = 0; i < 900; ++i) old_doc += "old line " + std::to_string(i) + "\n\n";
    for (int i = 0; i < 50; ++i) new_doc += "new line " + std::to_string(i) + "\n\n";
    auto view = KeyWaits::make_one(root_);
    tk::call({"pack", view->path(), "-fill", "both", "-expand", "1"});
    tk::call({view->textbox_path(), "configure", "-height", "10"});
    view->set_markdown(old_doc);
    view->finish_rendering();
    tk::call({view->textbox_path(), "see", "end"});
    tk::settle();
    auto shown = [&] { return tk::call({view->textbox_path(), "get", "1.0", "end"}).str(); };
    view->key_waits = true;
    view->set_markdown(new_doc);
    // The key goes first: the lines far above the view went, those in view still show.
    EXPECT_TRUE(view->rendering());
    EXPECT_NE(shown().find("old line 899"), std::string::npos) << "what shows stays until the key is served";
    EXPECT_EQ(shown().find("old line 0\n"), std::string::npos) << "the first lines above the view went";
    view->key_waits = false;
    ASSERT_TRUE(pump_until([&] { return !view->rendering(); }, 60000));
    EXPECT_EQ(shown().find("old line"), std::string::npos);
    EXPECT_NE(shown().find("new line 49"), std::string::npos);
}

TEST_F(Render, AnEndWhoseStartMovesOnKeepsWhatItDrewOfTheBlocksItKeeps) {
    // The end of a long streamed answer: its start moves on to a later
    // block as the text grows. Links past the tag limit, code, tables.
    std::string doc;
    for (int i = 0; doc.size() < 200 * 1024; ++i)
        doc += "## Part " + std::to_string(i) + "\n\n- item with **bold** and [a link](https://x.test/" +
               std::to_string(i) + ")\n\n```js\nconst a = " + std::to_string(i) +
               ";\n```\n\n| k | v |\n|---|---|\n| a | " + std::to_string(i) + " |\n\nclosing words.\n\n";
    // A link's tag is its own below the limit and shared past it: the
    // same look either way.
    auto looks = [](const std::string& text_widget) {
        static const ctk_markdown::Regex link_tag(R"(_lnk_(\d+|more))");
        std::string out, in = runs(text_widget);
        std::size_t from = 0;
        while (auto m = link_tag.search(in, from)) {
            out.append(in, from, m->start() - from).append("link");
            from = m->end();
        }
        return out + in.substr(from);
    };
    auto shown = [](const CTkMarkdown& view) { return tk::call({view.textbox_path(), "get", "1.0", "end"}).str(); };
    // Whether a key waits while the head is dropped: then the drop goes in
    // pieces the key comes between, and the render follows once it is gone.
    for (const bool key_waits : {false, true}) {
        SCOPED_TRACE(key_waits ? "a key waits" : "no key waits");
        auto view = KeyWaits::make_one(root_);
        view->set_markdown(doc.substr(0, 80000));
        view->finish_rendering();
        std::size_t start = 0, drawn_to = 80000;
        for (const std::size_t end : {std::size_t{120000}, std::size_t{190000}}) {
            // The last code line it drew whole.
            const std::size_t last_code = doc.rfind("const a = ", drawn_to - 2000);
            const std::string drawn_last = doc.substr(last_code, doc.find(';', last_code) - last_code + 1);
            ASSERT_NE(shown(*view).find(drawn_last), std::string::npos);
            const std::string first_gone = doc.substr(start, doc.find('\n', start) - start) + "\n";
            start = doc.find("## Part", start + 40000);
            SCOPED_TRACE(start);
            // The last code line of the head dropped.
            const std::size_t gone_code = doc.rfind("const a = ", start);
            const std::string last_gone = doc.substr(gone_code, doc.find(';', gone_code) - gone_code + 1);
            const std::string end_text = doc.substr(start, end - start);
            view->key_waits = key_waits;
            view->set_markdown(end_text);
            EXPECT_NE(shown(*view).find(drawn_last), std::string::npos) << "what it showed still shows";
            if (key_waits) {
                EXPECT_TRUE(view->rendering());
                EXPECT_NE(shown(*view).find(last_gone), std::string::npos) << "the head goes after the key";
                // The rest of the drop and the render, a piece each turn
                // while the key still waits, then at once.
                tk::pump(30);
                EXPECT_NE(shown(*view).find(drawn_last), std::string::npos) << "what it showed still shows";
                view->key_waits = false;
                ASSERT_TRUE(pump_until([&] { return !view->rendering(); }, 60000));
            }
            EXPECT_GT(view->last_render_start(), 20000u) << "went on from the blocks it kept";
            EXPECT_EQ(shown(*view).find(first_gone.substr(3)), std::string::npos) << "the dropped head went";
            EXPECT_EQ(shown(*view).find(last_gone), std::string::npos) << "the dropped head went";
            view->finish_rendering();
            auto fresh = CTkMarkdown::create(root_);
            fresh->set_markdown(end_text);
            fresh->finish_rendering();
            EXPECT_EQ(first_difference(looks(view->textbox_path()), looks(fresh->textbox_path())), "same");
            ASSERT_EQ(view->code_blocks().size(), fresh->code_blocks().size());
            ASSERT_EQ(view->label_tables().size(), fresh->label_tables().size());
            EXPECT_EQ(view->code_blocks().front().code(), fresh->code_blocks().front().code());
            for (const auto& block : view->code_blocks())
                ASSERT_TRUE(tk::call({"winfo", "exists", block.header}).to_bool());
            for (const auto& table : view->label_tables())
                ASSERT_TRUE(tk::call({"winfo", "exists", table.frame}).to_bool());
            // A link past the kept head still opens its own address.
            const std::string tb = view->textbox_path();
            const std::string last_link = tk::call({tb, "tag", "prevrange", "_lnk_more", "end"}).list().at(0).str();
            std::vector<std::string> opened;
            ctk_markdown::set_url_opener([&](const std::string& url) { opened.push_back(url); });
            tk::call({tb, "mark", "set", "current", last_link + " +1c"});
            tk::call({"eval", tk::call({tb, "tag", "bind", "_lnk_more", "<Button-1>"}).str()});
            ctk_markdown::set_url_opener(nullptr);
            const std::size_t last_url = end_text.rfind("https://x.test/");
            EXPECT_EQ(opened,
                      std::vector<std::string>{end_text.substr(last_url, end_text.find(')', last_url) - last_url)});
            drawn_to = end;
        }
    }
}

TEST_F(Render, APictureSentInsideItsAddressShowsItsPlaceholderAndNoneOfTheAddress) {
    // Base64 as a model sends it: one line of megabytes, no white space.
    std::string payload;
    while (payload.size() < (3u << 20))
        payload += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg";
    const std::string address = "data:image/png;base64," + payload;
    const std::string stand_in = "<italic>\U0001F5BC\uFE0F [猫]</>";
    const struct {
        const char* what;
        std::string markdown, expected;
    } cases[] = {
        {"alone", "![猫](" + address + ")", stand_in + "\n"},
        {"between words", "看 ![猫](" + address + ") 完", "看 " + stand_in + " 完\n"},
        {"in a list item", "- ![猫](" + address + ")", "<list_bullet>\u2022 </>" + stand_in + "\n"},
        {"its ) still to come", "前 ![猫](" + address.substr(0, 2u << 20), "前 " + stand_in + "\n"},
        {"upper-case scheme", "![猫](DATA:image/png;base64," + payload + ")", stand_in + "\n"},
        {"a link to it", "[看图](" + address + ") 后", "<_lnk_0>看图</> 后\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto view = CTkMarkdown::create(root_);
        view->set_markdown(c.markdown);
        view->finish_rendering();
        const std::string shown = runs(view->textbox_path());
        EXPECT_LT(shown.size(), 4096u) << "no part of the address is text";
        EXPECT_EQ(shown, c.expected);
        EXPECT_TRUE(view->_images.empty());
        EXPECT_EQ(view->picture_fetches(), 0);
    }
    // Streamed: every text on the way shows the placeholder, never the address.
    auto streamed = CTkMarkdown::create(root_);
    const std::string full = "## 图\n\n![猫](" + address + ")\n";
    for (std::size_t at = 10; at < full.size(); at += 256 * 1024 + 7) {
        streamed->set_markdown(full.substr(0, at));
        streamed->finish_rendering();
        const std::string text = tk::call({streamed->textbox_path(), "get", "1.0", "end-1c"}).str();
        EXPECT_EQ(text.find("iVBOR"), std::string::npos) << at;
        EXPECT_EQ(text.find("base64"), std::string::npos) << at;
    }
    streamed->set_markdown(full);
    streamed->finish_rendering();
    EXPECT_EQ(runs(streamed->textbox_path()), "<h2>图</>\n\n" + stand_in + "\n\n");
}

namespace {

// Keeps the address of every link the view makes.
class LinkRecorder : public CTkMarkdown {
public:
    static std::shared_ptr<LinkRecorder> make_one(const ctk::Parent& p) {
        auto v = make<LinkRecorder>(translate_options({}), p);
        v->init("");
        return v;
    }
    void _insert_link(const std::string& text, const std::string& url, const std::string& base_tag) override {
        urls.push_back(url);
        CTkMarkdown::_insert_link(text, url, base_tag);
    }
    std::vector<std::string> urls;

protected:
    friend class ctk::Widget;
    using CTkMarkdown::CTkMarkdown;
};

} // namespace

TEST_F(Render, TheSampleDocumentShowsEveryConstructAndItsInnerLinksReachTheirHeadings) {
    auto view = LinkRecorder::make_one(root_);
    view->picture_reach.may_connect = [](const sockaddr*) { return false; };
    view->_insert_sample();
    view->finish_rendering();
    const std::string tb = view->textbox_path();
    EXPECT_EQ(tk::call({tb, "cget", "-state"}).str(), "disabled");
    ASSERT_EQ(view->code_blocks().size(), 2u);
    EXPECT_NE(view->code_blocks()[0].code().find("def fibonacci(n):"), std::string::npos);
    EXPECT_NE(view->code_blocks()[1].code().find("async"), std::string::npos);
    EXPECT_EQ(view->label_tables().size(), 1u);
    EXPECT_EQ(view->_anchors.size(), 8u); // the title, five sections, two sub-sections
    int inner = 0;
    for (const auto& url : view->urls) {
        if (url.rfind("#", 0) != 0) continue;
        ++inner;
        EXPECT_TRUE(view->_anchors.count(url.substr(1))) << url << " names no heading";
    }
    EXPECT_EQ(inner, 5);
    EXPECT_EQ(view->urls.size(), 7u);
    // The picture could not be fetched here: its placeholder stands in.
    const std::string text = tk::call({tb, "get", "1.0", "end"}).str();
    EXPECT_NE(text.find("\U0001F5BC\uFE0F [Logotipo do Python]"), std::string::npos);
}

TEST_F(Render, ADocumentDrawnAgainAndAgainNamesItsCodeAndTableFramesFromASmallSet) {
    // Tk keeps every window name it has seen: a streamed answer drawn anew
    // many times over must not name a new frame for each code block and
    // table each time.
    auto view = CTkMarkdown::create(root_);
    view->pack({{"fill", "both"}, {"expand", true}});
    std::set<std::string> frames;
    for (int i = 0; i < 15; ++i) {
        const std::string n = std::to_string(i);
        view->set_markdown("# v" + n + "\n\n```py\nx = " + n + "\n```\n\n| a | b |\n|---|---|\n| 1 | " + n + " |\n");
        ASSERT_TRUE(pump_until([&] { return !view->rendering(); }));
        settle();
        int shown = 0;
        for (const std::string& child : tk::call({"winfo", "children", view->path()}).str_list()) {
            const std::string name = child.substr(child.rfind('.') + 1);
            if (name.rfind("code", 0) != 0 && name.rfind("table", 0) != 0) continue;
            frames.insert(name);
            ++shown;
        }
        EXPECT_EQ(shown, 2) << "one code header and one table";
    }
    EXPECT_LE(frames.size(), 3u);
    // The wheel tag of the view's tables goes with the view.
    const std::string wheel = "MdWheel" + view->path();
    EXPECT_FALSE(tk::call({"bind", wheel}).str_list().empty());
    view->destroy();
    settle();
    EXPECT_TRUE(tk::call({"bind", wheel}).str_list().empty());
}

namespace {
// The memory of this process's anonymous mappings outside the C heap, in
// KiB: Tcl's heap is among them; the C heap ("[heap]") holds, besides the
// program's own blocks, Tcl's cells of its values, which Tcl keeps for reuse.
long anonymous_kb_outside_the_c_heap() {
    std::ifstream smaps("/proc/self/smaps");
    long total = 0;
    bool counted = false;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream words(line);
        std::string range, perms, offset, device, inode, path;
        words >> range >> perms >> offset >> device >> inode >> path;
        if (range.find('-') != std::string::npos && !device.empty() && device.find(':') != std::string::npos)
            counted = inode == "0" && path.empty();
        else if (counted && line.rfind("Rss:", 0) == 0) total += std::stol(line.substr(4));
    }
    return total;
}

// Parts [from, to) of a long answer: a heading, inline styles, a list, a
// table and code in each.
std::string answer_parts(int from, int to) {
    std::string doc;
    for (int i = from; i < to; ++i)
        doc += "## Part " + std::to_string(i) + "\n\nSome **bold** words with `code()` and [a link](https://x.test/" +
               std::to_string(i) + ").\n\n- one\n- two\n\n| k | v |\n|---|---|\n| a | " + std::to_string(i) +
               " |\n\n```python\ndef part_" + std::to_string(i) + "(x):\n    return x + 1\n```\n\n";
    return doc;
}
} // namespace

TEST_F(Render, TheFramesOfALongDocumentHoldNoMemoryOnceTheViewIsGone) {
    // A long answer's code headers and tables are alive together, each frame
    // with a name Tk keeps for good: once the view goes, those names may not
    // hold the pages of the blocks drawn around them (some 9 MB here).
    // A short document of the same shape first: what stays for the
    // program's life (fonts, Tk's caches) is there before the long one, which
    // has more parts than the other tests here draw: its names are new to Tk.
    for (const int count : {20, 6000}) {
        tk::give_back_freed_memory();
        const long before = anonymous_kb_outside_the_c_heap();
        auto view = CTkMarkdown::create(root_);
        view->pack({{"fill", "both"}, {"expand", true}});
        view->set_markdown(answer_parts(0, count));
        view->finish_rendering();
        settle();
        ASSERT_EQ(view->code_blocks().size(), static_cast<std::size_t>(count));
        const long standing = anonymous_kb_outside_the_c_heap() - before;
        view->destroy();
        view.reset();
        settle();
        tk::give_back_freed_memory();
        if (count < 6000) continue;
        const long after = anonymous_kb_outside_the_c_heap();
        ASSERT_GT(before, 0);
        ASSERT_GT(standing, 16 * 1024) << "the view took only " << standing << " KiB";
        EXPECT_LT(after - before, standing / 30)
            << "before " << before << " KiB, standing " << standing << " KiB more, after " << after << " KiB";
    }
}

TEST_F(Render, WhatTheWindowMakesWhileAnswersStreamHoldsNoPageOfTheirViewsOnceTheyAreGone) {
    // While an answer streams, the rest of the window goes on making what it
    // keeps (rows, the list of conversations): once the answer's view goes,
    // those blocks may not hold the pages of what the view drew, answer
    // after answer.
    auto rows = ctk::CTkFrame::create(root_);
    auto add_rows = [&](int n) {
        for (int i = 0; i < n; ++i) {
            auto label = ctk::CTkLabel::create(rows, {{"text", "row " + std::to_string(i)}});
            label->pack();
        }
    };
    // What stays for the program's life (fonts, Tk's caches, the names) is
    // there before we count.
    {
        auto view = CTkMarkdown::create(root_);
        view->set_markdown(answer_parts(0, 1200));
        view->finish_rendering();
        add_rows(1);
        view->destroy();
        settle();
    }
    for (int answer = 0; answer < 4; ++answer) {
        tk::give_back_freed_memory();
        const long before = anonymous_kb_outside_the_c_heap();
        auto view = CTkMarkdown::create(root_);
        view->pack({{"fill", "both"}, {"expand", true}});
        std::string text;
        for (int piece = 0; piece < 60; ++piece) {
            text += answer_parts(piece * 20, piece * 20 + 20);
            view->set_markdown(text);
            view->finish_rendering();
            add_rows(4);
        }
        settle();
        const long standing = anonymous_kb_outside_the_c_heap() - before;
        view->destroy();
        view.reset();
        settle();
        tk::give_back_freed_memory();
        const long after = anonymous_kb_outside_the_c_heap();
        ASSERT_GT(before, 0);
        ASSERT_GT(standing, 8 * 1024) << "the view took only " << standing << " KiB";
        // The rows stay, and take a little (some 1.5 MB; nothing without them).
        EXPECT_LT(after - before, standing / 4) << "answer " << answer << ": before " << before << " KiB, standing "
                                                << standing << " KiB more, after " << after << " KiB";
    }
}
