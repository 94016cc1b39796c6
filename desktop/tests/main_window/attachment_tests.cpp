// Attaching files: which become records, which are refused and with what text.
#include <gtest/gtest.h>

#include "pavo_app/attachments.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using namespace pavo_app::attachments;
using pavo_base::Dict;
using pavo_base::List;

namespace {

fs::path sized(const fs::path& dir, const std::string& name, std::uintmax_t size) {
    fs::path p = dir / name;
    testing_support::write_file(p, "");
    fs::resize_file(p, size);
    return p;
}

} // namespace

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
    const auto d = dir.path();
    std::vector<std::string> selected = {
        sized(d, "exact.png", kMaxImageBytes).string(),
        sized(d, "big.png", kMaxImageBytes + 1).string(),
        sized(d, "empty.jpg", 0).string(),
        sized(d, "clip.mov", kMaxVideoBytes).string(),
        (d / "missing.docx").string(),
        sized(d, "tool.exe", 10).string(),
        "   ",
    };
    auto r = ingest(List(), selected);
    EXPECT_TRUE(r.usable);
    ASSERT_EQ(r.added.size(), 3u);
    EXPECT_EQ(r.added[0].get("media_kind").as_string(), "image");
    EXPECT_EQ(r.added[0].get("status").as_string(), "ready");
    EXPECT_TRUE(r.added[0].get("file_id").as_string().starts_with("image-"));
    EXPECT_EQ(r.added[0].get("file_id").as_string().size(), 6u + 32u);
    EXPECT_EQ(r.added[1].get("media_kind").as_string(), "video");
    // A document that does not exist still gets its placeholder: the service reports it.
    EXPECT_EQ(r.added[2].get("status").as_string(), "parsing");
    EXPECT_EQ(r.added[2].get("size_bytes").as_int(), 0);
    EXPECT_TRUE(r.added[2].get("file_id").as_string().starts_with("pending-"));
    ASSERT_EQ(r.documents.size(), 1u);
    EXPECT_TRUE(r.documents[0].placeholder.same(r.added[2]));
    EXPECT_EQ(r.refused, (std::vector<std::string>{"big.png：单张参考图片不能超过 10 MB", "empty.jpg：无法读取文件",
                                                   "tool.exe：不支持的文件类型"}));
    EXPECT_FALSE(ingest(List(), {"", "  "}).usable);
}

TEST(Attachments, CountLimitsIncludeTheRecordsAlreadyListedAndComeBeforeSize) {
    testing_support::TempDir dir;
    List existing;
    for (int i = 0; i < 8; ++i) existing.push_back(Dict{{"media_kind", "image"}});
    auto r = ingest(existing, {sized(dir.path(), "a.png", 5).string(), sized(dir.path(), "b.png", 5).string(),
                               sized(dir.path(), "c.webp", 0).string()});
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_EQ(r.refused, (std::vector<std::string>{"b.png：参考图片最多 9 张", "c.webp：参考图片最多 9 张"}));
    std::vector<std::string> many(10, "x.bin");
    for (int i = 0; i < 10; ++i) many[i] = "f" + std::to_string(i) + ".bin";
    auto refused = ingest(List(), many).refused;
    ASSERT_EQ(refused.size(), 10u);
    const std::string text = refusal_text(refused);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << "eight refusals listed";
    EXPECT_EQ(text.find("f8.bin"), std::string::npos);
}
