// Hostile files a user might attach, made in the test: each adapter refuses
// them with its own text, and neither the program nor the tool it runs grows
// by more than a bounded amount (measured in a forked child from /proc and, for
// the tool, from the kernel's peak resident size of the child it waited for).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_files.h"
#include "pavo_base/json.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/file_store.h"
#include "pavo_documents/officecli_adapter.h"
#include "pavo_documents/pdf_adapter.h"
#include "pavo_documents/service.h"
#include "pavo_documents/zip_adapter.h"
#include "testing/png_bytes.h"
#include "testing/temp_env.h"

namespace {

constexpr std::int64_t kBoundKib = 256 * 1024;

// The error's type and text as "Type: text", or "parsed" with what `parsed` says.
std::string outcome(const std::function<std::string()>& run) {
    try {
        return "parsed: " + run();
    } catch (const pd::DocumentLimitError& e) {
        return std::string("DocumentLimitError: ") + e.what();
    } catch (const pd::UnsafeArchiveError& e) {
        return std::string("UnsafeArchiveError: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
}

struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string expected;
};

void expect_bounded(const hostile_files::ChildRun& run, const std::string& name) {
    EXPECT_GE(run.growth_kib, 0) << name;
    EXPECT_LT(run.growth_kib, kBoundKib) << name << ": the program grew by " << run.growth_kib / 1024 << " MB";
    EXPECT_LT(run.children_peak_kib, kBoundKib)
        << name << ": the tool peaked at " << run.children_peak_kib / 1024 << " MB";
}

} // namespace

TEST(HostileDocuments, ZipWhoseHeadersUnderstateSizesStopsAtTheDeclaredSize) {
    TempDir dir;
    const pd::DocumentLimits limits;
    struct ZipCase {
        std::string name;
        std::uint64_t real, declared;
        std::string expected;
    };
    const std::vector<ZipCase> cases{
        {"40 MB declared as 100 bytes", 40u << 20, 100, "UnsafeArchiveError: 压缩包压缩比异常，疑似压缩炸弹。"},
        {"1 MB declared as empty", 1u << 20, 0, "UnsafeArchiveError: 压缩包压缩比异常，疑似压缩炸弹。"},
        {"300 MB declared as 1,000 bytes", 300u << 20, 1000, "UnsafeArchiveError: 压缩包压缩比异常，疑似压缩炸弹。"},
    };
    int n = 0;
    for (const ZipCase& c : cases) {
        const fs::path zip = dir / (std::to_string(++n) + ".zip");
        hostile_files::lying_zip(zip, c.real, c.declared);
        const fs::path out = dir / ("out" + std::to_string(n));
        const auto run = hostile_files::run_in_child([&] {
            return outcome([&] { return std::to_string(pd::ZipAdapter().safe_extract(zip, out, limits).size()); });
        });
        EXPECT_EQ(run.text, c.expected) << c.name;
        expect_bounded(run, c.name);
        // Nothing past the declared size reached the disk.
        ASSERT_TRUE(fs::exists(out / "report.txt")) << c.name;
        EXPECT_LE(fs::file_size(out / "report.txt"), c.declared) << c.name;
    }
    // The same member with honest headers is written whole (its ratio allowed).
    const fs::path honest = dir / "honest.zip";
    hostile_files::lying_zip(honest, 1u << 20, 1u << 20);
    pd::DocumentLimits generous = limits;
    generous.max_compression_ratio = 100000;
    const auto files = pd::ZipAdapter().safe_extract(honest, dir / "honest", generous);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::file_size(files[0]), 1u << 20);
}

TEST(HostileDocuments, OfficeFilesAreRefusedByTheirLimitsWithinBoundedMemory) {
    TempHome home;
    TempDir dir;
    const std::vector<Case> cases{
        // Its 3 MB part may inflate to 600 MB by the ratio; the part limit (100 MiB) comes first.
        {"zip-bomb DOCX (3 MB holding 1 GiB)", [](const fs::path& p) { hostile_files::zip_bomb_docx(p); },
         "DocumentLimitError: Office 文件解压后大小超过限制。"},
        // 30 MiB in some 90 KB: past the ratio long before the part limit.
        {"DOCX holding 30 MiB", [](const fs::path& p) { hostile_files::zip_bomb_docx(p, 30); },
         "DocumentLimitError: Office 文件压缩比异常，疑似压缩炸弹。"},
        {"long XLSX (a million rows)", [](const fs::path& p) { hostile_files::long_xlsx(p); },
         "DocumentLimitError: 工作表行数超过限制。"},
        {"XLSX with a cell in column 50,000,000", [](const fs::path& p) { hostile_files::far_column_xlsx(p); },
         "DocumentLimitError: 工作表单元格引用超出范围：" + hostile_files::column_letters(50000000) + "1"},
        {"XLSX with the reference ZZZZZZZ99999999999",
         [](const fs::path& p) { hostile_files::cell_ref_xlsx(p, "ZZZZZZZ99999999999"); },
         "DocumentLimitError: 工作表单元格引用超出范围：ZZZZZZZ99999999999"},
    };
    const pd::OfficeCliAdapter office(doc_fixtures::built_program_root());
    int n = 0;
    for (const Case& c : cases) {
        const fs::path file = dir / ("doc-" + std::to_string(++n) + "--hostile" +
                                     (c.name.find("DOCX") != std::string::npos ? ".docx" : ".xlsx"));
        c.make(file);
        const auto run =
            hostile_files::run_in_child([&] { return outcome([&] { return office.parse(file, "doc-1").status; }); });
        EXPECT_EQ(run.text, c.expected) << c.name;
        expect_bounded(run, c.name);
    }
}

TEST(HostileDocuments, OfficeFilesThatRepeatATextStopAtTheAnswerLimit) {
    TempHome home;
    TempDir dir;
    const std::string answer_limit = "DocumentLimitError: OfficeCLI 输出超过大小限制。";
    const std::vector<Case> cases{
        // 190 KB: one 10,000-character string in 100,000 cells, 1 GB of cell text.
        {"XLSX sharing one string among 100,000 cells", [](const fs::path& p) { hostile_files::shared_string_xlsx(p); },
         answer_limit},
        {"XLSX sharing a 30,000-character string",
         [](const fs::path& p) { hostile_files::shared_string_xlsx(p, 30000); }, answer_limit},
        {"PPTX listing one slide 100,000 times", [](const fs::path& p) { hostile_files::repeated_slide_pptx(p); },
         answer_limit},
        // Its text is small, but as a tree its 1.5 million runs take some 300 MB.
        {"DOCX of 1.5 million one-letter runs", [](const fs::path& p) { hostile_files::many_runs_docx(p); },
         "DocumentLimitError: Office 文件解压后大小超过限制。"},
    };
    const pd::OfficeCliAdapter office(doc_fixtures::built_program_root());
    int n = 0;
    for (const Case& c : cases) {
        const std::string suffix = c.name.substr(0, 4) == "XLSX"   ? ".xlsx"
                                   : c.name.substr(0, 4) == "PPTX" ? ".pptx"
                                                                   : ".docx";
        const fs::path file = dir / ("doc-" + std::to_string(++n) + "--repeated" + suffix);
        c.make(file);
        const auto run =
            hostile_files::run_in_child([&] { return outcome([&] { return office.parse(file, "doc-1").status; }); });
        EXPECT_EQ(run.text, c.expected) << c.name;
        expect_bounded(run, c.name);
    }
}

TEST(HostileDocuments, SparseWideSheetStaysSparse) {
    TempHome home;
    TempDir dir;
    // 300 rows with cells in columns A and XFD: read as two cells a row, not 16,384.
    const fs::path file = dir / "doc-1--wide.xlsx";
    hostile_files::wide_rows_xlsx(file);
    const pd::OfficeCliAdapter office(doc_fixtures::built_program_root());
    const auto run = hostile_files::run_in_child([&] {
        return outcome([&] {
            const pd::DocumentRecord r = office.parse(file, "doc-1");
            const pavo_base::Value rows = r.tables[0].get("rows");
            return std::to_string(rows.as_list().size()) + " rows, first " + pavo_base::to_json(rows.as_list()[0]) +
                   ", " + std::to_string(r.paragraphs.size()) + " paragraphs";
        });
    });
    EXPECT_EQ(run.text, R"(parsed: 300 rows, first ["left 1", "right 1"], 600 paragraphs)");
    expect_bounded(run, "wide rows");
}

TEST(HostileDocuments, PdfStreamBombIsRefusedBeforeItInflates) {
    TempDir dir;
    const fs::path file = dir / "doc-1--bomb.pdf";
    hostile_files::stream_bomb_pdf(file);
    const pd::PdfAdapter pdf(doc_fixtures::built_program_root());
    const auto run =
        hostile_files::run_in_child([&] { return outcome([&] { return pdf.parse(file, "doc-1").status; }); });
    EXPECT_EQ(run.text, "other error: PDF 内容解压后超过大小限制，疑似压缩炸弹。");
    expect_bounded(run, "stream bomb");
}

// A page whose content nests the graphics state a million deep costs the
// reader a copy of the state for each level: the worker refuses it before
// poppler builds one, however the nesting is spread over the file.
TEST(HostileDocuments, PdfNestingTheGraphicsStateTooDeepIsRefusedBeforeItIsBuilt) {
    const std::vector<Case> cases = {
        {"1,500,000 levels on one page", [](const fs::path& f) { hostile_files::nested_state_pdf(f, 1500000, 1); }, ""},
        {"500,000 levels on each of 20 pages sharing the stream",
         [](const fs::path& f) { hostile_files::nested_state_pdf(f, 500000, 20); }, ""},
        {"a stream leaving 100 open named 1,000 times",
         [](const fs::path& f) { hostile_files::repeated_open_state_pdf(f, 1000, 100); }, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path file = dir / "doc-1--state.pdf";
        c.make(file);
        EXPECT_LT(fs::file_size(file), 64u << 10) << c.name;
        const pd::PdfAdapter pdf(doc_fixtures::built_program_root());
        const auto run =
            hostile_files::run_in_child([&] { return outcome([&] { return pdf.parse(file, "doc-1").status; }); });
        EXPECT_EQ(run.text, "other error: PDF 页面的图形状态嵌套过深，读取所需内存过大，疑似恶意文件。") << c.name;
        expect_bounded(run, c.name);
    }
    // What only looks like the operator is none: the letter in a text, a
    // comment, a hex string or an inline image's data; and a page that keeps
    // a few levels open in each of its streams reads as usual (pages of so
    // little text read as suspected scans).
    std::string qs;
    for (int i = 0; i < 5000; ++i) qs += "q ";
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> readable = {
        {"in a text",
         [&](const fs::path& f) { hostile_files::content_pdf(f, "BT /F1 12 Tf 72 700 Td (" + qs + ") Tj ET"); }},
        {"in a comment",
         [&](const fs::path& f) { hostile_files::content_pdf(f, "% " + qs + "\nBT /F1 12 Tf (a) Tj ET"); }},
        {"in a hex string",
         [&](const fs::path& f) { hostile_files::content_pdf(f, "BT /F1 12 Tf <" + qs + "> Tj ET"); }},
        {"in inline image data",
         [&](const fs::path& f) {
             hostile_files::content_pdf(f, "BI /W 1 /H 1 /CS /G /BPC 8 ID " + qs + "EI BT (a) Tj ET");
         }},
        {"a few open in each of 20 streams",
         [](const fs::path& f) { hostile_files::repeated_open_state_pdf(f, 20, 3); }},
    };
    for (const auto& [name, make] : readable) {
        TempDir dir;
        const fs::path file = dir / "doc-2--few.pdf";
        make(file);
        const pd::PdfAdapter pdf(doc_fixtures::built_program_root());
        const std::string read = outcome([&] { return pdf.parse(file, "doc-2").status; });
        EXPECT_TRUE(read == "parsed: parsed" || read == "parsed: needs_ocr") << name << ": " << read;
    }
}

// A PDF of more pages than one reading takes gives its first pages, and the
// record says where the reading stopped.
TEST(HostileDocuments, APdfOfTooManyPagesGivesItsFirstPagesAndSaysWhereItStopped) {
    TempDir dir;
    const fs::path file = dir / "doc-1--pages.pdf";
    hostile_files::empty_pages_pdf(file, 10050);
    const pd::PdfAdapter pdf(doc_fixtures::built_program_root());
    const auto run = hostile_files::run_in_child([&] {
        return outcome([&] {
            const pd::DocumentRecord r = pdf.parse(file, "doc-1");
            return std::to_string(r.pages_or_slides) + " pages of " + pavo_base::to_json(r.metadata.get("page_count")) +
                   "; " + pavo_base::to_json(r.warnings);
        });
    });
    EXPECT_EQ(run.text,
              "parsed: 10000 pages of 10050; "
              R"(["PDF 共 10050 页，只读取了前 10000 页（页数超过上限 10000 页），第 10001 页起的内容未读取。", )"
              R"("部分页面提取文字过少，疑似扫描页；当前未配置 OCR，内容可能不完整。"])");
    expect_bounded(run, "many pages");
}

TEST(HostileDocuments, RefusalReachesTheFailedRecordAsItsWarning) {
    TempHome home;
    TempDir dir;
    pd::DocumentService service(pd::DocumentPaths{doc_fixtures::built_program_root(), dir / "Pavo/documents",
                                                  dir / "Pavo/projects", dir / "Pavo/artifacts"});
    const fs::path file = dir / "user" / "report.docx";
    fs::create_directories(file.parent_path());
    hostile_files::zip_bomb_docx(file);
    EXPECT_THROW(service.ingest_selected(file, "chat"), pd::DocumentLimitError);
    const auto records = service.store().list_records("chat");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "failed");
    EXPECT_EQ(records[0].parser, "DocumentLimitError");
    EXPECT_EQ(pavo_base::to_json(records[0].warnings), R"(["Office 文件解压后大小超过限制。"])");
}

// Files that are not what their names say, or are broken, as the composer
// hands them to the intake: the user reads one Chinese sentence naming the
// file they chose (and the archive member), never a tool's English line nor
// the stored copy's path; the failed record keeps the same sentence.
TEST(HostileDocuments, FilesThatAreNotWhatTheySeemAreRefusedInTheUsersWordsByTheirOwnNames) {
    TempHome home;
    TempDir dir;
    pd::DocumentService service(pd::DocumentPaths{doc_fixtures::built_program_root(), dir / "Pavo/documents",
                                                  dir / "Pavo/projects", dir / "Pavo/artifacts"});
    const std::string png = testing_support::png_head(4, 4) + testing_support::png_chunk("IEND", "");
    const std::string not_word = "它不是有效的 Word 文档，文件可能已损坏，或扩展名与实际内容不符。";
    // A stored ZIP whose member's bytes no longer match its checksum.
    const auto damaged_zip = [](const fs::path& p) {
        doc_fixtures::make_zip(p, {{.name = "notes.txt", .data = std::string(200, 'a'), .store = true}});
        std::string bytes = testing_support::read_file(p);
        bytes[bytes.find(std::string(200, 'a')) + 100] = 'b';
        testing_support::write_file(p, bytes);
    };
    const std::vector<Case> cases = {
        {"photo.docx", [&](const fs::path& p) { testing_support::write_file(p, png); },
         "无法读取“photo.docx”：" + not_word},
        {"empty.docx", [](const fs::path& p) { testing_support::write_file(p, ""); },
         "无法读取“empty.docx”：" + not_word},
        {"empty.xlsx", [](const fs::path& p) { testing_support::write_file(p, ""); },
         "无法读取“empty.xlsx”：它不是有效的 Excel 工作簿，文件可能已损坏，或扩展名与实际内容不符。"},
        {"slides.pptx", [](const fs::path& p) { doc_fixtures::make_zip(p, {{.name = "readme.txt", .data = "x"}}); },
         "无法读取“slides.pptx”：它不是有效的 PowerPoint 演示文稿，文件可能已损坏，或扩展名与实际内容不符。"},
        {"broken.docx",
         [](const fs::path& p) {
             doc_fixtures::make_zip(p, {{.name = "[Content_Types].xml", .data = "<Types/>"},
                                        {.name = "word/document.xml", .data = "<w:document><w:body>"}});
         },
         "无法读取“broken.docx”：" + not_word},
        {"archive.zip", [](const fs::path& p) { testing_support::write_file(p, "this is no archive at all"); },
         "无法读取“archive.zip”：它不是有效的 ZIP 压缩包，文件可能已损坏，或扩展名与实际内容不符。"},
        {"bundle.zip",
         [&](const fs::path& p) { doc_fixtures::make_zip(p, {{.name = "docs/inner.docx", .data = png}}); },
         "无法读取“bundle.zip”中的“docs/inner.docx”：" + not_word},
        {"damaged.zip", damaged_zip, "无法读取“damaged.zip”：压缩包已损坏，其中的“notes.txt”无法解压。"},
        {"scan.pdf", [&](const fs::path& p) { testing_support::write_file(p, png); },
         "无法读取 PDF 文件（文件损坏或不是 PDF）：scan.pdf"},
        {"papers.zip", [&](const fs::path& p) { doc_fixtures::make_zip(p, {{.name = "a/b.pdf", .data = png}}); },
         "无法读取 PDF 文件（文件损坏或不是 PDF）：papers.zip/a/b.pdf"},
    };
    const fs::path chosen = dir / "用户的文件";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = chosen / c.name;
        fs::create_directories(chosen);
        c.make(file);
        const std::string scope = "chat-" + c.name;
        std::string shown;
        try {
            service.ingest_selected(file, scope);
            ADD_FAILURE() << "parsed";
        } catch (const std::exception& e) {
            shown = e.what();
        }
        EXPECT_EQ(shown, c.expected);
        EXPECT_EQ(shown.find(dir.path().string()), std::string::npos) << "a path is shown";
        const auto records = service.store().list_records(scope);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].status, "failed");
        EXPECT_EQ(pavo_base::to_json(records[0].warnings), pavo_base::to_json(pavo_base::List{c.expected}));
    }
}

TEST(HostileDocuments, ToolAnswerPastTheBoundIsCutOff) {
    TempHome home;
    TempDir dir;
    // A tool that answers 48 MB is stopped once it passes the bound.
    const pd::OfficeCliAdapter office(doc_fixtures::fake_office_root(
        dir / "env", "if [ \"$1\" = --version ]; then echo 1.0; exit 0; fi\nhead -c 50331648 /dev/zero | tr '\\0' a"));
    const auto run = hostile_files::run_in_child([&] {
        return outcome([&] { return pavo_base::to_json(office.run_json({"view", "x", "text"})).substr(0, 20); });
    });
    EXPECT_EQ(run.text, "DocumentLimitError: OfficeCLI 输出超过大小限制。");
    EXPECT_LT(run.growth_kib, 128 * 1024);
}
