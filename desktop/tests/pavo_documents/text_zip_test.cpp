// The text adapter and safe ZIP extraction, on real files.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/file_store.h"
#include "pavo_documents/text_adapter.h"
#include "pavo_documents/zip_adapter.h"
#include "testing/temp_env.h"

using pavo_base::to_json;

namespace {
// Writes content byte for byte, so line endings, a BOM or invalid UTF-8 reach the adapter as the
// test spelled them. The extension in name picks the format: notes.txt is read as text, t.csv as a
// table, d.json as JSON.
pd::DocumentRecord parse_text(const TempDir& dir, const std::string& name, const std::string& content) {
    write_file(dir / name, content);
    return pd::TextAdapter().parse(dir / name, "doc-x", "");
}
// A space follows each path, the last one too, so expected strings end in a space and a record
// without paragraphs gives an empty string.
std::string paths_of(const pd::DocumentRecord& r) {
    std::string out;
    for (const auto& p : r.paragraphs) out += p.get("path").as_string() + " ";
    return out;
}
} // namespace

TEST(TextAdapter, ParagraphsAtBlankLinesKeepTheirBlockNumbers) {
    TempDir dir;
    // With line endings unified the text is two newlines, first, a line of two spaces, then second
    // and line. The leading blank lines count as block 1 but yield no paragraph, so first is
    // number 2 and the next block number 3. A lone carriage return is a line break inside a block,
    // not a separator.
    auto r = parse_text(dir, "doc-1--notes.txt", "\n\nfirst\r\n  \r\nsecond\rline\n\n\n");
    EXPECT_EQ(paths_of(r), "/paragraph[2] /paragraph[3] ");
    EXPECT_EQ(r.paragraphs[1].get("text"), pavo_base::Value("second\nline"));
    // The stored name's prefix through the double hyphen is not part of the name shown:
    // doc-1--notes.txt gives notes.txt.
    EXPECT_EQ(r.file_name, "notes.txt");
    EXPECT_EQ(r.source_path, r.stored_path);
    EXPECT_EQ(r.parser, "pavo-text");
    EXPECT_EQ(to_json(r.metadata), R"({"encoding": "utf-8"})");
    EXPECT_TRUE(r.sections.empty());
    // One leading newline is not a blank-line separator, so no empty block precedes this text and
    // its number is 1.
    EXPECT_EQ(paths_of(parse_text(dir, "one.txt", "\nfirst")), "/paragraph[1] ");

    // Three bytes of BOM, three of text and one invalid byte make the size of 7. The size is that
    // of the file, while the summary has lost the BOM and carries U+FFFD in place of the invalid
    // byte.
    auto bom = parse_text(dir, "bom.txt", "\xEF\xBB\xBFhi \xFF");
    EXPECT_EQ(bom.summary, "hi \xEF\xBF\xBD");
    EXPECT_EQ(bom.size_bytes, 7);
    // The summary is cut to 2000 of the 3000 characters; in ASCII, bytes and characters count the
    // same.
    EXPECT_EQ(parse_text(dir, "long.txt", std::string(3000, 'a')).summary.size(), 2000u);
    auto empty = parse_text(dir, "empty.md", "");
    EXPECT_EQ(empty.status, "parsed");
    EXPECT_TRUE(empty.paragraphs.empty());
}

TEST(TextAdapter, MarkdownSectionsFromParagraphsThatOpenWithAHash) {
    TempDir dir;
    // Blank lines split this into eight paragraphs, and only a paragraph's first line can open a
    // section. Paragraph 6 holds a hash on its second line and gives none. The level is the length
    // of the first run of hashes, not capped at six. Further hashes and spaces go from the title,
    // so "# # x" is level 1 with title x. Code fences are not tracked, hence the section at
    // paragraph 8.
    auto r = parse_text(
        dir, "a.MD",
        "## Intro\nbody\n\n#hashtag\n\n#\n\n####### seven\n\n# # x\n\ntext\n# not first\n\n```\n\n# in fence\n```");
    // The extension is lowered before it becomes the type, so a.MD is handled as md.
    EXPECT_EQ(r.file_type, "md");
    EXPECT_EQ(
        to_json(r.sections),
        R"([{"title": "Intro", "level": 2, "path": "/paragraph[1]"}, {"title": "hashtag", "level": 1, "path": "/paragraph[2]"}, )"
        R"({"title": "", "level": 1, "path": "/paragraph[3]"}, {"title": "seven", "level": 7, "path": "/paragraph[4]"}, )"
        R"({"title": "x", "level": 1, "path": "/paragraph[5]"}, {"title": "in fence", "level": 1, "path": "/paragraph[8]"}])");
}

TEST(TextAdapter, CsvIsOneTableAndOneParagraph) {
    TempDir dir;
    // A blank line is a row without cells. Inside quotes a comma is text and a doubled quote
    // stands for one, while a quote in the middle of a bare cell stays as it is. A newline inside
    // quotes does not end the row and is left out of the cell: multi and line join as multiline.
    auto r = parse_text(dir, "t.csv", "a,b\n\nc\n\"x, y\",\"say \"\"hi\"\"\",plain\"quote\n\"multi\nline\",z");
    EXPECT_EQ(to_json(r.tables[0].get("rows")),
              R"([["a", "b"], [], ["c"], ["x, y", "say \"hi\"", "plain\"quote"], ["multiline", "z"]])");
    EXPECT_EQ(r.paragraphs[0].get("path"), pavo_base::Value("/csv"));
    // An empty file still has its table and its paragraph, so readers of a CSV record may index
    // the first of each.
    auto empty = parse_text(dir, "e.csv", "");
    EXPECT_EQ(to_json(empty.tables), R"([{"path": "/csv", "rows": []}])");
    EXPECT_EQ(to_json(empty.paragraphs), R"([{"text": "", "path": "/csv"}])");
}

TEST(TextAdapter, JsonIsRewrittenWithExactIntegersAtAnyDepth) {
    TempDir dir;
    // Keys keep their input order. The 30-digit integer is too large for 64 bits and must come
    // back digit for digit; 1.50 is shortened to 1.5, -0 becomes 0, and escapes that are not
    // needed, such as the one before the slash, are dropped.
    auto r = parse_text(
        dir, "d.json", R"({"b": 123456789012345678901234567890, "a": [], "s": "caf\u00e9 \/ \t", "f": 1.50, "n": -0})");
    EXPECT_EQ(r.summary, "{\n  \"b\": 123456789012345678901234567890,\n  \"a\": [],\n  \"s\": \"café / \\t\",\n"
                         "  \"f\": 1.5,\n  \"n\": 0\n}");
    EXPECT_EQ(paths_of(r), "/paragraph[1] ");
    // In turn: no value at all, an unclosed object, a trailing comma, a missing colon, and a
    // second value after a complete one.
    for (std::string bad : {"", "{", "[1,]", "{\"a\" 1}", "1 2"}) {
        try {
            parse_text(dir, "bad.json", bad);
            ADD_FAILURE() << bad;
        } catch (const pd::JsonDecodeError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("JSON 格式错误：")) << e.what();
        }
    }
    // Nesting is read without recursion up to 1000 levels; deeper text is refused
    // as malformed instead of exhausting the stack or memory.
    auto nested = parse_text(dir, "deep.json", std::string(1000, '[') + std::string(1000, ']'));
    EXPECT_EQ(nested.paragraphs.size(), 1u);
    EXPECT_THROW(parse_text(dir, "deeper.json", std::string(200000, '[') + std::string(200000, ']')),
                 pd::JsonDecodeError);
}

// ---- ZIP ----

namespace {
pd::DocumentLimits limits() {
    return pd::DocumentLimits{};
}
// Gives the exception's text, or an empty string when extraction succeeded. Each call replaces
// a.zip but keeps the out folder, so files from an earlier call remain unless the test removes
// them.
std::string extract_error(const TempDir& dir, const std::vector<ZipEntry>& entries,
                          const pd::DocumentLimits& l = limits(), int depth = 0) {
    make_zip(dir / "a.zip", entries);
    try {
        pd::ZipAdapter().safe_extract(dir / "a.zip", dir / "out", l, depth);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}
} // namespace

TEST(SafeZip, RefusesTraversalLinksAndDrives) {
    TempDir dir;
    struct Case {
        std::string name, message;
    } cases[] = {{"../a.txt", "压缩包包含路径穿越项：../a.txt"}, {"a/../b.txt", "压缩包包含路径穿越项：a/../b.txt"},
                 {"/etc/x", "压缩包包含路径穿越项：/etc/x"},     {"\\x\\y", "压缩包包含路径穿越项：/x/y"},
                 {"C:x.txt", "压缩包包含路径穿越项：C:x.txt"},   {"1:x", "压缩包包含路径穿越项：1:x"}};
    // A good member goes first, so the refusal is for the second name. The message shows the name
    // after backslashes became slashes, which is why \x\y is reported as /x/y.
    for (const Case& c : cases) EXPECT_EQ(extract_error(dir, {{"ok.txt", "x"}, {c.name, "y"}}), c.message);
    EXPECT_FALSE(fs::exists(dir / "x")) << "nothing outside the destination";
    // The octal mode 0120777 is the Unix symbolic link type with permissions 777, and the member's
    // data is the link's target.
    EXPECT_EQ(extract_error(dir, {{"link.txt", "/etc/passwd", false, 0120777}}), "压缩包中的符号链接已被拒绝。");

    // A link that already exists inside the destination cannot carry a member out of it.
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // The name sub/evil.txt has no dot-dot and is not absolute, so a check of the name alone would
    // pass it. Only resolving the path on disk shows that sub leads to elsewhere.
    fs::create_symlink(dir / "elsewhere", dir / "out" / "sub");
    EXPECT_EQ(extract_error(dir, {{"sub/evil.txt", "x"}}), "压缩包路径越界：sub/evil.txt");
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "evil.txt"));
}

TEST(SafeZip, LimitsOfDepthCountSizeAndRatio) {
    TempDir dir;
    EXPECT_EQ(extract_error(dir, {{"a.txt", "x"}}, limits(), 2), "压缩包嵌套层级超过限制。");
    EXPECT_EQ(extract_error(dir, {{"a.txt", "x"}}, limits(), 1), "");

    pd::DocumentLimits two = limits();
    // The count limit is inclusive: two members pass and the third is refused.
    two.max_archive_files = 2;
    EXPECT_EQ(extract_error(dir, {{"a", "x"}, {"b", "x"}}, two), "");
    EXPECT_EQ(extract_error(dir, {{"a", "x"}, {"b", "x"}, {"c", "x"}}, two), "压缩包文件数量超过限制。");

    pd::DocumentLimits one_mb = limits();
    one_mb.max_archive_uncompressed_mb = 1;
    // Two halves are exactly 1,048,576 bytes, which the limit of 1 MB still admits; the single
    // byte added further down goes past it.
    const std::string half(512 * 1024, 'q');
    EXPECT_EQ(
        extract_error(dir, {{"a", half, false, std::nullopt, true}, {"b", half, false, std::nullopt, true}}, one_mb),
        "");
    // Without this, the file a left by the successful call would satisfy the check below even if
    // the refused call had written nothing.
    fs::remove_all(dir / "out");
    EXPECT_EQ(extract_error(dir, {{"a", half, false, std::nullopt, true}, {"b", half + "!", false, std::nullopt, true}},
                            one_mb),
              "压缩包解压后大小超过限制。");
    EXPECT_TRUE(fs::exists(dir / "out" / "a")) << "earlier members stay";

    // A bomb: a megabyte of zeros deflates to about a kilobyte.
    EXPECT_EQ(extract_error(dir, {{"zeros.bin", std::string(1 << 20, '\0')}}), "压缩包压缩比异常，疑似压缩炸弹。");
    pd::DocumentLimits generous = limits();
    // A megabyte packed to about a kilobyte is a ratio near 1000, far below 100000, so the same
    // archive now passes.
    generous.max_compression_ratio = 100000;
    fs::remove_all(dir / "out");
    EXPECT_EQ(extract_error(dir, {{"zeros.bin", std::string(1 << 20, '\0')}}, generous), "") << "the ratio allowed";
}

TEST(SafeZip, WritesMembersInOrderWithTheirFolders) {
    TempDir dir;
    // The two spellings of a/b.txt name one file. The result lists files in archive order, without
    // folders and without merging duplicates, so it has three entries, the first and last equal,
    // and the later content 3 replaces 1. The entry "./" is the destination itself and is
    // accepted.
    make_zip(dir / "a.zip",
             {{"docs/", "", true}, {"a/./b.txt", "1"}, {"a//c.txt", "2"}, {"./", "", true}, {"a/b.txt", "3"}});
    auto files = pd::ZipAdapter().safe_extract(dir / "a.zip", dir / "out", limits());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], fs::canonical(dir / "out" / "a" / "b.txt"));
    EXPECT_EQ(files[2], files[0]);
    EXPECT_EQ(testing_support::read_file(files[0]), "3");
    EXPECT_TRUE(fs::is_directory(dir / "out" / "docs"));
    make_zip(dir / "empty.zip", {});
    EXPECT_TRUE(pd::ZipAdapter().safe_extract(dir / "empty.zip", dir / "new", limits()).empty());
    EXPECT_TRUE(fs::is_directory(dir / "new"));
}
