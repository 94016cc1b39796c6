// The PDF adapter with the in-tree pdf-worker on PDFs made by groff,
// pango-view and img2pdf, and with scripted workers for its failures.
#include <gtest/gtest.h>

#include "testing/ci_skip.h"
#include "fixtures.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/pdf_adapter.h"
#include "testing/temp_env.h"

using pavo_base::to_json;
using pavo_base::Value;

TEST(PdfHeadings, HeadingRule) {
    // A number counts without a dot after it, so "1 Introduction" is a heading and "1.
    // Introduction" is not, while inner dots as in 2.3.1 are fine. Leading blanks and a tab as
    // separator are accepted. Among the Chinese chapter numbers 十二 passes and 一百 does not.
    struct Case {
        std::string line;
        bool heading;
    } cases[] = {{"1 Introduction", true}, {"1. Introduction", false}, {"2.3.1 Results", true},
                 {"2023 年度报告", true},  {"第十二章 总结", true},    {"第3节", true},
                 {"第一百章", false},      {"摘要：本文", true},       {"目录", true},
                 {"参考文献", true},       {"  12\tx", true},          {"Introduction", false}};
    for (const Case& c : cases) EXPECT_EQ(pd::re_heading(c.line), c.heading) << c.line;
}

TEST(PdfAdapter, ReadsRealPdfsPagesHeadingsAndScans) {
    if (!have_tool("groff") || !have_tool("pango-view") || !have_tool("img2pdf"))
        SKIP_UNLESS_CI() << "groff, pango-view and img2pdf are needed (scripts/install-deps)";
    TempDir dir;
    pd::PdfAdapter pdf(doc_fixtures::built_program_root());
    ASSERT_TRUE(pdf.available());

    doc_fixtures::make_pdf_groff(dir / "doc-1--report.pdf",
                                 ".NH\nIntroduction\n.PP\nRevenue grew in the first year.\n"
                                 ".bp\n.SH\nRESULTS\n.PP\nProfit rose on the second page.\n");
    const pd::DocumentRecord r = pdf.parse(dir / "doc-1--report.pdf", "doc-1");
    // The "doc-1--" prefix, which is the id passed in plus two dashes, is dropped from the file
    // name.
    EXPECT_EQ(r.file_name, "report.pdf");
    EXPECT_EQ(r.parser, "pypdf-isolated");
    EXPECT_EQ(r.status, "parsed");
    EXPECT_EQ(r.pages_or_slides, 2);
    EXPECT_EQ(to_json(r.paragraphs[0]), R"({"text": "1. Introduction", "page": 1, "path": "/page[1]/paragraph[1]"})");
    // groff numbers the .NH heading as "1. Introduction", which the heading rule refuses because
    // of the dot, so the list of sections starts with RESULTS on page two.
    EXPECT_EQ(to_json(r.sections), R"([{"title": "RESULTS", "page": 2, "path": "/page[2]/paragraph[2]"}])");
    EXPECT_EQ(r.metadata.get("page_count"), Value(2));
    EXPECT_NE(r.summary.find("Revenue grew in the first year.\n"), std::string::npos);

    doc_fixtures::make_pdf_chinese(dir / "zh.pdf", "第一章 概述\n\n这是一个中文文档，收入增长百分之十二。\n");
    const pd::DocumentRecord zh = pdf.parse(dir / "zh.pdf", "doc-2");
    EXPECT_EQ(to_json(zh.sections), R"([{"title": "第一章 概述", "page": 1, "path": "/page[1]/paragraph[1]"}])");
    EXPECT_EQ(zh.paragraphs[1].get("text"), Value("这是一个中文文档，收入增长百分之十二。"));

    doc_fixtures::make_pdf_scan(dir / "scan.pdf");
    const pd::DocumentRecord scan = pdf.parse(dir / "scan.pdf", "doc-3");
    // The page is a picture without text, so the parse succeeds but the status asks for OCR and
    // the page is listed.
    EXPECT_EQ(scan.status, "needs_ocr");
    EXPECT_TRUE(scan.needs_ocr);
    EXPECT_EQ(to_json(scan.scanned_pages), "[1]");
    EXPECT_EQ(to_json(scan.warnings), R"(["部分页面提取文字过少，疑似扫描页；当前未配置 OCR，内容可能不完整。"])");

    // The worker's own message reaches the user, without the PDF library's diagnostics.
    testing_support::write_file(dir / "broken.pdf", "%PDF-1.4 nothing else");
    EXPECT_EQ(doc_fixtures::error_of([&] { pdf.parse(dir / "broken.pdf", "doc-4"); }),
              "无法读取 PDF 文件（文件损坏或不是 PDF）：" + (dir / "broken.pdf").string());
}

TEST(PdfAdapter, WorkerProtocolFailures) {
    TempDir dir;
    testing_support::write_file(dir / "a.pdf", "%PDF");
    auto error_of = [&](const std::string& script) {
        // The counter is static so that it survives between calls and each script gets a root
        // folder of its own. An empty return means that parse succeeded.
        static int n = 0;
        pd::PdfAdapter pdf(fake_pdf_root(dir / std::to_string(++n), script));
        try {
            pdf.parse(dir / "a.pdf", "doc-x");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(error_of("exit 2"), "PDF 解析失败");
    EXPECT_EQ(error_of("echo '  encrypted  ' >&2; exit 1"), "encrypted");
    // Output on stderr matters when the exit code is nonzero; with exit 0 it is ignored, and an
    // object without pages is a valid answer.
    EXPECT_EQ(error_of("echo warn >&2; echo '{}'"), "");
    EXPECT_NE(error_of("echo 'not json'"), "");
    // A page marked as a scan needs its number, and the error text is the name of the missing key.
    // Below, unmarked pages without a number are read as page 0.
    EXPECT_EQ(error_of(R"(echo '{"pages": [{"suspected_scan": true}]}')"), "page");
    // A page number past any page count is refused, not cast.
    EXPECT_EQ(error_of(R"(echo '{"pages": [{"page": 3e28, "paragraphs": ["x"]}]}')").substr(0, 20),
              "invalid page number:");

    // The three-argument command line and an empty answer.
    pd::PdfAdapter args(fake_pdf_root(dir / "args", R"(echo "{\"metadata\": {\"argv\": \"$*\"}}")"));
    const pd::DocumentRecord r = args.parse(dir / "a.pdf", "doc-y");
    // The fake stands in for the interpreter, so "$*" shows what follows it: the worker's path and
    // the PDF.
    EXPECT_EQ(r.metadata.get("argv"), Value(args.worker().string() + " " + (dir / "a.pdf").string()));
    EXPECT_EQ(r.status, "parsed");
    EXPECT_EQ(r.pages_or_slides, 0);
    EXPECT_EQ(r.summary, "");

    pd::PdfAdapter pageless(fake_pdf_root(dir / "p0", R"(echo '{"pages": [{"paragraphs": ["", "x"]}, {}, {}]}')"));
    const pd::DocumentRecord p = pageless.parse(dir / "a.pdf", "doc-z");
    EXPECT_EQ(
        to_json(p.paragraphs),
        R"([{"text": "", "page": 0, "path": "/page[0]/paragraph[1]"}, {"text": "x", "page": 0, "path": "/page[0]/paragraph[2]"}])");
    // Three pages without text join to two line feeds.
    EXPECT_EQ(p.summary, "\n\n");

    // Removing the interpreter alone makes the adapter unavailable, and parse then refuses.
    fs::remove(args.python());
    EXPECT_FALSE(args.available());
    EXPECT_THROW(args.parse(dir / "a.pdf", "doc-y"), pd::DocumentParserUnavailable);
}
