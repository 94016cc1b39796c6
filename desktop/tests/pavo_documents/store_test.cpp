// The per-user document store: scope names, intake limits, atomic JSON
// persistence, tolerant listing and deletion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/file_store.h"
#include "testing/temp_env.h"

namespace {

// A fresh program and data tree per test. The store sits in an optional because its constructor
// reads the limits file, which has to be on disk first, and the path of that file is known only
// once paths is built.
struct Store {
    // Must stay the first member: the initializer of paths below reads dir, and members are
    // initialized in declaration order.
    TempDir dir;
    pd::DocumentPaths paths{dir / "program", dir / "data/documents", dir / "data/projects", dir / "data/artifacts"};
    std::optional<pd::DocumentFileStore> store;
    // An empty limits_file writes no file at all, so the store starts from its defaults; limits is
    // the argument layer, which wins over the file. A throw from the store's own constructor
    // leaves through this one, which the tests of unusable files rely on.
    explicit Store(const std::string& limits_file = "", const pavo_base::Dict& limits = pavo_base::Dict()) {
        if (!limits_file.empty()) write_file(paths.program_root / "runtime/config/document_limits.json", limits_file);
        store.emplace(paths, limits);
    }
    // Lets a test write s->save_record() for the store while s.dir and s.paths still reach the
    // fixture's own members.
    pd::DocumentFileStore* operator->() { return &*store; }
};

// The id doubles as the stem of the file name, and created is the key listings sort by. The two
// paths are fillers, so a test that wants delete_document to remove a real copy has to set
// stored_path itself.
pd::DocumentRecord record(const std::string& id, const std::string& created) {
    pd::DocumentRecord r;
    r.file_id = id;
    r.file_name = id + ".txt";
    r.file_type = "txt";
    r.source_path = "/s";
    r.stored_path = "/t";
    r.parser = "pending";
    r.created_at = created;
    return r;
}

} // namespace

TEST(DocumentStore, SafeScopeNames) {
    // The row of 150 spaces fixes the order of the steps. Each space becomes its own dash, the
    // result is cut to 120 characters, and only then are the dashes at the ends dropped: "x" plus
    // 119 dashes ends as "x". Collapsing the run first would give "x-y", and trimming before the
    // cut would leave the dashes in place.
    struct Case {
        std::string in, out;
    } cases[] = {{"abc", "abc"},
                 {"a b/c", "a-b-c"},
                 {"项目1", "1"},
                 {std::string(200, 'a'), std::string(120, 'a')},
                 {"x" + std::string(150, ' ') + "y", "x"},
                 {"../../etc", "etc"}};
    for (const Case& c : cases) EXPECT_EQ(pd::DocumentFileStore::safe_scope(c.in), c.out) << c.in;
    // Nothing usable is left of these names, and they are refused instead of sharing some fallback
    // folder.
    for (std::string bad : {"---", "", "中文"})
        EXPECT_THROW(pd::DocumentFileStore::safe_scope(bad), pavo_base::ArgumentError) << bad;
}

TEST(DocumentStore, LimitsFileOverDefaultsArgumentOverFile) {
    // Compared as text with to_json() of the merged mapping, so the order of the keys and the way
    // numbers are printed count as well as the values.
    constexpr const char* defaults =
        R"({"max_single_file_mb": 100, "max_project_storage_mb": 2048, "max_archive_files": 1000, )"
        R"("max_archive_uncompressed_mb": 2048, "max_concurrent_parsers": 3, "max_stage_documents": 30, )"
        R"("max_archive_depth": 2, "max_compression_ratio": 200})";
    // The mapping keeps what the file says, a key the defaults lack included;
    // the values convert when a reader uses them.
    auto with = [](auto change) {
        // Starts from the built-in defaults, so an expected value built this way also asserts that
        // the limits it leaves alone kept theirs.
        pd::DocumentLimits l;
        change(l);
        return l;
    };
    struct Case {
        std::string file;
        // Empty means the text of the mapping is not compared for this case, only the converted
        // limits. Where it is given, a key from the file keeps the default's position and an
        // unknown key such as "custom" goes to the end.
        std::string mapping;
        pd::DocumentLimits typed;
    } cases[] = {
        {R"({"max_single_file_mb": "5", "max_archive_files": 2.9, "custom": true})",
         R"({"max_single_file_mb": "5", "max_project_storage_mb": 2048, "max_archive_files": 2.9, )"
         R"("max_archive_uncompressed_mb": 2048, "max_concurrent_parsers": 3, "max_stage_documents": 30, )"
         R"("max_archive_depth": 2, "max_compression_ratio": 200, "custom": true})",
         with([](auto& l) {
             // The text "5" is read as a number, and 2.9 loses its fraction.
             l.max_single_file_mb = 5;
             l.max_archive_files = 2;
         })},
        {R"({"max_archive_depth": true, "max_stage_documents": " +7 ", "max_compression_ratio": "1.5"})", "",
         with([](auto& l) {
             // true counts as 1, and a whole number in text may carry a sign and blanks around it.
             // The compression ratio is fractional, so "1.5" is valid there although "2.5" is
             // refused for a file count below.
             l.max_archive_depth = 1;
             l.max_stage_documents = 7;
             l.max_compression_ratio = 1.5;
         })},
        {R"({"max_concurrent_parsers": -2.7, "max_compression_ratio": false})", "", with([](auto& l) {
             // Conversion cuts toward zero, so -2.7 becomes -2 where rounding down would give -3.
             // Negative values and zero pass through without a range check.
             l.max_concurrent_parsers = -2;
             l.max_compression_ratio = 0;
         })},
        {"\xEF\xBB\xBF{\"max_single_file_mb\": 1}", defaults, pd::DocumentLimits{}}, // a byte-order mark is no JSON
        {"not json", defaults, pd::DocumentLimits{}},
    };
    for (const Case& c : cases) {
        Store merged(c.file);
        if (!c.mapping.empty()) {
            EXPECT_EQ(pavo_base::to_json(merged->limits()), c.mapping) << c.file;
        }
        EXPECT_EQ(pd::typed_limits(merged->limits()), c.typed) << c.file;
    }

    // The file says 9 and the argument says 7 for the same key, while the 5 is in the file alone,
    // so the two checks below tell a merge from a replacement.
    Store s(R"({"max_single_file_mb": 5, "max_archive_files": 9})", pavo_base::Dict{{"max_archive_files", 7}});
    EXPECT_EQ(s->limits().get("max_archive_files"), pavo_base::Value(7)) << "the argument is taken over the file";
    EXPECT_EQ(s->limits().get("max_single_file_mb"), pavo_base::Value(5)) << "the file's other keys stay";
    // Nothing has been stored yet, so the folder comes from constructing the store.
    EXPECT_TRUE(fs::is_directory(s.paths.projects_root));

    // Only a file that is no object, or not UTF-8, stops the store; a value of
    // the wrong kind fails where it is used.
    EXPECT_THROW(Store("[1, 2]"), pavo_base::TypeError);
    struct Bad {
        const char* file;
        bool type_error; // else a text that is no number
    } bad[] = {{R"({"max_single_file_mb": null})", true},
               {R"({"max_compression_ratio": [2]})", true},
               {R"({"max_single_file_mb": "5 MB"})", false},
               {R"({"max_archive_files": "2.5"})", false}};
    for (const Bad& b : bad) {
        // Built outside the EXPECT_THROW on purpose: a constructor that rejected the value would
        // fail the test here. The error is due from typed_limits().
        Store held(b.file);
        if (b.type_error) {
            EXPECT_THROW(pd::typed_limits(held->limits()), pavo_base::TypeError) << b.file;
        } else {
            EXPECT_THROW(pd::typed_limits(held->limits()), pavo_base::ArgumentError) << b.file;
        }
    }
    Store unusable(R"({"max_single_file_mb": null})");
    write_file(unusable.dir / "a.txt", "x");
    EXPECT_THROW(unusable->store_selected(unusable.dir / "a.txt", "chat"), pavo_base::TypeError)
        << "the intake converts the limit it uses";
    EXPECT_THROW(Store("{\"max_single_file_mb\": \"\xff\"}"), pavo_base::ArgumentError) << "not UTF-8";
}

TEST(DocumentStore, IntakeChecksTypeAndSizeAndCopies) {
    Store s(R"({"max_single_file_mb": 1, "max_project_storage_mb": 2})");
    write_file(s.dir / "Report.PDF", "%PDF");
    // Times of 2001 and 2002: the copy keeps both as the file has them.
    const timespec times[2] = {{1000000000, 0}, {1010000000, 0}};
    // utimensat takes the access time first and the modification time second, so the copy should
    // show 1000000000 as st_atim and 1010000000 as st_mtim.
    ASSERT_EQ(::utimensat(AT_FDCWD, (s.dir / "Report.PDF").c_str(), times, 0), 0);
    auto [id, copy] = s->store_selected(s.dir / "Report.PDF", "chat 1");
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(copy, s->sources_root("chat 1") / (id + "--Report.PDF"));
    struct stat copied {};
    // Has to come before read_file(copy): reading the copy may move its access time, above all
    // here, where it is older than the modification time.
    ASSERT_EQ(::stat(copy.c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1010000000);
    EXPECT_EQ(copied.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(read_file(copy), "%PDF");

    // The last extension decides, so "a.tar.gz" is judged as .gz, and a name that is just a dot
    // and a word, like ".txt", has no extension.
    for (std::string name : {"notes", ".txt", "a.tar.gz", "old.doc"}) {
        write_file(s.dir / name, "x");
        try {
            s->store_selected(s.dir / name, "chat 1");
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining names are still tried.
            ADD_FAILURE() << name;
        } catch (const pd::UnsupportedDocumentError& e) {
            const std::string expected = name == "notes" || name == ".txt" ? "不支持的文件类型：(无扩展名)"
                                         : name == "a.tar.gz"              ? "不支持的文件类型：.gz"
                                                                           : "不支持的文件类型：.doc";
            EXPECT_EQ(e.what(), expected);
        }
    }
    // Exactly 1 MiB passes, one byte more does not.
    write_file(s.dir / "exact.txt", std::string(1024 * 1024, 'a'));
    write_file(s.dir / "over.txt", std::string(1024 * 1024 + 1, 'a'));
    EXPECT_NO_THROW(s->store_selected(s.dir / "exact.txt", "chat 1"));
    EXPECT_THROW(s->store_selected(s.dir / "over.txt", "chat 1"), pd::DocumentLimitError);
    // The scope now holds 1 MiB + 4 bytes; another 1 MiB would pass 2 MiB.
    try {
        // 4 + 1048576 bytes are held and 1048576 more would make 2097156, which is 4 over the
        // 2097152 allowed. The file itself is within the single-file limit, as its first intake
        // showed.
        s->store_selected(s.dir / "exact.txt", "chat 1");
        ADD_FAILURE();
    } catch (const pd::DocumentLimitError& e) {
        // Both limits throw the same type, so the text is what shows that the storage limit of the
        // scope was the one hit.
        EXPECT_STREQ(e.what(), "当前项目文档存储空间已达到限制。");
    }
    // A link is judged and named by its target.
    write_file(s.dir / "b.md", "# b");
    fs::create_symlink(s.dir / "b.md", s.dir / "a.txt");
    auto [id2, copy2] = s->store_selected(s.dir / "a.txt", "other");
    EXPECT_EQ(copy2.filename().string(), id2 + "--b.md");
    // A file that is not there: the system's not-found error after a Chinese lead-in.
    try {
        s->store_selected(s.dir / "missing.txt", "other");
        ADD_FAILURE();
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(std::string(e.what()),
                  "文件不存在：No such file or directory: '" + (s.dir / "missing.txt").string() + "'");
        // make_exception_ptr copies e as a plain fs::filesystem_error, so the name has to be found
        // from that type and its error code.
        EXPECT_EQ(pd::error_type_name(std::make_exception_ptr(e)), "FileNotFoundError");
    }
}

TEST(DocumentStore, JsonFilesAreWrittenWholeInTheStoredForm) {
    Store s;
    // An empty list still writes a file, with the schema version and an empty array, indented by
    // two spaces and without a final newline.
    s->save_chunks("scope", "doc-a", {});
    EXPECT_EQ(read_file(s->chunks_root("scope") / "doc-a.json"), "{\n  \"schema_version\": 1,\n  \"chunks\": []\n}");
    pd::DocumentRecord r = record("doc-a", "2026-01-01T00:00:00+00:00");
    r.summary = "中文";
    s->save_record("scope", r);
    const std::string text = read_file(s->records_root("scope") / "doc-a.json");
    EXPECT_NE(text.find("\"summary\": \"中文\""), std::string::npos);
    EXPECT_FALSE(text.ends_with("\n"));
    for (const auto& e : fs::directory_iterator(s->records_root("scope")))
        EXPECT_EQ(e.path().extension(), ".json") << "a temporary file was left behind";
    // The id becomes the name of the record's file, so one that would climb out of the records
    // folder is refused.
    EXPECT_THROW(s->save_record("scope", record("../escape", "")), pavo_base::ArgumentError);
}

TEST(DocumentStore, ListingSkipsBrokenFilesAndOrdersByCreation) {
    Store s;
    EXPECT_TRUE(s->list_records("never").empty());
    // Listing an unknown scope must not create its folder, which is why this check follows the
    // listing.
    EXPECT_FALSE(fs::exists(s->scope_root("never")));
    // Saved out of date order, and doc-c has no date, so neither the order of saving nor the order
    // of ids gives the expected list.
    s->save_record("sc", record("doc-b", "2026-01-02T00:00:00+00:00"));
    s->save_record("sc", record("doc-a", "2026-01-01T00:00:00+00:00"));
    s->save_record("sc", record("doc-c", ""));
    const fs::path folder = s->records_root("sc");
    // Five ways for a record to be unreadable: broken syntax, a byte-order mark, an array at the
    // top, bytes that are not UTF-8, and missing fields. One such file must not hide the readable
    // records beside it.
    write_file(folder / "syntax.json", "{");
    write_file(folder / "bom.json", "\xEF\xBB\xBF{}");
    write_file(folder / "array.json", "[1]");
    write_file(folder / "latin1.json", "{\"file_id\": \"\xE9\"}");
    write_file(folder / "missing.json", R"({"file_id": "x"})");
    // Values of another kind than their field's are no reason to leave a document out.
    write_file(folder / "doc-k.json",
               R"({"file_id": "doc-k", "file_name": "k.txt", "file_type": "txt", "source_path": "/s/k.txt", )"
               R"("stored_path": "/t/k.txt", "size_bytes": 12.0, "parser": "text", "summary": null, )"
               R"("sections": {}, "needs_ocr": 0, "created_at": "2026-01-03T00:00:00+00:00"})");
    // The name ends in .tmp, so a leftover of an interrupted write is not taken for a record. The
    // folder made next has the right extension but is no file, and is passed over too.
    write_file(folder / "doc-z.json.1234.tmp", "{}");
    fs::create_directories(folder / "dir.json");
    std::vector<std::string> ids;
    for (const auto& r : s->list_records("sc")) ids.push_back(r.file_id);
    // Dates compare in ascending order and the empty one sorts first, so doc-c leads although its
    // id comes after doc-a and doc-b.
    EXPECT_EQ(ids, (std::vector<std::string>{"doc-c", "doc-a", "doc-b", "doc-k"}));
    const pd::DocumentRecord odd = s->load_record("sc", "doc-k");
    // 12.0 becomes 12, null becomes an empty text, an object where a list belongs gives no
    // sections, and 0 reads as false.
    EXPECT_EQ(odd.size_bytes, 12);
    EXPECT_EQ(odd.summary, "");
    EXPECT_TRUE(odd.sections.empty());
    EXPECT_FALSE(odd.needs_ocr);
    // Loading one record by id is strict where the listing is tolerant: the caller asked for this
    // document, so a broken or absent file is reported.
    EXPECT_THROW(s->load_record("sc", "syntax"), pd::JsonDecodeError);
    EXPECT_THROW(s->load_record("sc", "nothing"), fs::filesystem_error);
    // An id from a caller or a saved session names a file only as one plain name.
    for (std::string id : {"../records/doc-a", "..", ".", "", "a/b"})
        EXPECT_THROW(s->load_record("sc", id), pavo_base::ArgumentError) << id;
}

TEST(DocumentStore, ChunkLoadingFiltersByNameAndKeepsWhatWasReadBeforeAFault) {
    Store s;
    auto chunk = [](const std::string& id) {
        pd::DocumentChunk c;
        c.id = id;
        c.file_id = "doc-a";
        c.text = id;
        c.ordinal = 1;
        return c;
    };
    s->save_chunks("sc", "doc-a", {chunk("c1"), chunk("c2")});
    // Reading stops at {"id": "bad"}, which lacks the other fields. b1 and b2 are kept, while b5
    // is not reached although it is well formed, hence 2 and not 3 below.
    write_file(s->chunks_root("sc") / "doc-b.json",
               R"({"chunks": [{"id": "b1", "file_id": "doc-b", "text": "t", "ordinal": 1},)"
               R"( {"id": "b2", "file_id": "doc-b", "text": "t", "ordinal": 2}, {"id": "bad"}, "x",)"
               R"( {"id": "b5", "file_id": "doc-b", "text": "t", "ordinal": 5}]})");
    write_file(s->chunks_root("sc") / "doc-c.json", R"({"schema_version": 3})");
    write_file(s->chunks_root("sc") / "doc-d.json", R"([1])");
    EXPECT_EQ(s->load_chunks("sc", {"doc-a"}).size(), 2u);
    EXPECT_EQ(s->load_chunks("sc", {"doc-b"}).size(), 2u);
    // An empty filter means no filter: 2 from doc-a, 2 from doc-b, and none from doc-c, which has
    // no "chunks", or doc-d, which is no object.
    EXPECT_EQ(s->load_chunks("sc", {}).size(), 4u);
    EXPECT_TRUE(s->load_chunks("sc", {"doc-none"}).empty());
}

TEST(DocumentStore, DeleteRemovesOnlyWhatBelongsToTheDocument) {
    Store s;
    write_file(s.dir / "keep.txt", "mine");
    auto [id, copy] = s->store_selected(s.dir / "keep.txt", "sc");
    pd::DocumentRecord r = record(id, "t");
    // Deletion finds the copy through the record, so the record must hold the path the intake
    // returned.
    r.stored_path = copy.string();
    s->save_record("sc", r);
    s->save_chunks("sc", id, {});
    const fs::path work = s->working_root("sc");
    write_file(work / id / "member.txt", "x");
    // Working folders named after the id with an archive suffix belong to the document as well and
    // go with it; doc-other shares no such prefix and has to survive.
    write_file(work / (id + "-archive-3") / "inner.txt", "x");
    write_file(work / "doc-other" / "x.txt", "x");

    // A record whose stored path points outside the sources folder never removes that file.
    pd::DocumentRecord outside = record("doc-out", "t");
    outside.stored_path = (s.dir / "keep.txt").string();
    s->save_record("sc", outside);
    s->delete_document("sc", "doc-out");
    EXPECT_TRUE(fs::exists(s.dir / "keep.txt"));
    pd::DocumentRecord climbing = record("doc-climb", "t");
    // As text this path begins with the sources folder, so a plain prefix comparison would accept
    // it. The ".." steps have to be resolved before deciding whether the file lies inside.
    climbing.stored_path = (s->sources_root("sc") / ".." / ".." / ".." / ".." / ".." / "keep.txt").string();
    s->save_record("sc", climbing);
    s->delete_document("sc", "doc-climb");
    EXPECT_TRUE(fs::exists(s.dir / "keep.txt"));

    s->delete_document("sc", id);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(s->records_root("sc") / (id + ".json")));
    EXPECT_FALSE(fs::exists(s->chunks_root("sc") / (id + ".json")));
    EXPECT_FALSE(fs::exists(work / id));
    EXPECT_FALSE(fs::exists(work / (id + "-archive-3")));
    EXPECT_TRUE(fs::exists(work / "doc-other"));
    // Deleting again is no error. Ids that are not one plain name are ignored here as well,
    // whereas load_record throws for them, and the last check shows the records folder outlived
    // those calls.
    EXPECT_NO_THROW(s->delete_document("sc", id));
    EXPECT_NO_THROW(s->delete_document("sc", ".."));
    EXPECT_NO_THROW(s->delete_document("sc", "../records/x"));
    EXPECT_TRUE(fs::exists(s->records_root("sc")));
}

// With the data folder reached through a symbolic link (a linked HOME), the
// copy recorded under the link is the one in the sources folder: removing
// the document removes it, and it no longer counts toward the storage limit.
TEST(DocumentStore, ARemovedDocumentsCopyGoesUnderALinkedDataFolder) {
    // The Store fixture places its data folder directly in the temporary directory, so this test
    // builds its own paths that run through the link.
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linkhome");
    const fs::path data = dir / "linkhome" / "data";
    pd::DocumentFileStore store(
        pd::DocumentPaths{dir / "program", data / "documents", data / "projects", data / "artifacts"},
        pavo_base::Dict{{"max_project_storage_mb", 1}});
    // One copy takes 716800 of the 1048576 bytes allowed, and two would need 1433600. The last
    // intake of this test can therefore succeed only if the first copy has stopped counting.
    write_file(dir / "note.txt", std::string(700 * 1024, 'n'));
    auto [id, copy] = store.store_selected(dir / "note.txt", "sc");
    pd::DocumentRecord r = record(id, "t");
    r.stored_path = copy.string();
    store.save_record("sc", r);
    ASSERT_TRUE(fs::exists(copy));
    store.delete_document("sc", id);
    EXPECT_FALSE(fs::exists(copy));
    // fs::is_empty throws for a path that does not exist, so this also requires that the sources
    // folder itself remains.
    EXPECT_TRUE(fs::is_empty(store.sources_root("sc")));
    // The room it took is free again: a file as large fits.
    EXPECT_NO_THROW(store.store_selected(dir / "note.txt", "sc"));
}

TEST(DocumentStore, RepeatedReadsSeeEveryRewrite) {
    Store s;
    pd::DocumentChunk c;
    c.id = "c1";
    c.file_id = "doc-a";
    c.text = "first";
    c.ordinal = 1;
    s->save_chunks("sc", "doc-a", {c});
    s->save_record("sc", record("doc-a", "2026-01-01T00:00:00+00:00"));
    // These reads come before the rewrite on purpose: if the store held on to what it had read,
    // the later checks would see the old text and the old name.
    EXPECT_EQ(s->load_chunks("sc")[0].text, "first");
    EXPECT_EQ(s->list_record_heads("sc")[0].file_name, "doc-a.txt");
    // A caller's change to a returned chunk does not reach later reads.
    s->load_chunks("sc")[0].location.set("page", 9);
    EXPECT_TRUE(s->load_chunks("sc")[0].location.empty());

    c.text = "second";
    // Same scope and id, so the file is replaced: two chunks are expected afterwards, not three.
    s->save_chunks("sc", "doc-a", {c, c});
    pd::DocumentRecord renamed = record("doc-a", "2026-01-01T00:00:00+00:00");
    renamed.file_name = "renamed.txt";
    s->save_record("sc", renamed);
    const auto chunks = s->load_chunks("sc");
    // An ASSERT, because chunks[0] below would read past the end of an empty list.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].text, "second");
    EXPECT_EQ(s->list_record_heads("sc")[0].file_name, "renamed.txt");
    // Written behind the store's back. The head read a moment ago must disappear, not be served
    // again in place of the broken file.
    write_file(s->records_root("sc") / "doc-a.json", "{");
    EXPECT_TRUE(s->list_record_heads("sc").empty());
}
