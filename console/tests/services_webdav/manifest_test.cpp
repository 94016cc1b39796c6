/*
 * Checks the records kept on a WebDAV server for syncing: the folder names, the manifest as
 * written and read back, and the small normalising helpers around it. Parsing and compatibility
 * are separate steps: parse_manifest judges only the shape of the JSON, and validate_manifest then
 * decides whether this build may use the data. Everything runs on strings in memory, without a
 * server.
 */
#include <gtest/gtest.h>

#include "services/webdav_sync/webdav_sync.h"

namespace {

namespace sync = brindle::services::webdav_sync;

std::string text(const brindle::core::CoreError& e) {
    return brindle::error::error_text(e);
}

TEST(SyncLayout, FoldersComeFromRootAndProfileSegments) {
    brindle::core::WebDavSyncSettings s;
    s.remote_root = "/a/b/";
    s.profile = "x";
    // Root and profile are split at slashes and empty pieces dropped, so /a/b/ gives a and b. The
    // current layout has a database version folder that the legacy one lacks.
    EXPECT_EQ(sync::current_folder(s), (std::vector<std::string>{"a", "b", "v2", "db-v6", "x"}));
    EXPECT_EQ(sync::legacy_v2_folder(s), (std::vector<std::string>{"a", "b", "v2", "x"}));
    // A profile made only of slashes has no pieces, so it must not add an empty folder name.
    s.profile = "///";
    EXPECT_EQ(sync::v1_folder(s), (std::vector<std::string>{"a", "b", "v1"}));
}

TEST(SyncManifest, RoundTripsAndIsCheckedForCompatibility) {
    sync::SyncManifest m;
    m.device_name = "box";
    m.created_at = "2025-01-01T00:00:00+00:00";
    // Added in reverse name order on purpose, to show that the output order does not depend on
    // insertion.
    m.artifacts["skills.zip"] = {"bb", 2};
    m.artifacts["db.sql"] = {"aa", 1};
    m.snapshot_id = sync::snapshot_id(m.artifacts);
    // The id hashes name:hash pairs joined by a bar in name order. Sizes are not part of it, and
    // the artifacts must be complete before it is computed.
    EXPECT_EQ(m.snapshot_id, sync::sha256_hex("db.sql:aa|skills.zip:bb"));
    const std::string json = sync::manifest_to_json(m);
    // Position 4 pins the layout: brace, line break and two spaces of indent come before the first
    // key, which must be format.
    EXPECT_EQ(json.find("\"format\""), 4u);
    EXPECT_LT(json.find("\"db.sql\""), json.find("\"skills.zip\""));
    auto back = sync::parse_manifest(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->artifacts.at("skills.zip").size, 2u);
    EXPECT_TRUE(sync::validate_manifest(*back, false));

    struct Case {
        const char* what;
        std::optional<std::uint32_t> db;
        bool legacy;
        const char* message; // empty: accepted
    };
    // The current layout needs the database version to be present and equal to 6. The legacy
    // layout accepts a missing or older one, such as 3, and refuses only a newer one.
    const Case cases[] = {
        {"current without db version", std::nullopt, false, "missing the database compatibility version"},
        {"legacy without db version", std::nullopt, true, ""},
        {"current db-v7", 7, false, "db-v7 (local db-v6)"},
        {"legacy db-v7", 7, true, "db-v7 (local supports up to db-v6)"},
        {"legacy db-v3", 3, true, ""},
    };
    for (const auto& c : cases) {
        sync::SyncManifest x = *back;
        x.db_compat_version = c.db;
        auto st = sync::validate_manifest(x, c.legacy);
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(st) << c.what;
        } else {
            ASSERT_FALSE(st) << c.what;
            EXPECT_NE(text(st.error()).find(c.message), std::string::npos) << text(st.error());
        }
    }
    // A protocol version other than 2 is refused as well, and the message gives both the remote
    // and the local number.
    sync::SyncManifest other = *back;
    other.version = 3;
    EXPECT_NE(text(sync::validate_manifest(other, false).error()).find("v3 (local v2)"), std::string::npos);
    auto broken = sync::parse_manifest("{\"format\": 1}");
    ASSERT_FALSE(broken);
    EXPECT_NE(text(broken.error()).find("manifest.json"), std::string::npos);
}

TEST(SyncManifest, ADownloadedManifestIsReadByItsRecord) {
    // The errors point at the exact fault. In the first body the closing quote of "2" is the 45th
    // character, hence column 45. An array is read by position and fails for having too few
    // values, and a repeated key is refused instead of the last one winning.
    struct Case {
        std::string body;
        const char* message; // what the error names after "JSON 解析错误: manifest.json: "
    } cases[] = {
        {R"({"format":"brindle-webdav-sync","version":"2"})",
         "invalid type: string \"2\", expected u32 at line 1 column 45"},
        {R"({"format":"brindle-webdav-sync","version":2.0})", "invalid type: floating point `2.0`, expected u32"},
        {R"(["brindle-webdav-sync",2])", "invalid length 3, expected struct SyncManifest with 7 elements"},
        {"{}", "missing field `format`"},
        {R"({"format":"f","version":2,"deviceName":"d","createdAt":"c","artifacts":{}})", "missing field `snapshotId`"},
        {R"({"format":"f","version":2,"deviceName":"d","createdAt":"c","artifacts":{"db.sql":{"sha256":"a","size":-1}},"snapshotId":"s"})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"format":"f","format":"g"})", "duplicate field `format`"},
    };
    for (const auto& c : cases) {
        auto m = sync::parse_manifest(c.body);
        ASSERT_FALSE(m) << c.body;
        const std::string shown = text(m.error());
        // rfind with position 0 matches only at the start, so this checks the prefix without
        // searching the whole text.
        EXPECT_EQ(shown.rfind("JSON 解析错误: manifest.json: ", 0), 0u) << shown;
        EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
    }
    // Other values of the checked fields read; only the compatibility check refuses them.
    auto other = sync::parse_manifest(
        R"({"format":"x","version":3,"dbCompatVersion":null,"deviceName":"d","createdAt":"c",)"
        R"("artifacts":{"skills.zip":{"sha256":"b","size":2},"db.sql":{"sha256":"a","size":1}},"snapshotId":"s"})");
    ASSERT_TRUE(other) << text(other.error());
    EXPECT_FALSE(other->db_compat_version);
    // The text lists skills.zip first; after parsing, the artifacts are in name order, which the
    // snapshot id depends on.
    EXPECT_EQ(other->artifacts.begin()->first, "db.sql");
    EXPECT_FALSE(sync::validate_manifest(*other, false));
}

TEST(SyncManifest, V1ManifestsCountOnlyWithFormatAndVersionOne) {
    // The shared tail of the body. Each case puts its own format and version in front, so only
    // those two differ between the accepted and refused ones.
    const std::string body =
        R"("updatedAt":"t","updatedBy":"u","artifacts":{"dbSql":{"path":"db.sql","sha256":"a","size":1},"skillsZip":{"path":"s","sha256":"b","size":2},"settingsSync":{"path":"x","sha256":"c","size":3}}})";
    EXPECT_TRUE(sync::parse_v1_manifest(R"({"format":"brindle-webdav-sync","version":1,)" + body));
    EXPECT_FALSE(sync::parse_v1_manifest(R"({"format":"brindle-webdav-sync","version":2,)" + body));
    EXPECT_FALSE(sync::parse_v1_manifest(R"({"format":"other","version":1,)" + body));
    EXPECT_FALSE(sync::parse_v1_manifest("not json"));
    // Every field is required: a layout missing one holds no version-1 data.
    EXPECT_FALSE(sync::parse_v1_manifest(R"({"format":"brindle-webdav-sync","version":1,"updatedAt":"t",)"
                                         R"("updatedBy":"u","artifacts":{"dbSql":{"path":"d","sha256":"a","size":1},)"
                                         R"("skillsZip":{"path":"s","sha256":"b","size":2}}})"));
}

TEST(SyncDeviceName, NormalisedAndCut) {
    // Outer whitespace goes, and the bell character with the two spaces after it ends up as a
    // single space.
    EXPECT_EQ(sync::normalize_device_name("\tMy\a  PC\n"), "My PC");
    EXPECT_EQ(sync::normalize_device_name(std::string(100, 'x'))->size(), 64u);
    EXPECT_EQ(sync::normalize_device_name("   "), std::nullopt);
    // A lone 0xFF byte is not valid UTF-8, so it yields no name, just as blanks do.
    EXPECT_EQ(sync::normalize_device_name("\xFF"), std::nullopt);
    // The name depends on the machine running the test, so only its presence can be checked.
    const std::string name = sync::device_name();
    EXPECT_FALSE(name.empty());
}

TEST(SyncSchemaCheck, FirstParsableUserVersionLineDecides) {
    EXPECT_EQ(sync::sql_schema_version("-- Brindle\n-- user_version: 12\nPRAGMA user_version=11;"), 12);
    EXPECT_EQ(sync::sql_schema_version("PRAGMA user_version = 11;\n"), 11);
    // A line whose value is not a number is passed over and the search goes on. Windows line ends,
    // doubled semicolons and trailing blanks do not get in the way.
    EXPECT_EQ(sync::sql_schema_version("-- user_version: abc\r\nPRAGMA user_version=13;;  \n"), 13);
    // The three leading bytes are a UTF-8 byte order mark, which must not hide the first line.
    EXPECT_EQ(sync::sql_schema_version("\xEF\xBB\xBFPRAGMA user_version=11;"), 11);
    EXPECT_EQ(sync::sql_schema_version("CREATE TABLE t(x);"), std::nullopt);
    const std::string created = sync::created_at_now();
    // The UTC offset is written as +00:00 and not as Z, the same form the manifest above uses.
    EXPECT_TRUE(created.ends_with("+00:00")) << created;
}

} // namespace
