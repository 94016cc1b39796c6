// Records, chunks, the error names stored in failed records, and the chunker.
#include <gtest/gtest.h>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/chunker.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/models.h"

namespace pd = pavo_documents;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Sets the seven fields that have no default. They come first in the stored form, and from_dict
// below refuses a mapping without "parser", one of them.
pd::DocumentRecord minimal() {
    pd::DocumentRecord r;
    r.file_id = "doc-1";
    r.file_name = "a.txt";
    r.file_type = "txt";
    r.source_path = "/s/a.txt";
    r.stored_path = "/t/a.txt";
    r.size_bytes = 3;
    r.parser = "pending";
    return r;
}

} // namespace

TEST(DocumentRecord, DefaultsAndKeyOrderOfTheStoredForm) {
    // The record is compared as text because the order of the keys is part of the stored form:
    // required fields first, then the defaulted ones, schema_version last.
    const Dict d = minimal().as_dict();
    EXPECT_EQ(pavo_base::to_json(d),
              R"({"file_id": "doc-1", "file_name": "a.txt", "file_type": "txt", "source_path": "/s/a.txt", )"
              R"("stored_path": "/t/a.txt", "size_bytes": 3, "parser": "pending", "status": "parsing", )"
              R"("pages_or_slides": 0, "sections": [], "paragraphs": [], "tables": [], "styles": [], "metadata": {}, )"
              R"("warnings": [], "scanned_pages": [], "needs_ocr": false, "summary": "", "chunk_count": 0, )"
              R"("created_at": "", "updated_at": "", "schema_version": 1})");
}

TEST(DocumentRecord, AsDictSharesNothingWithTheRecord) {
    pd::DocumentRecord a = minimal(), b = minimal();
    a.warnings.push_back("x");
    EXPECT_TRUE(b.warnings.empty());
    a.paragraphs.push_back(Dict{{"text", "p"}});
    Dict d = a.as_dict();
    // The change goes through the list into a mapping inside it, since a copy of the outer mapping
    // alone would still share the paragraphs with the record.
    d.at("paragraphs").as_list()[0].as_dict().set("text", "changed");
    EXPECT_EQ(a.paragraphs[0].get("text"), Value("p"));
}

TEST(DocumentRecord, FromDictKeepsFieldsDropsOthersAndFailsWithoutRequired) {
    Dict raw = minimal().as_dict();
    raw.set("extra", 1);
    // 7 differs from the default of 1, so the check below shows that a stored version is carried
    // over and not reset. status is erased to show that its default, "parsing", fills in.
    raw.set("schema_version", 7);
    raw.erase("status");
    const pd::DocumentRecord r = pd::DocumentRecord::from_dict(raw);
    EXPECT_EQ(r.status, "parsing");
    EXPECT_EQ(r.schema_version, 7);
    EXPECT_FALSE(r.as_dict().contains("extra"));
    EXPECT_EQ(pavo_base::to_json(pd::DocumentRecord::from_dict(r.as_dict()).as_dict()),
              pavo_base::to_json(r.as_dict()));

    Dict no_parser = minimal().as_dict();
    no_parser.erase("parser");
    no_parser.set("Parser", "x"); // another letter case is no field name
    EXPECT_THROW(pd::DocumentRecord::from_dict(no_parser), pavo_base::TypeError);
    EXPECT_THROW(pd::DocumentRecord::from_dict(List{1}), pavo_base::TypeError);

    const pd::DocumentChunk c =
        pd::DocumentChunk::from_dict(Dict{{"id", "c"}, {"file_id", "f"}, {"text", "t"}, {"ordinal", 1}});
    EXPECT_TRUE(c.location.empty());
    EXPECT_TRUE(c.metadata.empty());
    EXPECT_EQ(c.schema_version, 1);
}

TEST(DocumentErrors, StoredTypeNames) {
    // The parameter is taken by value with its exact type, so the exception pointer holds the
    // derived class; a parameter of the base type would slice it and the derived name would be
    // lost.
    auto name = [](auto error) { return pd::error_type_name(std::make_exception_ptr(error)); };
    EXPECT_EQ(name(pd::UnsupportedDocumentError("m")), "UnsupportedDocumentError");
    EXPECT_EQ(name(pd::DocumentLimitError("m")), "DocumentLimitError");
    EXPECT_EQ(name(pd::DocumentPermissionError("m")), "DocumentPermissionError");
    EXPECT_EQ(name(pd::DocumentParserUnavailable("m")), "DocumentParserUnavailable");
    EXPECT_EQ(name(pd::UnsafeArchiveError("m")), "UnsafeArchiveError");
    EXPECT_EQ(name(pd::DocumentError("m")), "DocumentError");
    EXPECT_EQ(name(pavo_base::RuntimeError("m")), "RuntimeError");
    // The stored name differs from the class name here, the one such case in this list.
    EXPECT_EQ(name(pd::ProcessTimeout("m")), "TimeoutError");
    try {
        throw pd::UnsafeArchiveError("压缩包嵌套层级超过限制。");
    } catch (const pd::DocumentError& e) {
        EXPECT_STREQ(e.what(), "压缩包嵌套层级超过限制。");
    }
}

TEST(DocumentTimestamps, IsoUtcWithMicroseconds) {
    const std::string t = pd::utc_timestamp();
    EXPECT_TRUE(t.ends_with("+00:00")) << t;
    // Date, time and +00:00 take 19 + 6 = 25 characters; a point and six digits bring it to 32.
    // Both lengths are accepted because the fraction may be absent.
    EXPECT_TRUE(t.size() == 25 || t.size() == 32) << t;
    EXPECT_EQ(t[10], 'T');
    const std::string id = pd::random_uuid_hex();
    EXPECT_EQ(id.size(), 32u);
    // In a UUID the thirteenth hex digit is the version, and 4 stands for random ones.
    EXPECT_EQ(id[12], '4');
    EXPECT_NE(id, pd::random_uuid_hex());
}

// ---- Splitter ----

namespace {
std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}
std::size_t len(const std::string& s) {
    return pavo_base::cp_length(s);
}
} // namespace

TEST(ChunkSplitter, WindowsAndBreaks) {
    EXPECT_TRUE(pd::split_text("").empty());
    EXPECT_TRUE(pd::split_text(" \n\t ").empty());
    // Each 字 is three bytes in UTF-8, so this text is 5400 bytes long; that it stays whole shows
    // that the limit of 1800 counts code points.
    ASSERT_EQ(pd::split_text(repeat("字", 1800)).size(), 1u);

    // 1801 code points without breaks: [0, 1800) and [1620, 1801).
    auto hard = pd::split_text(repeat("x", 1801));
    ASSERT_EQ(hard.size(), 2u);
    EXPECT_EQ(len(hard[0]), 1800u);
    EXPECT_EQ(len(hard[1]), 181u);

    struct Case {
        std::size_t break_at;
        std::string mark;
        std::size_t first_length;
    };
    // A line feed at 900 is not beyond the middle: cut hard at 1800. At 901 it is.
    for (const Case& c : {Case{900, "\n", 1800}, Case{901, "\n", 901}, Case{1500, "。", 1501}}) {
        std::string text = repeat("a", c.break_at) + c.mark + repeat("b", 5000 - c.break_at - 1);
        auto pieces = pd::split_text(text);
        ASSERT_GE(pieces.size(), 2u);
        EXPECT_EQ(len(pieces[0]), c.first_length) << c.break_at;
    }
    // The "。" at 1500: the next window starts at 1321, so it begins with 179 "a" and the mark.
    auto cjk = pd::split_text(repeat("a", 1500) + "。" + repeat("b", 3499));
    EXPECT_TRUE(cjk[1].starts_with(repeat("a", 179) + "。"));

    // ". " counts only when both characters lie inside the window.
    auto inside = pd::split_text(repeat("a", 1798) + ". " + repeat("b", 500));
    EXPECT_EQ(len(inside[0]), 1799u);
    auto outside = pd::split_text(repeat("a", 1799) + ". " + repeat("b", 500));
    // The full stop is the last character of the window and its blank lies outside, so the hard
    // cut at 1800 applies: 1799 letters and the stop.
    EXPECT_EQ(len(outside[0]), 1800u);

    // CR LF and lone CR are one line feed each.
    EXPECT_EQ(pd::split_text("a\r\nb\rc"), std::vector<std::string>{"a\nb\nc"});
}

TEST(Chunker, ParagraphsThenTablesSummaryOnlyWithoutText) {
    pd::DocumentRecord r = minimal();
    r.summary = "the summary";
    r.paragraphs.push_back(Dict{{"text", "  "}, {"page", 1}});
    auto only_summary = pd::chunk_record(r);
    ASSERT_EQ(only_summary.size(), 1u);
    // The blank paragraph yields no chunk, so the summary is used in its place and has no
    // location.
    EXPECT_EQ(only_summary[0].metadata.get("kind"), Value("summary"));
    EXPECT_TRUE(only_summary[0].location.empty());

    r.paragraphs.push_back(Dict{{"text", repeat("p", 3000)}, {"page", 2}, {"path", "/p"}, {"section", "S"}, {"x", 1}});
    r.tables.push_back(Dict{{"path", "/csv"}, {"rows", List{List{"a", "b"}, List{"c"}}}, {"section", "ignored"}});
    r.tables.push_back(Dict{{"path", "/empty"}, {"rows", List()}});
    const auto chunks = pd::chunk_record(r);
    // 3000 characters are cut into [0, 1800) and [1620, 3000), the table adds a third chunk and
    // the empty table none. The summary is left out now that there is text.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].ordinal, 1);
    EXPECT_EQ(chunks[1].ordinal, 2);
    // From a paragraph the page, path and section are copied and "x" is not; from the table below
    // just the path.
    EXPECT_EQ(pavo_base::to_json(chunks[1].location), R"({"page": 2, "path": "/p", "section": "S"})");
    EXPECT_EQ(chunks[2].text, "a | b\nc");
    EXPECT_EQ(pavo_base::to_json(chunks[2].location), R"({"path": "/csv"})");
    EXPECT_EQ(chunks[2].metadata.get("kind"), Value("table"));
    EXPECT_TRUE(chunks[0].id.starts_with("chunk-"));

    pd::DocumentRecord bad = minimal();
    bad.paragraphs.push_back("not a mapping");
    EXPECT_THROW(pd::chunk_record(bad), pavo_base::TypeError);
}
