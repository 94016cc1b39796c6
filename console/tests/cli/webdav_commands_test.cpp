/*
 * Runs the config webdav commands, first without a server to check stored settings and refusals,
 * then against a local Apache. In the second group one sandbox uploads a snapshot and another
 * restores it. A snapshot is a database dump, a skills archive and a manifest with the hash and
 * size of both. Some tests edit or rearrange those files on the server's disk between upload and
 * download, to see what the restore accepts and that a refusal leaves the local data alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/ci_skip.h"
#include "apache_dav.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_brindle.h"
#include "services/webdav_sync/webdav_sync.h"

namespace {

using cli_test::Sandbox;
using testing_support::read_file;

TEST(WebDavCommands, SettingsAreSavedShownWithoutThePasswordAndCleared) {
    Sandbox box;
    EXPECT_EQ(box.run({"config", "webdav", "show"}).out, "WebDAV sync is not configured.\n");
    // The input is untidy on purpose: the closing slashes are cut from the address, and a user
    // name of spaces is shown as N/A. The remote root and profile are not given, so the output
    // below shows their defaults.
    auto set = box.run({"config", "webdav", "set", "--enable", "--base-url", "https://dav.example.com/dav///",
                        "--username", "   ", "--password", "p", "--auto-sync"});
    ASSERT_EQ(set.status.code, 0) << set.err;
    EXPECT_EQ(set.out, "✓ WebDAV settings saved.\n");
    auto shown = box.run({"config", "webdav", "show"});
    EXPECT_EQ(
        shown.out, "WebDAV Sync\n" +
                       [] {
                           // "═" is several bytes in UTF-8, so the line of 60 is built by
                           // appending strings instead of repeating one char.
                           std::string rule;
                           for (int i = 0; i < 60; ++i) rule += "═";
                           return rule;
                       }() +
                       "\nEnabled:      yes\nBase URL:     https://dav.example.com/dav\nRemote Root:  brindle-sync\n"
                       "Profile:      default\nUsername:     N/A\nPassword:     ********\nAuto Sync:    yes\n"
                       "Last Sync:    N/A\nLast Error:   N/A\n");

    // Options not given keep their stored values.
    ASSERT_EQ(box.run({"config", "webdav", "set", "--disable", "--no-auto-sync"}).status.code, 0);
    auto again = box.run({"config", "webdav", "show"}).out;
    EXPECT_NE(again.find("Enabled:      no\n"), std::string::npos);
    EXPECT_NE(again.find("Base URL:     https://dav.example.com/dav\n"), std::string::npos);
    EXPECT_NE(again.find("Auto Sync:    no\n"), std::string::npos);

    // A password of "-" comes from standard input and is never kept in clear.
    ASSERT_EQ(box.run({"config", "webdav", "set", "--password", "-"}, "s3cret-value\n").status.code, 0);
    EXPECT_NE(box.run({"config", "webdav", "show"}).out.find("Password:     ********\n"), std::string::npos);
    const std::string stored = read_file(box.config() / "settings.json");
    EXPECT_EQ(stored.find("s3cret-value"), std::string::npos);
    // The "-" is a marker for reading the input, so it must not end up stored as the password
    // itself.
    EXPECT_EQ(stored.find("\"password\": \"-\""), std::string::npos);

    EXPECT_EQ(box.run({"config", "webdav", "clear"}).out, "✓ WebDAV settings cleared.\n");
    EXPECT_EQ(box.run({"config", "webdav", "show"}).out, "WebDAV sync is not configured.\n");
}

TEST(WebDavCommands, SyncOperationsNeedSettingsThatAreEnabled) {
    Sandbox box;
    // A new sandbox has no settings, so these four operations stop with exit code 1 before they
    // have an address to contact.
    for (auto op : {"check-connection", "upload", "download", "migrate-v1-to-v2"}) {
        auto r = box.run({"config", "webdav", op});
        EXPECT_EQ(r.status.code, 1) << op;
        EXPECT_NE(r.err.find("WebDAV sync is not configured"), std::string::npos) << r.err;
    }
    // Giving an address without --enable leaves sync off, so the upload fails with a different
    // message from the one for missing settings.
    ASSERT_EQ(box.run({"config", "webdav", "set", "--base-url", "https://dav.example.com/x"}).status.code, 0);
    EXPECT_NE(box.run({"config", "webdav", "upload"}).err.find("WebDAV sync is not enabled"), std::string::npos);
    // A missing required option is still a command-line error.
    EXPECT_EQ(box.run({"config", "webdav", "jianguoyun", "--username", "u"}).status.code, 2);
}

} // namespace

// ---- Against a real WebDAV server (Apache httpd with mod_dav) ----

namespace {

namespace fs = std::filesystem;
using cli_test::ApacheDav;
using cli_test::Sandbox;
using testing_support::read_file;
using testing_support::write_file;

// Gives each test its own Apache, so a snapshot left by one test cannot reach another. The helpers
// configure a sandbox, seed it with a provider and find the uploaded files on the server's disk.
class WebDavSync : public testing::Test {
protected:
    void SetUp() override {
        if (!ApacheDav::available()) SKIP_UNLESS_CI() << "apache2 with mod_dav is not installed (scripts/install-deps)";
        server_ = std::make_unique<ApacheDav>("alice", "s3cret");
        fs::create_directories(server_->root() / "dav");
        // Apache started by root serves requests as another user, here www-data. A folder made by
        // root would not let that user write, and uploads would fail. Without root there is
        // nothing to hand over.
        if (::geteuid() == 0)
            if (passwd* pw = ::getpwnam("www-data"))
                (void)::chown((server_->root() / "dav").c_str(), pw->pw_uid, pw->pw_gid);
    }
    // The password goes through standard input, with "-" as the marker. The slash in the profile
    // "team/laptop" is kept and becomes two folder levels on the server.
    void configure(const Sandbox& box, const std::string& password = "s3cret") {
        auto r = box.run({"config", "webdav", "set", "--enable", "--base-url", server_->base_url(), "--username",
                          "alice", "--password", "-", "--profile", "team/laptop"},
                         password + "\n");
        ASSERT_EQ(r.status.code, 0) << r.err;
    }
    void seed(const Sandbox& box, const std::string& provider_id) {
        // The program runs once in the sandbox before the provider is written to it directly.
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        ASSERT_TRUE(box.save_provider(
            "claude", cli_test::provider(provider_id, "Team " + provider_id,
                                         R"({"env":{"ANTHROPIC_BASE_URL":"https://api.example.com"}})")));
    }
    // A snapshot uploaded from `box`, which holds the provider "from-a".
    void upload_from(const Sandbox& box) {
        // A failed ASSERT in a helper returns from that helper alone. Callers that must not go on
        // without a snapshot wrap the call in ASSERT_NO_FATAL_FAILURE.
        configure(box);
        seed(box, "from-a");
        ASSERT_EQ(box.run({"config", "webdav", "upload"}).status.code, 0);
    }
    // `box` set up with a provider "kept-b" of its own: what it lists before
    // any restore.
    std::string kept_listing(const Sandbox& box) {
        configure(box);
        seed(box, "kept-b");
        return box.run({"provider", "list"}).out;
    }
    // Files the test lays out itself must belong to the server's user.
    static void give_to_server(const fs::path& top) {
        if (::geteuid() != 0) return;
        passwd* pw = ::getpwnam("www-data");
        if (!pw) return;
        (void)::chown(top.c_str(), pw->pw_uid, pw->pw_gid);
        // The iterator yields what lies below the top folder but not the folder itself, which is
        // why that one is changed separately above.
        for (const auto& e : fs::recursive_directory_iterator(top))
            (void)::chown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
    }
    fs::path snapshot_dir() const {
        // The path is built from the remote root, the protocol version, the database compatibility
        // version and the profile. A change to one of these in the program has to be followed
        // here, or the tests look in the wrong place.
        return server_->root() / "dav" / "brindle-sync" / "v2" / "db-v6" / "team" / "laptop";
    }
    // Empty until SetUp starts the server, and destroyed with the fixture at the end of the test.
    std::unique_ptr<ApacheDav> server_;
};

TEST_F(WebDavSync, UploadFromOneFolderAndDownloadIntoAnotherGivesTheSameConfiguration) {
    Sandbox a, b;
    configure(a);
    seed(a, "shared-one");
    // Written directly into the store, so the later comparison shows that the archive carries
    // skill files across unchanged.
    write_file(a.config() / "skills" / "review" / "SKILL.md", "---\nname: review\n---\nLook twice.\n");
    auto check = a.run({"config", "webdav", "check-connection"});
    ASSERT_EQ(check.status.code, 0) << check.err;
    EXPECT_EQ(check.out, "✓ WebDAV connection succeeded.\n");
    // The warning goes to the error stream, so the exact comparison of standard output above still
    // holds.
    EXPECT_NE(check.err.find("unencrypted"), std::string::npos) << "http:// with a password warns";

    auto up = a.run({"config", "webdav", "upload"});
    ASSERT_EQ(up.status.code, 0) << up.err;
    EXPECT_EQ(up.out, "WebDAV upload completed\n");
    for (const char* f : {"manifest.json", "db.sql", "skills.zip"}) EXPECT_TRUE(fs::exists(snapshot_dir() / f)) << f;
    const std::string settings_a = read_file(a.config() / "settings.json");
    // The upload records the ETag the server returned next to the settings, and the password must
    // not appear there in clear.
    EXPECT_NE(settings_a.find("\"lastRemoteEtag\""), std::string::npos);
    EXPECT_EQ(settings_a.find("s3cret"), std::string::npos);

    configure(b);
    // The second sandbox starts with a provider of its own. Its absence after the download shows
    // that the restore replaces the local providers and does not merge them.
    seed(b, "local-only");
    auto down = b.run({"config", "webdav", "download"});
    ASSERT_EQ(down.status.code, 0) << down.err;
    EXPECT_NE(down.out.find("WebDAV download completed\n"), std::string::npos);
    EXPECT_EQ(read_file(b.config() / "skills" / "review" / "SKILL.md"), "---\nname: review\n---\nLook twice.\n");
    EXPECT_EQ(b.run({"provider", "list"}).out, a.run({"provider", "list"}).out);
    EXPECT_EQ(b.run({"config", "show"}).out, a.run({"config", "show"}).out);
    EXPECT_EQ(b.run({"provider", "list"}).out.find("local-only"), std::string::npos);
}

// Edits a file of the uploaded snapshot on the server's disk.
void rewrite(const fs::path& file, const std::function<void(std::string&)>& change) {
    // Changes the file and leaves the rest of the snapshot as it was, so an edit to db.sql no
    // longer agrees with the manifest.
    std::string text = read_file(file);
    change(text);
    write_file(file, text);
}

TEST_F(WebDavSync, TamperedOrIncompatibleSnapshotsAreRefusedWithNothingLocalChanged) {
    Sandbox a, b;
    ASSERT_NO_FATAL_FAILURE(upload_from(a));
    // The listing before any download is the reference for the check that a refused restore
    // changed nothing.
    const std::string before = kept_listing(b);
    const std::string db_sql = read_file(snapshot_dir() / "db.sql");
    const std::string manifest = read_file(snapshot_dir() / "manifest.json");

    struct Case {
        const char* what;
        std::function<void()> tamper;
        const char* message;
    };
    // Each case is aimed at one check. Flipping one bit keeps the length, so the hash has to catch
    // it. Adding the 9 bytes of "-- extra" and its line break changes hash and size, and the size
    // is what gets reported.
    const Case cases[] = {
        {"hash", [&] { rewrite(snapshot_dir() / "db.sql", [](std::string& t) { t[t.size() - 5] ^= 1; }); },
         "SHA256 verification failed"},
        {"size", [&] { rewrite(snapshot_dir() / "db.sql", [](std::string& t) { t += "-- extra\n"; }); },
         "size mismatch"},
        {"db-v7",
         [&] {
             // 20 is the length of the text being replaced, from the opening quote to the 6. The
             // files stay in the db-v6 folder, so the refusal comes from what the manifest says.
             rewrite(snapshot_dir() / "manifest.json",
                     [](std::string& t) { t.replace(t.find("\"dbCompatVersion\": 6"), 20, "\"dbCompatVersion\": 7"); });
         },
         "db-v7 (local db-v6)"},
        {"schema 12",
         [&] {
             // A consistent snapshot whose database is newer than this build.
             std::string sql = db_sql;
             // 11 and 12 have the same number of digits, so the dump keeps its size, but its hash
             // changes.
             sql.replace(sql.find("-- user_version: 11"), 19, "-- user_version: 12");
             write_file(snapshot_dir() / "db.sql", sql);
             auto m = brindle::json::parse(manifest);
             auto& meta = m->as_object()["artifacts"].as_object()["db.sql"].as_object();
             // With the old hash the download would stop at the SHA256 check and not get as far as
             // the schema version this case is about.
             meta["sha256"] = brindle::json::Value(brindle::services::webdav_sync::sha256_hex(sql));
             meta["size"] = brindle::json::Value(static_cast<unsigned long long>(sql.size()));
             write_file(snapshot_dir() / "manifest.json", brindle::json::to_pretty_string(*m));
         },
         "Remote database schema is too new (12)"},
    };
    for (const auto& c : cases) {
        // Both files are put back first, so the damage from one case does not carry over into the
        // next.
        write_file(snapshot_dir() / "db.sql", db_sql);
        write_file(snapshot_dir() / "manifest.json", manifest);
        c.tamper();
        auto r = b.run({"config", "webdav", "download"});
        EXPECT_EQ(r.status.code, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << r.err;
        EXPECT_EQ(b.run({"provider", "list"}).out, before) << c.what;
    }
}

TEST_F(WebDavSync, ARunningProxyBlocksTheRestore) {
    Sandbox a, b;
    ASSERT_NO_FATAL_FAILURE(upload_from(a));
    const std::string before = kept_listing(b);
    // box.run() returns the result of a finished process, but the proxy has to stay up during the
    // download. It is therefore started as a child that lives until the end of the test.
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN, "proxy", "serve", "--listen-port", std::to_string(cli_test::free_port())};
    // The same home and configuration folder as the second sandbox, so that its download meets
    // this proxy.
    o.env = {{"HOME", b.home().string()}, {"BRINDLE_CONFIG_DIR", b.config().string()}, {"NO_COLOR", "1"}};
    testing_support::ChildProcess proxy(o);
    // Waits up to 20 seconds for the listening address to be printed. Without this the download
    // could start before the proxy is running and go through.
    ASSERT_TRUE(proxy.wait_for_stdout("127.0.0.1", std::chrono::seconds(20))) << proxy.stderr_text();
    auto r = b.run({"config", "webdav", "download"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find("The local proxy is running"), std::string::npos) << r.err;
    EXPECT_EQ(b.run({"provider", "list"}).out, before);
}

TEST_F(WebDavSync, V1DataIsFoundByDownloadAndMigrated) {
    Sandbox a, b;
    configure(a);
    seed(a, "v1-provider");
    write_file(a.config() / "skills" / "old" / "SKILL.md", "old skill\n");
    ASSERT_EQ(a.run({"config", "webdav", "upload"}).status.code, 0);
    // Lay the snapshot out as the V1 protocol did.
    const fs::path v1 = server_->root() / "dav" / "brindle-sync" / "v1" / "team" / "laptop";
    // The older layout puts the profile directly under v1, with no folder for the database
    // version.
    fs::create_directories(v1);
    fs::copy_file(snapshot_dir() / "db.sql", v1 / "db.sql");
    fs::copy_file(snapshot_dir() / "skills.zip", v1 / "skills.zip");
    auto m = brindle::json::parse(read_file(snapshot_dir() / "manifest.json"));
    ASSERT_TRUE(m);
    // Builds one entry of the V1 manifest. The files are plain copies, so hash and size can be
    // taken from the V2 manifest, where they are listed under the file name.
    auto meta = [&](const char* name, const char* path) {
        const auto& a2 = m->find("artifacts")->find(name);
        return R"({"path":")" + std::string(path) + R"(","sha256":")" + a2->find("sha256")->as_string() +
               R"(","size":)" + std::to_string(a2->find("size")->as_u64()) + "}";
    };
    // V1 names its artifacts dbSql and skillsZip instead of using file names. The settingsSync
    // entry has a made-up hash and no file behind it, and the migration below still succeeds.
    write_file(v1 / "manifest.json",
               R"({"format":"brindle-webdav-sync","version":1,"updatedAt":"2024-01-01T00:00:00Z",)"
               R"("updatedBy":"old","artifacts":{"dbSql":)" +
                   meta("db.sql", "db.sql") + R"(,"skillsZip":)" + meta("skills.zip", "skills.zip") +
                   R"(,"settingsSync":{"path":"s","sha256":"x","size":0}}})");
    // With the V2 snapshot gone, the download can find nothing but the V1 data. It also means that
    // a V2 manifest seen at the end came from the migration.
    fs::remove_all(server_->root() / "dav" / "brindle-sync" / "v2");
    // The migration deletes the V1 folder through the server, which needs files its own user may
    // remove.
    give_to_server(server_->root() / "dav" / "brindle-sync" / "v1");

    configure(b);
    // Finding V1 data is not a failure: the command exits with 0, names the migration command and
    // restores nothing.
    auto down = b.run({"config", "webdav", "download"});
    ASSERT_EQ(down.status.code, 0) << down.err;
    EXPECT_NE(down.out.find("migrate-v1-to-v2"), std::string::npos);
    EXPECT_EQ(b.run({"provider", "list"}).out.find("v1-provider"), std::string::npos) << "nothing changed yet";

    auto migrated = b.run({"config", "webdav", "migrate-v1-to-v2"});
    ASSERT_EQ(migrated.status.code, 0) << migrated.err;
    EXPECT_NE(migrated.out.find("V1 → V2 migration completed"), std::string::npos);
    EXPECT_NE(b.run({"provider", "list"}).out.find("v1-provider"), std::string::npos);
    EXPECT_EQ(read_file(b.config() / "skills" / "old" / "SKILL.md"), "old skill\n");
    EXPECT_FALSE(fs::exists(v1)) << "V1 data is cleaned up";
    EXPECT_TRUE(fs::exists(snapshot_dir() / "manifest.json")) << "migration uploads a V2 snapshot";
}

TEST_F(WebDavSync, WrongPasswordIsRefusedWithAHint) {
    Sandbox a;
    // Storing a wrong password succeeds, because set does not try it against the server. The
    // mistake shows up with check-connection.
    configure(a, "wrong");
    auto r = a.run({"config", "webdav", "check-connection"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find("401 Unauthorized"), std::string::npos) << r.err;
    // The English session's text with its hint.
    EXPECT_NE(r.err.find("WebDAV PROPFIND failed: 401 Unauthorized ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(". Check the WebDAV user name and password, and the folder's read and write permissions."),
              std::string::npos)
        << r.err;
    // "wrong" is the password itself, so this checks that the error does not repeat it. A hint
    // that used this word would also fail here.
    EXPECT_EQ(r.err.find("wrong"), std::string::npos);
}

} // namespace
