// Attaching files: which become records, which are refused and with what text.
#include <gtest/gtest.h>

#include "pavo_app/attachments/attachments.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/service.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using namespace pavo_app::attachments;
using pavo_base::Dict;
using pavo_base::List;

namespace {

// Sets the file's length without writing its bytes, so files exactly at the picture and video
// limits are quick to make. The directory must already exist, and a file of the same name is
// emptied first.
fs::path sized(const fs::path& dir, const std::string& name, std::uintmax_t size) {
    fs::path p = dir / name;
    testing_support::write_file(p, "");
    fs::resize_file(p, size);
    return p;
}

} // namespace

// The type is what follows the last dot of the file name, in lower case: x.tar.gz gives gz. A name
// that begins with its only dot, ends in a dot or has none gives an empty type, and the dot in the
// folder /d.ir is not taken for the file's.
TEST(Attachments, FileTypes) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {{"/a/b/report.PDF", "pdf"}, {"x.tar.gz", "gz"},    {".md", ""}, {"name.", ""}, {"noext", ""},
                 {"/d.ir/file", ""},         {"photo.JPEG", "jpeg"}};
    for (const auto& c : cases) EXPECT_EQ(file_type(c.path), c.type) << c.path;
}

TEST(Attachments, IngestAcceptsWithinTheLimitsAndNamesEachRefusal) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    // Seven entries with three outcomes: exact.png, clip.mov and missing.docx become records,
    // big.png, empty.jpg and tool.exe are refused, and the blank entry is passed over without a
    // refusal. The pair around kMaxImageBytes shows that the limit itself is still accepted and
    // one byte more is not.
    std::vector<std::string> selected = {
        sized(d, "exact.png", kMaxImageBytes).string(),
        sized(d, "big.png", kMaxImageBytes + 1).string(),
        sized(d, "empty.jpg", 0).string(),
        sized(d, "clip.mov", kMaxVideoBytes).string(),
        (d / "missing.docx").string(),
        sized(d, "tool.exe", 10).string(),
        "   ",
    };
    auto r = ingest(Records(List()), selected);
    EXPECT_TRUE(r.usable);
    ASSERT_EQ(r.added.size(), 3u);
    EXPECT_EQ(r.added[0].tree().get("media_kind").as_string(), "image");
    EXPECT_EQ(r.added[0].tree().get("status").as_string(), "ready");
    EXPECT_TRUE(r.added[0].tree().get("file_id").as_string().starts_with("image-"));
    // The six characters of "image-" are followed by an identifier of 32 characters.
    EXPECT_EQ(r.added[0].tree().get("file_id").as_string().size(), 6u + 32u);
    EXPECT_EQ(r.added[1].tree().get("media_kind").as_string(), "video");
    // A document that does not exist still gets its placeholder: the service reports it.
    EXPECT_EQ(r.added[2].tree().get("status").as_string(), "parsing");
    EXPECT_EQ(r.added[2].tree().get("size_bytes").as_int(), 0);
    EXPECT_TRUE(r.added[2].tree().get("file_id").as_string().starts_with("pending-"));
    // Only the document yields an entry for the service. The entry refers to the placeholder
    // already in the added list, while the picture and the video are ready at once and need no
    // such step.
    ASSERT_EQ(r.documents.size(), 1u);
    EXPECT_TRUE(r.documents[0].placeholder.same(r.added[2]));
    // Refusals keep the order of the selection, and each starts with the bare file name, not the
    // path. An empty picture gets the same text as one that can't be read.
    EXPECT_EQ(r.refused, (std::vector<std::string>{"big.png：单张参考图片不能超过 10 MB", "empty.jpg：无法读取文件",
                                                   "tool.exe：不支持的文件类型"}));
    // A selection of nothing but blank entries is not usable, unlike one whose files are partly
    // refused.
    EXPECT_FALSE(ingest(Records(List()), {"", "  "}).usable);
}

TEST(Attachments, CountLimitsIncludeTheRecordsAlreadyListedAndComeBeforeSize) {
    testing_support::TempDir dir;
    List existing;
    // Eight pictures are listed already and nine are allowed, so a.png takes the last place and
    // b.png is one too many. c.webp is empty and would be refused for that too, but the text about
    // the count shows that the count is checked first.
    for (int i = 0; i < 8; ++i) existing.push_back(Dict{{"media_kind", "image"}});
    auto r = ingest(Records(existing), {sized(dir.path(), "a.png", 5).string(), sized(dir.path(), "b.png", 5).string(),
                                        sized(dir.path(), "c.webp", 0).string()});
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_EQ(r.refused, (std::vector<std::string>{"b.png：参考图片最多 9 张", "c.webp：参考图片最多 9 张"}));
    std::vector<std::string> many(10, "x.bin");
    // Gives each entry a name of its own, f0.bin to f9.bin, so that the text below can be searched
    // for one particular refusal.
    for (int i = 0; i < 10; ++i) many[i] = "f" + std::to_string(i) + ".bin";
    auto refused = ingest(Records(List()), many).refused;
    ASSERT_EQ(refused.size(), 10u);
    const std::string text = refusal_text(refused);
    // Seven line breaks separate eight lines, f0.bin to f7.bin. The ninth refusal, f8.bin, must be
    // absent from the text although it is in the list.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << "eight refusals listed";
    EXPECT_EQ(text.find("f8.bin"), std::string::npos);
}

TEST(Attachments, ChipStatusTextsColoursSizesAndDetails) {
    // The last row is a status without a text of its own: it is shown as it stands, in amber, so a
    // new status from a service still appears on the chip.
    struct Case {
        const char* status;
        const char* text;
        std::string_view colour;
    } cases[] = {{"parsed", "已解析", GREEN},    {"ready", "已添加", GREEN},       {"failed", "解析失败", RED},
                 {"parsing", "正在解析", AMBER}, {"needs_ocr", "需要 OCR", AMBER}, {"queued", "queued", AMBER}};
    for (const auto& c : cases) {
        EXPECT_EQ(status_text(c.status), c.text);
        EXPECT_EQ(status_colour(c.status), c.colour) << c.status;
    }
    EXPECT_EQ(status_of(AttachmentRef(Dict())), "parsing") << "a missing status is still being parsed";
    // An empty status counts as a missing one and is not shown as an empty text.
    EXPECT_EQ(status_of(AttachmentRef(Dict{{"status", ""}})), "parsing");

    // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB and rounds up to 1024.0. In the same way 1023 / 1024 = 0.999
    // shows as 1.0 KB and 48 / 1024 = 0.047 as 0.0 KB. A negative size shows as zero.
    struct Size {
        long long bytes;
        const char* text;
    } sizes[] = {{1048576, "1.0 MB"}, {1048575, "1024.0 KB"}, {0, "0.0 KB"},    {-5, "0.0 KB"},         {48, "0.0 KB"},
                 {1023, "1.0 KB"},    {1024, "1.0 KB"},       {1536, "1.5 KB"}, {104857601, "100.0 MB"}};
    for (const auto& s : sizes) EXPECT_EQ(size_text(s.bytes), s.text) << s.bytes;
    // A record's size as stored: a number, the digits a service wrote as text, or nothing usable.
    struct Stored {
        pavo_base::Value size_bytes;
        const char* text;
    } stored[] = {{1536, "1.5 KB"},   {1536.9, "1.5 KB"},  {"2097152", "2.0 MB"}, {" 480 ", "0.5 KB"},
                  {"12kb", "0.0 KB"}, {nullptr, "0.0 KB"}, {true, "0.0 KB"},      {pavo_base::List{1}, "0.0 KB"}};
    // Text made of digits is read as a number, with blanks around it allowed: " 480 " gives 480 /
    // 1024 = 0.469, shown as 0.5 KB. A null or a list gives 0.0 KB instead of an error.
    for (const auto& s : stored)
        EXPECT_EQ(size_text(AttachmentRef(Dict{{"size_bytes", s.size_bytes}})), s.text)
            << pavo_base::to_repr(s.size_bytes);
    EXPECT_EQ(size_text(AttachmentRef(Dict())), "0.0 KB");

    // A document is introduced by its type in capitals, and 1258291 / 1048576 is just under 1.2.
    EXPECT_EQ(detail_text(AttachmentRef(Dict{{"file_type", "pdf"}, {"size_bytes", 1258291}, {"status", "parsed"}})),
              "PDF · 1.2 MB · 已解析");
    // For a picture the kind's label takes the place of the type, so "PNG" does not appear.
    EXPECT_EQ(detail_text(AttachmentRef(
                  Dict{{"media_kind", "image"}, {"file_type", "png"}, {"size_bytes", 2048}, {"status", "ready"}})),
              "参考图片 · 2.0 KB · 已添加");
    EXPECT_EQ(detail_text(AttachmentRef(Dict{{"status", "failed"}})), " · 0.0 KB · 解析失败")
        << "no kind: the detail starts with its separator";
}

// The first warning that is not blank is the one used, and its line breaks and runs of blanks
// shrink to single spaces. Without a warning the line is empty, and without a file name it starts
// with a general word for an attachment.
TEST(Attachments, AWarningLineNamesTheFileAndItsFirstWarningOnOneLine) {
    EXPECT_EQ(
        warning_line(AttachmentRef(Dict{{"file_name", "big.txt"}, {"warnings", List{"文件超过单文件大小限制。"}}})),
        "big.txt：文件超过单文件大小限制。");
    EXPECT_EQ(warning_line(AttachmentRef(Dict{{"file_name", "a.pdf"}, {"warnings", List()}})), "");
    EXPECT_EQ(warning_line(AttachmentRef(Dict{{"file_name", "a.pdf"}})), "");
    // A worker's error output of several lines, and a very long one.
    EXPECT_EQ(warning_line(AttachmentRef(Dict{{"warnings", List{"  \n", "first\n  second \n"}}})),
              "附件：first second");
    const std::string line =
        warning_line(AttachmentRef(Dict{{"file_name", "x"}, {"warnings", List{std::string(300, 'w')}}}));
    // The length is counted in code points because the colon and the ellipsis take several bytes
    // each: "x" and the colon make 2, then come 90 characters of the warning and 1 ellipsis, 93 in
    // all.
    EXPECT_EQ(pavo_base::cp_length(line), 2u + 90u + 1u);
    EXPECT_TRUE(line.ends_with("…"));
}

TEST(Attachments, SummaryBoxesOfPicturesVideosPendingFailedAndParsedDocuments) {
    int asked = 0;
    // Stands in for the call to the document service. It counts its calls and returns an empty
    // summary, so one check of the counter covers all the boxes that must be built from the record
    // alone.
    auto never = [&]() -> pavo_documents::DocumentSummary {
        ++asked;
        return {};
    };
    // The box gives the size in MB even for small files, unlike the chip: 204800 / 1048576 =
    // 0.195, shown as 0.2 MB.
    const auto image = summary_box(
        AttachmentRef(Dict{
            {"media_kind", "image"}, {"file_name", "cat.png"}, {"size_bytes", 204800}, {"source_path", "/p/cat.png"}}),
        never);
    EXPECT_EQ(image.title, "参考图片");
    EXPECT_EQ(image.text, "文件：cat.png\n大小：0.2 MB\n路径：/p/cat.png\n\n生成图片或视频时可由 Pavo Media MCP "
                          "自动转成 Base64 并转交当前下拉选择的媒体模型；最多 9 张，支持 JPG、PNG、WebP。");
    // A record without name, size or path still gets all three lines: the kind's label stands for
    // the name, the size is zero and the path stays blank.
    const auto video = summary_box(AttachmentRef(Dict{{"media_kind", "video"}}), never);
    EXPECT_EQ(video.title, "参考视频");
    EXPECT_TRUE(video.text.starts_with("文件：参考视频\n大小：0.0 MB\n路径：\n\n生成视频时会作为 Seedance"));
    // A record that failed before it got a document id explains itself with its own warnings, one
    // per line, where the chip's warning line shows just the first.
    const auto failed = summary_box(
        AttachmentRef(Dict{{"file_id", "pending-1"}, {"status", "failed"}, {"warnings", List{"one", "two"}}}), never);
    EXPECT_EQ(failed.title, "附件解析状态");
    EXPECT_EQ(failed.text, "one\ntwo");
    EXPECT_EQ(summary_box(AttachmentRef(Dict{{"file_id", "pending-2"}, {"status", "parsing"}}), never).text,
              "文件仍在解析中。");
    // Having a document id is not enough for a question to the service: a failed status is
    // answered from the record's warnings here too.
    EXPECT_EQ(
        summary_box(AttachmentRef(Dict{{"file_id", "doc-9"}, {"status", "failed"}, {"warnings", List{"坏了"}}}), never)
            .text,
        "坏了");
    EXPECT_EQ(asked, 0) << "pictures, videos, pending and failed records never ask the document service";

    // needs_ocr is a finished result, so the summary is fetched. Its warnings are joined on a
    // single line, and the 2000 characters of summary are cut to 1800 with no ellipsis.
    const auto parsed = summary_box(AttachmentRef(Dict{{"file_id", "doc-1"}, {"status", "needs_ocr"}}), [] {
        return pavo_documents::DocumentSummary{.file_name = "scan.pdf",
                                               .status = "needs_ocr",
                                               .parser = "pypdf-isolated",
                                               .pages_or_slides = 2,
                                               .tables = 0,
                                               .warnings = {"疑似扫描页", "第二条"},
                                               .summary = std::string(2000, 's')};
    });
    EXPECT_EQ(parsed.title, "附件解析摘要");
    EXPECT_FALSE(parsed.error);
    EXPECT_EQ(parsed.text, "文件：scan.pdf\n状态：needs_ocr\n解析器：pypdf-isolated\n页/幻灯片/工作表：2\n表格：0\n"
                           "警告：疑似扫描页；第二条\n\n" +
                               std::string(1800, 's'));
    // With no warnings their line is left out altogether, while an empty summary is replaced by a
    // text that says there is none.
    const auto bare = summary_box(AttachmentRef(Dict{{"file_id", "doc-2"}, {"status", "parsed"}}), [] {
        return pavo_documents::DocumentSummary{
            .file_name = "a.txt", .status = "parsed", .parser = "pavo-text", .pages_or_slides = 1, .tables = 0};
    });
    EXPECT_EQ(bare.text, "文件：a.txt\n状态：parsed\n解析器：pavo-text\n页/幻灯片/工作表：1\n表格：0\n\n暂无摘要");
    // An exception from the fetching function does not leave summary_box: its message becomes the
    // text and the error flag is set, so the caller can show it as a failure.
    const auto gone =
        summary_box(AttachmentRef(Dict{{"file_id", "doc-3"}, {"status", "parsed"}}),
                    []() -> pavo_documents::DocumentSummary { throw std::runtime_error("No such file or directory"); });
    EXPECT_EQ(gone.title, "附件摘要");
    EXPECT_TRUE(gone.error);
    EXPECT_EQ(gone.text, "No such file or directory");
}

// Only big.txt and slow.pdf are named: the first failed and brings its warning, the second is
// still being parsed. scan.pdf has a warning as well, but its needs_ocr status does not keep it
// out of the turn, and the picture is not reported either.
TEST(Attachments, ATurnNamesTheDocumentsItGoesWithout) {
    const List records{
        Dict{{"file_name", "big.txt"}, {"status", "failed"}, {"warnings", List{"文件超过单文件大小限制。"}}},
        Dict{{"file_name", "slow.pdf"}, {"status", "parsing"}},
        Dict{{"file_name", "ok.pdf"}, {"status", "parsed"}, {"file_id", "doc-1"}},
        Dict{{"file_name", "scan.pdf"}, {"status", "needs_ocr"}, {"warnings", List{"疑似扫描页"}}},
        Dict{{"file_name", "cat.png"}, {"media_kind", "image"}, {"status", "ready"}}};
    EXPECT_EQ(left_out_of_turn(Records(records)),
              (std::vector<std::string>{"big.txt：文件超过单文件大小限制。", "slow.pdf：仍在解析中"}));
}

// A link to a file is kept under the link's own path, not the target's. A folder is dropped even
// when its name ends in .pdf, and so are a dangling link, a device, a missing path and an empty
// entry. The rest keep their order.
TEST(Attachments, OnlyExistingRegularFilesAreHandedOver) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    const fs::path file = sized(d, "a b.txt", 3);
    fs::create_directories(d / "folder.pdf");
    fs::create_symlink(file, d / "link.txt");
    fs::create_symlink(d / "gone", d / "dangling.txt");
    EXPECT_EQ(regular_files({(d / "folder.pdf").string(), file.string(), (d / "missing.txt").string(), "",
                             (d / "link.txt").string(), (d / "dangling.txt").string(), "/dev/null"}),
              (std::vector<std::string>{file.string(), (d / "link.txt").string()}));
}

TEST(Attachments, APickedPathIsKnownByTheRecordMadeFromIt) {
    testing_support::TempDir dir;
    const fs::path file = sized(dir.path(), "r.txt", 3);
    // Resolving the path needs an existing file. It also removes any link in the temporary
    // folder's own path, which would otherwise make the comparison depend on where that folder
    // lies.
    const std::string canonical = fs::canonical(file).string();
    EXPECT_TRUE(made_from(AttachmentRef(Dict{{"source_path", canonical}}), canonical));
    EXPECT_TRUE(made_from(AttachmentRef(Dict{{"source_path", canonical}}), (dir.path() / "." / "r.txt").string()));
    // Once a record has a source path, the path decides: the same file name in another folder is
    // no match.
    EXPECT_FALSE(
        made_from(AttachmentRef(Dict{{"source_path", canonical}, {"file_name", "r.txt"}}), "/elsewhere/r.txt"));
    // A document that failed before it was stored keeps only its name.
    EXPECT_TRUE(made_from(AttachmentRef(Dict{{"file_name", "big.txt"}, {"status", "failed"}}), "/home/u/big.txt"));
    EXPECT_FALSE(made_from(AttachmentRef(Dict{{"file_name", "big.txt"}}), "/home/u/other.txt"));
    // A record with neither path nor name matches nothing.
    EXPECT_FALSE(made_from(AttachmentRef(Dict()), "/home/u/x.txt"));
}

TEST(Attachments, APastedPictureIsNamedByItsLocalTimeAndEightHexDigits) {
    // The local time, not UTC: a user reading the folder sees the hour of the paste.
    std::optional<testing_support::ScopedEnv> tz;
    // Held in an optional so that reset() can end the changed environment before the last tzset().
    // A plain local would last until after that call.
    tz.emplace();
    tz->set("TZ", "Asia/Shanghai");
    // The C library keeps the zone it has read, so a changed TZ needs this call to be sure to take
    // effect.
    tzset();
    struct Case {
        std::time_t when;
        std::string uuid;
        std::string name;
    };
    // 1767225599 is one second before 2026 in UTC, and eight hours more make it 07:59:59 on
    // January 1, so both date and hour would differ in UTC. The hyphens are removed before eight
    // digits are taken, as 12-34-56-78-9a gives 12345678, and capitals become small letters.
    const std::vector<Case> cases = {
        {1767225599, "0A1B2C3D-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "clipboard-20260101-075959-0a1b2c3d.png"},
        {0, "ffffffffffffffffffffffffffffffff", "clipboard-19700101-080000-ffffffff.png"},
        {1767225600, "12-34-56-78-9a", "clipboard-20260101-080000-12345678.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(pasted_picture_name(c.when, c.uuid), c.name) << c.uuid;
    tz.reset();
    // Makes the library read the restored zone, so later tests in this process do not run on
    // Shanghai time.
    tzset();
}

// A parsed document's chip keeps the document service's record as the service
// wrote it: every field, in its order and of its kind, sharing nothing with it.
TEST(Attachments, AParsedDocumentsRecordIsTheServicesRecordFieldForField) {
    testing_support::TempHome home;
    testing_support::TempDir dir;
    // Every folder the service is given lies in the temporary directory, so its documents vanish
    // with the test.
    pavo_documents::DocumentService service(pavo_documents::DocumentPaths{
        dir.path() / "program", dir.path() / "documents", dir.path() / "projects", dir.path() / "artifacts"});
    const fs::path notes = dir.path() / "notes.md";
    const fs::path costs = dir.path() / "costs.csv";
    testing_support::write_file(notes, "# 预算\n\nThe budget is 500 yuan.\n\n## Later\n\nMore words.\n");
    testing_support::write_file(costs, "item,cost\nGPU,300\n");
    for (const fs::path& file : {notes, costs}) {
        SCOPED_TRACE(file.filename().string());
        const pavo_documents::DocumentRecord parsed = service.ingest_selected(file, "c1");
        ASSERT_EQ(parsed.status, "parsed");
        const AttachmentRef record = AttachmentRef::own(attachment_record(parsed));
        // The comparison is made on the written JSON, so a field in another place fails it as well
        // as a field with another value.
        EXPECT_EQ(pavo_base::to_json(pavo_base::Value(record.tree()), pavo_base::kJsonIndent2),
                  pavo_base::to_json(pavo_base::Value(parsed.as_dict()), pavo_base::kJsonIndent2));
        EXPECT_EQ(status_of(record), status_of(AttachmentRef(parsed.as_dict())));
        // The chip's content is its own: a change of the service's lists is not seen in it.
        const std::string kept = pavo_base::to_json(pavo_base::Value(record.tree()));
        // The chip's JSON was taken before this list grows. If the chip shared the list, the added
        // entry would show in the second JSON.
        pavo_base::List sections = parsed.sections;
        sections.push_back("changed");
        EXPECT_EQ(pavo_base::to_json(pavo_base::Value(record.tree())), kept);
    }
}
