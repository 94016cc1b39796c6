// Office documents end to end through the in-tree officecli: Markdown to DOCX,
// XLSX and PPTX read back by pandoc and ssconvert, and documents made by
// pandoc and ssconvert read into records.
#include <gtest/gtest.h>

#include "testing/ci_skip.h"
#include "fixtures.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/officecli_adapter.h"
#include "testing/temp_env.h"

using pavo_base::Dict;
using pavo_base::to_json;
using pavo_base::Value;
using Adapter = pd::OfficeCliAdapter;

namespace {
// One sample for each kind of block that the DOCX test looks for afterwards: two heading levels,
// mixed Chinese and English text, both list types, a table and a fenced code block. Changing a
// line here means changing the expected strings in that test.
const char* kPaper = R"(# 研究背景

近年来，人工智能发展迅速。This paragraph mixes English.

## 方法

- 第一步：收集数据
- 第二步：分析

1. ordered one
2. ordered two

| 指标 | 数值 |
|---|---|
| 收入 | 120 |

```
code line
```
)";

} // namespace

TEST(OfficeCreation, MarkdownToDocxReadsBackWithPandoc) {
    if (!have_tool("pandoc")) SKIP_UNLESS_CI() << "pandoc is not installed (scripts/install-deps)";
    TempHome home;
    TempDir dir;
    Adapter tool(doc_fixtures::built_program_root());
    const fs::path out = dir / "nested" / "paper.docx";
    // Nothing has made the "nested" folder, so the call has to create the parent folder itself. It
    // returns the path it was given.
    EXPECT_EQ(tool.create_office_from_markdown(out, kPaper, {.title = "论文标题"}), out);
    const std::string markdown = sh("pandoc -f docx -t markdown '" + out.string() + "'");
    // Pandoc pads list markers to four columns, hence "-   " and "1.  ". The last string has one
    // space and no pipes, so it matches a table row whose cells are joined by a single space.
    for (const char* expected : {"# 研究背景", "## 方法", "-   第一步：收集数据", "1.  ordered one",
                                 "近年来，人工智能发展迅速。", "code line", "收入 120"})
        EXPECT_NE(markdown.find(expected), std::string::npos) << expected << "\n" << markdown;
    // Many paragraphs go in batches of 24 and all arrive in order.
    std::string many;
    // Sixty paragraphs fill two batches and leave 12 for a third, so the text crosses two batch
    // boundaries. The blank line after each one keeps it a separate paragraph.
    for (int i = 1; i <= 60; ++i) many += "para " + std::to_string(i) + "\n\n";
    tool.create_docx_from_markdown(dir / "many.docx", many);
    const std::string text = sh("pandoc -f docx -t plain '" + (dir / "many.docx").string() + "'");
    // The newline in the search string keeps "para 1" from matching "para 10" to "para 19".
    EXPECT_NE(text.find("para 1\n"), std::string::npos);
    EXPECT_LT(text.find("para 24\n"), text.find("para 25\n"));
    EXPECT_NE(text.find("para 60"), std::string::npos);
}

TEST(OfficeCreation, MarkdownToXlsxReadsBackWithSsconvert) {
    if (!have_tool("ssconvert")) SKIP_UNLESS_CI() << "ssconvert (gnumeric) is not installed (scripts/install-deps)";
    TempHome home;
    TempDir dir;
    Adapter tool(doc_fixtures::built_program_root());
    const fs::path out = dir / "table.xlsx";
    // The "- 备注" line follows the table without a blank line, and still has to end the table and
    // become a row of its own without its list marker.
    tool.create_office_from_markdown(out, "| 指标 | 数值 |\n|---|---|\n| 收入 | 120 |\n| 成本, 含税 | 80 |\n- 备注",
                                     {.title = "报表"});
    sh("ssconvert '" + out.string() + "' '" + (dir / "table.csv").string() + "'");
    // The title is row 1 and the table header row 2. Single-cell rows are padded to the sheet's
    // two columns, which gives "报表," and "备注,", and the cell that holds a comma is quoted.
    EXPECT_EQ(testing_support::read_file(dir / "table.csv"), "报表,\n指标,数值\n收入,120\n\"成本, 含税\",80\n备注,\n");
    // The header row carries the bold, filled style; others only wrap and top alignment.
    const Value tree = Adapter::data(tool.run_json({"get", out.string(), "/", "--depth", "6"}));
    // B3 follows from the title taking row 1 and the header row 2: the first data row is row 3,
    // and its second column holds 120.
    EXPECT_NE(to_json(tree).find("\"path\": \"/Sheet1/B3\", \"text\": \"120\""), std::string::npos);
    // 121 cells go in two batches and all arrive.
    std::string wide;
    for (int r = 0; r < 11; ++r) {
        wide += "|";
        for (int c = 0; c < 11; ++c) wide += " r" + std::to_string(r) + "c" + std::to_string(c) + " |";
        wide += "\n";
    }
    tool.create_xlsx_from_markdown(dir / "wide.xlsx", wide);
    sh("ssconvert '" + (dir / "wide.xlsx").string() + "' '" + (dir / "wide.csv").string() + "'");
    const std::string csv = testing_support::read_file(dir / "wide.csv");
    // r10c10 is the 121st and last cell, so it is the one that would be lost if writing stopped
    // after a full first batch.
    EXPECT_NE(csv.find("r10c10"), std::string::npos);
}

TEST(OfficeCreation, MarkdownToPptxAndTemplates) {
    TempHome home;
    TempDir dir;
    Adapter tool(doc_fixtures::built_program_root());
    // The upper-case extension checks that both the writer and the parser are chosen without
    // regard to case.
    const fs::path deck = dir / "deck.PPTX";
    tool.create_office_from_markdown(deck, "# One\n- a\n- b\n# Two", {.title = "演示标题"});
    const pd::DocumentRecord read = tool.parse(deck, "doc-deck");
    // The title takes slide 1 and "# One" with its bullets slide 2. "# Two" has nothing under it
    // and adds no third slide.
    EXPECT_EQ(read.pages_or_slides, 2);
    EXPECT_EQ(
        to_json(read.sections),
        R"([{"title": "演示标题", "path": "/slide[1]", "slide": 1}, {"title": "One", "path": "/slide[2]", "slide": 2}])");
    EXPECT_NE(read.summary.find("One\na\nb"), std::string::npos);

    // A template with fields: values (Chinese unescaped) fill them, then the body follows.
    const fs::path tpl = dir / "Template.DOCX";
    // The package must exist before text is appended, because append_markdown refuses a missing
    // file, as checked further down.
    tool.create_document(tpl);
    tool.append_markdown(tpl, "学校：{{ school }}\n\n作者：{{author}}");
    const fs::path paper = dir / "paper.docx";
    tool.create_docx_from_markdown(paper, "# 正文",
                                   {.template_path = tpl, .merge_values = Dict{{"school", "第一中学"}}});
    const std::string text = Adapter::text(Adapter::data(tool.run_json({"view", paper.string(), "text"})));
    // The field written with inner spaces is filled. {{author}} has no value in merge_values and
    // stays as it stands instead of becoming empty or failing the merge.
    EXPECT_EQ(text, "学校：第一中学\n\n作者：{{author}}\n正文");

    EXPECT_EQ(error_of([&] { tool.create_docx_from_markdown(dir / "p.docx", "x", {.template_path = dir / "t.dotx"}); }),
              "论文模板必须是存在的 DOCX 文件。");
    // This template does exist but is a DOCX, so existence alone is not enough: the extension must
    // fit the format being written.
    EXPECT_EQ(error_of([&] { tool.create_xlsx_from_markdown(dir / "p.xlsx", "x", {.template_path = tpl}); }),
              "Excel 模板必须是存在的 XLSX 文件。");
    EXPECT_EQ(error_of([&] { tool.create_office_from_markdown(dir / "data.csv", "x"); }),
              "Office 最终格式必须是 DOCX、PPTX 或 XLSX。");
    EXPECT_EQ(error_of([&] { tool.create_document(dir / "sub" / "notes.txt"); }),
              "OfficeCLI 输出必须是 DOCX、XLSX 或 PPTX。");
    // The extension is refused before the parent folder is made, so a rejected call leaves nothing
    // on disk.
    EXPECT_FALSE(fs::exists(dir / "sub"));
    EXPECT_EQ(error_of([&] { tool.append_markdown(dir / "missing.docx", "x"); }),
              "只能向已经存在的 DOCX 写入论文内容。");
    // A lone fence opens a code block with no lines in it, so there is no text to write. That is
    // found only after the package has been created.
    EXPECT_EQ(error_of([&] { tool.create_docx_from_markdown(dir / "fence.docx", "```"); }), "没有可写入 DOCX 的正文。");
    EXPECT_TRUE(fs::exists(dir / "fence.docx")) << "the created package stays";
    // A body writer refusal after a workbook was made: the workbook stays.
    EXPECT_EQ(error_of([&] { tool.create_docx_from_markdown(dir / "book.xlsx", "x"); }),
              "只能向已经存在的 DOCX 写入论文内容。");
    // The file exists by the time the body writer refuses it, so the same message covers a wrong
    // extension as well as a missing file.
    EXPECT_TRUE(fs::exists(dir / "book.xlsx"));
}

// The preview is the tool's HTML page of the document, written where the
// caller says; a file the tool cannot read fails with the tool's words and
// leaves no page.
TEST(OfficePreview, AnHtmlPageOfTheDocumentIsWrittenWhereAsked) {
    TempHome home;
    TempDir dir;
    Adapter tool(doc_fixtures::built_program_root());
    const fs::path doc = dir / "plan.docx";
    tool.create_docx_from_markdown(doc, "# 项目计划\n\n第一阶段完成数据收集。");
    // The space in the name checks that the output path reaches the tool as one argument.
    const fs::path page = dir / "plan preview.html";
    EXPECT_EQ(tool.preview_html(doc, page), page);
    const std::string html = testing_support::read_file(page);
    EXPECT_NE(html.find("<html"), std::string::npos) << html.substr(0, 200);
    EXPECT_NE(html.find("第一阶段完成数据收集。"), std::string::npos) << html.substr(0, 400);

    write_file(dir / "broken.docx", "not a package");
    // Only the presence of a message is checked, as its wording belongs to the tool.
    EXPECT_FALSE(error_of([&] { tool.preview_html(dir / "broken.docx", dir / "broken.html"); }).empty());
    EXPECT_FALSE(fs::exists(dir / "broken.html"));
}

TEST(OfficeReading, DocumentsMadeByPandocAndSsconvert) {
    if (!have_tool("pandoc") || !have_tool("ssconvert")) SKIP_UNLESS_CI() << "pandoc and ssconvert are needed";
    TempHome home;
    TempDir dir;
    Adapter tool(doc_fixtures::built_program_root());
    doc_fixtures::pandoc_from_markdown(dir / "doc-1--report.docx",
                                       "# Annual report\n\nRevenue grew.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
    // The file on disk carries an id prefix, while the record shows the plain name "report.docx"
    // and keeps the third argument as its source path.
    const pd::DocumentRecord docx = tool.parse(dir / "doc-1--report.docx", "doc-1", "/home/u/report.docx");
    EXPECT_EQ(docx.file_name, "report.docx");
    EXPECT_EQ(docx.file_type, "docx");
    EXPECT_EQ(docx.parser, "officecli");
    EXPECT_EQ(docx.source_path, "/home/u/report.docx");
    EXPECT_EQ(to_json(docx.sections), R"([{"title": "Annual report", "path": "/body/p[1]"}])");
    // Headings count as paragraphs too, so index 0 is "Annual report" and the body text comes
    // second.
    EXPECT_EQ(docx.paragraphs[1].get("text"), Value("Revenue grew."));
    // Tables are numbered apart from paragraphs, hence tbl[1] after two paragraphs. The header is
    // simply the first entry of "rows".
    EXPECT_EQ(to_json(docx.tables), R"([{"path": "/body/tbl[1]", "rows": [["a", "b"], ["1", "2"]]}])");
    EXPECT_EQ(docx.pages_or_slides, 1);
    // This has to change together with the version of the in-tree tool.
    EXPECT_EQ(docx.metadata.get("officecli_version"), Value("1.0.3"));
    EXPECT_FALSE(docx.styles.empty());

    doc_fixtures::pandoc_from_markdown(dir / "deck.pptx",
                                       "# Slide One\n\n- point a\n- point b\n\n# 第二页\n\n内容文字\n");
    const pd::DocumentRecord pptx = tool.parse(dir / "deck.pptx", "doc-3");
    EXPECT_EQ(pptx.pages_or_slides, 2);
    EXPECT_EQ(to_json(pptx.sections), R"([{"title": "Slide One", "path": "/slide[1]", "slide": 1}, )"
                                      R"({"title": "第二页", "path": "/slide[2]", "slide": 2}])");
    // Paragraph records of a deck are per shape, not per line: the title is shape 1, and both
    // bullets share shape 2, joined by a newline.
    EXPECT_EQ(to_json(pptx.paragraphs[1]), R"({"text": "point a\npoint b", "path": "/slide[1]/shape[2]", "slide": 1})");
    EXPECT_EQ(pptx.summary, "Slide One\npoint a\npoint b\n第二页\n内容文字");

    doc_fixtures::ssconvert_from_csv(dir / "book.xlsx", "name,score\nAlice,90\n");
    const pd::DocumentRecord xlsx = tool.parse(dir / "book.xlsx", "doc-2");
    EXPECT_EQ(xlsx.pages_or_slides, 1);
    // ssconvert names the sheet after the CSV file it read.
    EXPECT_EQ(to_json(xlsx.metadata.get("sheet_names")), R"(["book.xlsx.csv"])") << to_json(xlsx.metadata);
    // A workbook gives one paragraph record per cell, with the sheet name both in the path and in
    // its own field.
    EXPECT_EQ(to_json(xlsx.paragraphs[0]),
              R"({"text": "name", "path": "/book.xlsx.csv/A1", "sheet": "book.xlsx.csv"})");
    // The summary puts tabs between cells and newlines between rows, and the number appears as
    // plain text.
    EXPECT_EQ(xlsx.summary, "name\tscore\nAlice\t90");
}
