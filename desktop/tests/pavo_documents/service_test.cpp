// DocumentService end to end in a temporary data root with the real tools:
// ingestion of PDFs, Office and text files and archives, the stored records
// and chunk files against goldens, the parser gate, failures, deletion,
// queries, the agent context block, summaries and health.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "testing/ci_skip.h"
#include "fixtures.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/service.h"
#include "testing/temp_env.h"

using pavo_base::Dict;
using pavo_base::to_json;
using pavo_base::Value;

namespace {

// Without PROJECT_SOURCE_DIR the goldens are looked up from the current directory, so the test
// then has to be started in the source root.
fs::path goldens() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "desktop/tests/pavo_documents/goldens";
}

// Members are built in order and destroyed in reverse, so the temporary home is in place before
// the service exists and the service is gone before its folders are. The service sits in an
// optional so that the constructor body can create it from the paths under dir.
struct Service {
    TempHome home;
    TempDir dir;
    std::optional<pd::DocumentService> service;
    explicit Service(const fs::path& program_root = doc_fixtures::built_program_root()) {
        service.emplace(
            pd::DocumentPaths{program_root, dir / "Pavo/documents", dir / "Pavo/projects", dir / "Pavo/artifacts"});
    }
    pd::DocumentService* operator->() { return &*service; }
    fs::path user_file(const std::string& name, const std::string& content) {
        write_file(dir / "user" / name, content);
        return dir / "user" / name;
    }
};

// Ids, times and temporary paths made stable for comparison with a golden.
std::string normalised(std::string text, const fs::path& dir) {
    text = std::regex_replace(text, std::regex("doc-[0-9a-f]{32}"), "doc-ID");
    text = std::regex_replace(text, std::regex("chunk-[0-9a-f]{32}"), "chunk-ID");
    text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)"), "TIME");
    text = std::regex_replace(text, std::regex(R"(/bin/groff version [0-9.]+|groff version [0-9.]+)"), "groff");
    text = std::regex_replace(text, std::regex(R"(gropdf version [0-9.]+)"), "gropdf");
    // The size of a PDF made by groff changes with the groff version, so like the version strings
    // above it cannot be part of a golden.
    text = std::regex_replace(text, std::regex(R"("size_bytes": \d+)"), "\"size_bytes\": SIZE");
    std::string::size_type at;
    // The replacement must not contain the searched path, or the loop below would never end. TMP
    // cannot contain it, as the temporary path is absolute.
    const std::string d = dir.string();
    while ((at = text.find(d)) != std::string::npos) text.replace(at, d.size(), "TMP");
    return text;
}

void expect_golden(const std::string& name, const std::string& actual) {
    const fs::path golden = goldens() / name;
    // With UPDATE_GOLDENS set the file is written first and then compared with itself, so such a
    // run passes whatever the output is; the change to the golden files has to be read before it
    // is kept.
    if (std::getenv("UPDATE_GOLDENS")) write_file(golden, actual);
    // A failed ASSERT leaves this helper but not the calling test, which goes on to its next
    // golden.
    ASSERT_TRUE(fs::exists(golden)) << "missing golden " << golden << " (run with UPDATE_GOLDENS=1)";
    EXPECT_EQ(actual, read_file(golden)) << name;
}

} // namespace

TEST(DocumentService, IngestsAPdfIntoRecordChunksAndContextMatchingGoldens) {
    if (!have_tool("groff")) SKIP_UNLESS_CI() << "groff is needed (scripts/install-deps)";
    Service s;
    const fs::path pdf = s.dir / "user" / "年报 2024.pdf";
    fs::create_directories(pdf.parent_path());
    doc_fixtures::make_pdf_groff(pdf, ".NH\nSummary\n.PP\nRevenue grew by twelve percent while costs stayed flat.\n"
                                      ".NH\nOutlook\n.PP\nThe board expects steady growth next year.\n"
                                      ".bp\n.SH\nAPPENDIX\n.PP\nRevenue by region is listed on this page.\n");
    const pd::DocumentRecord r = s->ingest_selected(pdf, "chat 42");
    EXPECT_EQ(r.file_name, "年报 2024.pdf");
    EXPECT_EQ(r.status, "parsed");
    EXPECT_EQ(r.source_path, fs::canonical(pdf).string());
    EXPECT_EQ(fs::path(r.stored_path).parent_path(), s->store().sources_root("chat 42"));
    // Both are ISO times in UTC, so comparing them as strings orders them by time.
    EXPECT_GE(r.updated_at, r.created_at);
    EXPECT_GT(r.chunk_count, 0);

    const std::string record_file = read_file(s->store().records_root("chat 42") / (r.file_id + ".json"));
    // The file on disk is exactly the returned record, so the last save came after the status, the
    // chunk count and the update time were set.
    EXPECT_EQ(record_file, pavo_base::to_json(r.as_dict(), pavo_base::kJsonIndent2));
    expect_golden("pdf_record.json", normalised(record_file, s.dir.path()));
    expect_golden("pdf_chunks.json",
                  normalised(read_file(s->store().chunks_root("chat 42") / (r.file_id + ".json")), s.dir.path()));

    const std::string context = s->build_agent_context("chat 42", "How did revenue grow?", {r.file_id});
    expect_golden("pdf_context.txt", normalised(context, s.dir.path()));
    // An unknown id or another chat gives an empty block and no error, while summary() below
    // throws for an unknown id.
    EXPECT_EQ(s->build_agent_context("chat 42", "How did revenue grow?", {"doc-gone"}), "");
    EXPECT_EQ(s->build_agent_context("other chat", "revenue"), "");

    const Dict summary = pd::to_dict(s->summary("chat 42", r.file_id));
    EXPECT_EQ(summary.keys(), (std::vector<std::string>{"file_id", "file_name", "status", "parser", "pages_or_slides",
                                                        "sections", "tables", "warnings", "summary"}));
    EXPECT_EQ(summary.get("pages_or_slides"), Value(2));
    EXPECT_THROW(s->summary("chat 42", "doc-none"), fs::filesystem_error);
    // Fields left out of the initialiser are zero, so this also checks that nothing is counted as
    // failed or parsing.
    EXPECT_EQ(s->registry().status_counts("chat 42"), (pd::StatusCounts{.total = 1, .parsed = 1}));
}

TEST(DocumentService, IngestsOfficeAndTextFilesAndAnswersAcrossThem) {
    if (!have_tool("pandoc")) SKIP_UNLESS_CI() << "pandoc is needed (scripts/install-deps)";
    Service s;
    fs::create_directories(s.dir / "user");
    doc_fixtures::pandoc_from_markdown(s.dir / "user" / "plan.docx",
                                       "# 项目计划\n\n第一阶段完成数据收集。\n\n第二阶段进行模型训练。\n");
    const auto docx = s->ingest_selected(s.dir / "user" / "plan.docx", "c");
    const auto md = s->ingest_selected(s.user_file("notes.md", "# Notes\n\nThe budget is 500 yuan.\n"), "c");
    const auto csv = s->ingest_selected(s.user_file("costs.csv", "item,cost\nGPU,300\n"), "c");
    EXPECT_EQ(docx.parser, "officecli");
    EXPECT_EQ(md.parser, "pavo-text");
    EXPECT_EQ(s->list_documents("c").size(), 3u);

    // The question has no blanks and is split into the pairs 模型, 型训 and 训练, which the second
    // paragraph of the plan contains.
    auto chunks = s->query("c", "模型训练");
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].file_id, docx.file_id);
    EXPECT_NE(chunks[0].text.find("模型训练"), std::string::npos);
    // Only the named documents compete.
    chunks = s->query("c", "budget cost", {csv.file_id});
    for (const auto& c : chunks) EXPECT_EQ(c.file_id, csv.file_id);
    const std::string block = s->build_agent_context("c", "GPU cost", {csv.file_id, md.file_id});
    EXPECT_TRUE(block.starts_with("<pavo-document-context>\n\n以下内容由 Pavo 在本地"));
    EXPECT_NE(block.find("[附件片段 1] 文件=costs.csv; path=/csv\n"), std::string::npos) << block;
    EXPECT_TRUE(block.ends_with("\n\n</pavo-document-context>"));

    const Dict health = pd::to_dict(s->health());
    EXPECT_EQ(to_json(health.get("supported_extensions")),
              R"([".csv", ".docx", ".json", ".md", ".pdf", ".pptx", ".txt", ".xlsx", ".zip"])");
    EXPECT_EQ(health.get("officecli").get("available"), Value(true));
    EXPECT_EQ(to_json(health.get("pdf_parser")), R"({"available": true, "parser": "pypdf-isolated"})");
    EXPECT_EQ(to_json(health.get("limits")),
              R"({"max_single_file_mb": 100, "max_project_storage_mb": 2048, "max_archive_files": 1000, )"
              R"("max_archive_uncompressed_mb": 2048, "max_concurrent_parsers": 3, "max_stage_documents": 30, )"
              R"("max_archive_depth": 2, "max_compression_ratio": 200})");
    // This number belongs to the bundled tool and has to follow when that tool is replaced.
    EXPECT_EQ(s->health(true).officecli.version, "1.0.3");

    // The report's limits are the store's whole mapping, as merged, and a copy.
    const pd::DocumentFileStore store(pd::DocumentPaths{s.dir / "program", s.dir / "Pavo/documents",
                                                        s.dir / "Pavo/projects", s.dir / "Pavo/artifacts"},
                                      Dict{{"max_stage_documents", "12"}, {"team", "blue"}});
    pd::DocumentHealth report{.limits = store.limits()};
    const Dict shown = pd::to_dict(report).get("limits").as_dict();
    // The override stays the string "12" and is not turned into a number.
    EXPECT_EQ(shown.get("max_stage_documents"), Value("12"));
    EXPECT_EQ(shown.get("team"), Value("blue"));
    // The eight built-in limits plus the unknown key "team" make nine; max_stage_documents
    // replaces a value and adds no key.
    EXPECT_EQ(shown.size(), 9u);
}

// A stored record indexed again: the same chunks (texts, positions,
// locations, kinds) under new ids, the chunk file replaced; an id without a
// record fails with the store's not-found error and writes nothing.
TEST(DocumentService, ARebuildIndexesTheStoredRecordAgain) {
    Service s;
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "第 " + std::to_string(i) + " 段：预算与进度说明。\n\n";
    const auto record = s->ingest_selected(s.user_file("notes.md", text), "c");
    // Loaded before the rebuild, because the rebuild replaces the chunk file and with it the old
    // ids.
    const auto first = s->store().load_chunks("c", {record.file_id});
    ASSERT_GT(first.size(), 1u);
    const auto rebuilt = s->indexer().rebuild("c", record.file_id);
    const auto stored = s->store().load_chunks("c", {record.file_id});
    ASSERT_EQ(rebuilt.size(), first.size());
    ASSERT_EQ(stored.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(rebuilt[i].text, first[i].text);
        EXPECT_EQ(rebuilt[i].ordinal, first[i].ordinal);
        EXPECT_EQ(Value(rebuilt[i].location), Value(first[i].location));
        EXPECT_EQ(Value(rebuilt[i].metadata), Value(first[i].metadata));
        EXPECT_NE(rebuilt[i].id, first[i].id);
        EXPECT_EQ(stored[i].id, rebuilt[i].id) << "the chunk file holds the new chunks";
    }
    EXPECT_EQ(s->registry().get("c", record.file_id).chunk_count, static_cast<std::int64_t>(rebuilt.size()));

    const fs::path missing = s->store().chunks_root("c") / "doc-none.json";
    EXPECT_THROW(s->indexer().rebuild("c", "doc-none"), fs::filesystem_error);
    // The failed call must not leave a chunk file behind, and the line below checks that it
    // creates no record either.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(s->list_documents("c").size(), 1u);
}

// An English question about a Chinese report: the words they share (the
// quarter, the year, the figures) pick the paragraph and the table that hold
// them, ahead of the report's opening paragraph, which shares none.
TEST(DocumentService, AnEnglishQuestionAboutAChineseDocxFindsTheMatchingParagraphAndTable) {
    if (!have_tool("pandoc")) SKIP_UNLESS_CI() << "pandoc is needed (scripts/install-deps)";
    Service s;
    fs::create_directories(s.dir / "user");
    doc_fixtures::pandoc_from_markdown(s.dir / "user" / "年度报告.docx",
                                       "# 年度经营报告\n\n本报告介绍公司全年的经营情况与主要成果。\n\n"
                                       "市场部门扩大了华东地区的销售网络。\n\n"
                                       "2024 年 Q3 营收达到 1200 万元，同比增长 18%。\n\n"
                                       "| 季度 | 营收（万元） |\n|---|---|\n| Q2 | 1010 |\n| Q3 | 1200 |\n");
    const auto docx = s->ingest_selected(s.dir / "user" / "年度报告.docx", "c");
    ASSERT_EQ(docx.parser, "officecli");
    // Of the question's words the report contains q3 and 2024. The paragraph has both and the
    // table just q3, so the paragraph comes first; chunks without a shared word are left out once
    // something scores.
    const auto chunks = s->query("c", "What was the Q3 revenue in 2024, as the table shows?");
    std::vector<std::string> kinds, texts;
    for (const auto& c : chunks) {
        kinds.push_back(pavo_base::text_form(c.metadata.get("kind")));
        texts.push_back(c.text);
    }
    ASSERT_EQ(chunks.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_NE(chunks[0].text.find("2024 年 Q3 营收达到 1200 万元"), std::string::npos) << chunks[0].text;
    EXPECT_EQ(kinds, (std::vector<std::string>{"paragraph", "table"}));
    EXPECT_NE(chunks[1].text.find("Q3 | 1200"), std::string::npos) << chunks[1].text;
    // The block the agent reads quotes both, under the document's name.
    const std::string block =
        s->build_agent_context("c", "What was the Q3 revenue in 2024, as the table shows?", {docx.file_id});
    EXPECT_NE(block.find("[附件片段 1] 文件=年度报告.docx"), std::string::npos) << block;
    EXPECT_NE(block.find("[附件片段 2] 文件=年度报告.docx"), std::string::npos) << block;
    EXPECT_EQ(block.find("本报告介绍公司全年"), std::string::npos) << "the opening paragraph shares no word";
}

TEST(DocumentService, SelectionAndFailuresAreRecorded) {
    TempDir empty_program;
    Service s(empty_program.path()); // no OfficeCLI, no PDF worker
    // The folder's name ends in .pdf, so it would pass a check of the extension; the kind of the
    // entry is what refuses it.
    fs::create_directories(s.dir / "user" / "folder.pdf");
    EXPECT_EQ(error_of([&] { s->ingest_selected(s.dir / "user" / "folder.pdf", "c"); }),
              "这是一个文件夹，不是文件，不能作为附件读取。");
    EXPECT_THROW(s->ingest_selected(s.dir / "user" / "missing.pdf", "c"), fs::filesystem_error);
    // Refused selections leave no trace: the sources folder is not even created. This check has to
    // come before the first ingestion that gets as far as copying.
    EXPECT_FALSE(fs::exists(s->store().sources_root("c")));
    EXPECT_THROW(pd::require_explicit_selection(s.user_file("a.txt", "a"), {s.user_file("b.txt", "b")}),
                 pd::DocumentPermissionError);
    ScopedEnv env;
    // HOME points at the user folder so that "~/a.txt" expands to a file that exists there, and
    // the result is then compared in canonical form.
    env.set("HOME", (s.dir / "user").string());
    EXPECT_EQ(pd::require_explicit_selection("~/a.txt", {s.dir / "user" / "a.txt"}),
              fs::canonical(s.dir / "user" / "a.txt"));

    const fs::path pdf = s.user_file("a.pdf", "%PDF-1.4");
    // The exception reaches the caller and the document still stays in the list, as a failed
    // record with the error's name in the parser field and its message as a warning.
    EXPECT_THROW(s->ingest_selected(pdf, "c"), pd::DocumentParserUnavailable);
    const auto records = s->list_documents("c");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "failed");
    EXPECT_EQ(records[0].parser, "DocumentParserUnavailable");
    EXPECT_EQ(to_json(records[0].warnings),
              R"(["PDF 独立解析环境不可用，请修复 runtime/environments/document-parser。"])");
    EXPECT_EQ(s->build_agent_context("c", "anything"), "");

    const fs::path json = s.user_file("bad.json", "{");
    EXPECT_THROW(s->ingest_selected(json, "c"), pd::JsonDecodeError);
    EXPECT_EQ(s->registry().status_counts("c"), (pd::StatusCounts{.total = 2, .failed = 2}));

    // Statuses of other names, as a record written elsewhere may hold, are counted apart.
    pd::DocumentRecord odd = records[0];
    int n = 0;
    // "parsing" has a counter of its own; "queued" twice and "ocr" once go to other. With the two
    // failed records from above the total is 6.
    for (const char* status : {"queued", "parsing", "queued", "ocr"}) {
        odd.file_id = "doc-odd-" + std::to_string(++n);
        odd.status = status;
        odd.created_at = "2999-01-01T00:00:0" + std::to_string(n) + "Z"; // listed after the others, in this order
        s->store().save_record("c", odd);
    }
    EXPECT_EQ(s->registry().status_counts("c"),
              (pd::StatusCounts{.total = 6, .parsing = 1, .failed = 2, .other = {{"queued", 2}, {"ocr", 1}}}));
}

TEST(DocumentService, ArchivesAreFlattenedWithNestedIdsAndLimits) {
    if (!have_tool("groff")) SKIP_UNLESS_CI() << "groff is needed";
    Service s;
    fs::create_directories(s.dir / "user");
    doc_fixtures::make_pdf_groff(s.dir / "c.pdf", ".PP\nA member PDF about quarterly sales.\n");
    doc_fixtures::make_pdf_scan(s.dir / "scan.pdf");
    // The inner archive holds the scan, to show that a need for OCR deep inside reaches the outer
    // record's status and warnings.
    make_zip(s.dir / "inner.zip", {{"inner.txt", "inner text"}, {"scan.pdf", read_file(s.dir / "scan.pdf")}});
    // b.exe is counted but not parsed, so of four members three are parsed: a.txt, c.pdf and the
    // nested archive, which counts as one.
    make_zip(s.dir / "user" / "bundle.zip", {{"a.txt", "alpha text"},
                                             {"b.exe", "MZ"},
                                             {"c.pdf", read_file(s.dir / "c.pdf")},
                                             {"nested.zip", read_file(s.dir / "inner.zip")}});
    const auto r = s->ingest_selected(s.dir / "user" / "bundle.zip", "c");
    EXPECT_EQ(r.parser, "pavo-safe-zip");
    EXPECT_EQ(r.status, "needs_ocr");
    EXPECT_TRUE(r.needs_ocr);
    EXPECT_EQ(to_json(r.metadata), R"({"archive_file_count": 4, "parsed_file_count": 3})");
    EXPECT_EQ(to_json(r.sections),
              R"([{"title": "a.txt", "file_type": "txt"}, {"title": "c.pdf", "file_type": "pdf"}, )"
              R"({"title": "bundle.zip", "file_type": "zip"}])");
    EXPECT_EQ(r.summary, "a.txt（txt）；c.pdf（pdf）；bundle.zip（zip）");
    EXPECT_EQ(to_json(r.warnings),
              R"(["bundle.zip: scan.pdf: 部分页面提取文字过少，疑似扫描页；当前未配置 OCR，内容可能不完整。"])");
    EXPECT_EQ(r.paragraphs[0].get("archive_file"), Value("a.txt"));
    const fs::path work = s->store().working_root("c");
    EXPECT_TRUE(fs::is_directory(work / r.file_id));
    // The nested archive is unpacked in a folder next to the first one. Its name starts with the
    // outer record's id, which ties both folders to the record whose deletion is checked below.
    EXPECT_TRUE(fs::is_directory(work / (r.file_id + "-archive-3")));
    EXPECT_FALSE(s->query("c", "quarterly sales").empty());

    // A third level of nesting fails the whole ingestion, stored under the error's name.
    make_zip(s.dir / "deep.zip", {{"level3.zip", read_file(s.dir / "inner.zip")}});
    // too-deep.zip holds level2.zip, which holds level3.zip. That is one level more than a
    // max_archive_depth of 2 allows, while bundle.zip with a single nested archive stays within
    // it.
    make_zip(s.dir / "user" / "too-deep.zip", {{"level2.zip", read_file(s.dir / "deep.zip")}});
    EXPECT_EQ(error_of([&] { s->ingest_selected(s.dir / "user" / "too-deep.zip", "c"); }), "压缩包嵌套层级超过限制。");
    // A mebibyte of zeros shrinks about a thousandfold under deflate, far above the ratio of 200
    // that is allowed.
    make_zip(s.dir / "user" / "bomb.zip",
             {{"zeros.bin", std::string(1 << 20, '\0')}, {"z.txt", std::string(1 << 20, '\0')}});
    EXPECT_EQ(error_of([&] { s->ingest_selected(s.dir / "user" / "bomb.zip", "c"); }),
              "压缩包压缩比异常，疑似压缩炸弹。");
    make_zip(s.dir / "user" / "escape.zip", {{"../../escape.txt", "x"}});
    EXPECT_THROW(s->ingest_selected(s.dir / "user" / "escape.zip", "c"), pd::UnsafeArchiveError);
    EXPECT_FALSE(fs::exists(work / ".." / ".." / "escape.txt"));
    std::vector<std::string> parsers;
    for (const auto& rec : s->list_documents("c"))
        if (rec.status == "failed") parsers.push_back(rec.parser);
    // Depth, compression ratio and the escaping name are stored under one error name, so the
    // message is what tells them apart.
    EXPECT_EQ(parsers, (std::vector<std::string>{"UnsafeArchiveError", "UnsafeArchiveError", "UnsafeArchiveError"}));

    // Deleting the archive removes its copy, record, chunks and extraction folders.
    s->delete_document("c", r.file_id);
    EXPECT_FALSE(fs::exists(r.stored_path));
    EXPECT_FALSE(fs::exists(work / r.file_id));
    EXPECT_FALSE(fs::exists(work / (r.file_id + "-archive-3")));
    // Deleting a second time is no error, even though the record is gone.
    EXPECT_NO_THROW(s->delete_document("c", r.file_id));
}

TEST(DocumentService, AtMostThreeParsesRunAtOnce) {
    TempDir program;
    // The worker processes share their counters through this folder: active and max hold the
    // numbers, lock guards them through flock, and release is the file they wait for. Without the
    // lock two workers could read the same count and one increment would be lost.
    TempDir state;
    // Each worker counts itself in, remembers the most seen at once, and waits to be released.
    doc_fixtures::fake_pdf_root(program.path(), R"(
S="$DOC_GATE_DIR"
( flock 9; n=$(( $(cat "$S/active" 2>/dev/null || echo 0) + 1 )); echo $n > "$S/active"
  m=$(cat "$S/max" 2>/dev/null || echo 0); [ $n -gt $m ] && echo $n > "$S/max" ) 9>"$S/lock"
while [ ! -f "$S/release" ]; do sleep 0.02; done
( flock 9; echo $(( $(cat "$S/active") - 1 )) > "$S/active" ) 9>"$S/lock"
echo '{"pages": [{"page": 1, "paragraphs": ["parsed text"], "text": "parsed text"}]}')");
    Service s(program.path());
    ScopedEnv env;
    // Set before the threads start: the workers inherit it, and changing the environment while
    // other threads read it is a data race.
    env.set("DOC_GATE_DIR", state.path().string());
    std::vector<fs::path> files;
    // Four files, one more than max_concurrent_parsers allows.
    for (int i = 0; i < 4; ++i) files.push_back(s.user_file("f" + std::to_string(i) + ".pdf", "%PDF"));
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (const fs::path& f : files)
        threads.emplace_back([&, f] {
            s->ingest_selected(f, "gate");
            ++done;
        });
    auto active = [&] {
        // The file may not exist yet, or be read between truncation and writing, and then stoi
        // throws; such a moment counts as zero and the loop below asks again.
        try {
            return std::stoi(read_file(state.path() / "active"));
        } catch (...) {
            return 0;
        }
    };
    // Up to 3000 waits of 20 ms give slow machines a minute to start three workers; the loop ends
    // as soon as they are there.
    for (int i = 0; i < 3000 && active() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(active(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // room for a fourth to show up if the gate leaked
    const auto waiting = s->list_documents("gate");
    // All four have a record, so the one held back is saved as "parsing" before it gets its turn.
    ASSERT_EQ(waiting.size(), 4u);
    for (const auto& r : waiting) {
        EXPECT_EQ(r.status, "parsing");
        EXPECT_EQ(r.parser, "pending");
    }
    // The file stays, so the fourth worker, which starts later, finds it and does not wait.
    write_file(state.path() / "release", "");
    for (auto& t : threads) t.join();
    EXPECT_EQ(done.load(), 4);
    // This is the highest count over the whole run, including the time after the release when the
    // fourth moves in. The line feed comes from echo.
    EXPECT_EQ(read_file(state.path() / "max"), "3\n");
    EXPECT_EQ(s->registry().status_counts("gate"), (pd::StatusCounts{.total = 4, .parsed = 4}));
}

TEST(DocumentService, DefaultPathsFindTheToolsOfTheProgramFolder) {
    // The default paths come from the environment, so the temporary home has to be set up before
    // the service is built, or the test would work in the user's real data folder.
    TempHome home;
    pd::DocumentService service; // the program folder of this build and the user's data folder
    EXPECT_EQ(service.store().paths().data_root, home.local_app_data() / "Pavo" / "documents");
    EXPECT_TRUE(fs::is_directory(home.local_app_data() / "Pavo" / "projects"));
    const pd::DocumentHealth health = service.health(true);
    EXPECT_TRUE(health.officecli.available) << to_json(pd::to_dict(health));
    EXPECT_TRUE(health.pdf_parser.available) << to_json(pd::to_dict(health));
}
