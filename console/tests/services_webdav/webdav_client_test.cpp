// The WebDAV client and the sync against a scripted loopback server: the
// answers a real server rarely gives (redirects, odd statuses, oversized
// bodies, missing ETags).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "proxy_service/restore_guard.h"
#include "services/webdav/webdav.h"
#include "services/webdav_sync/webdav_sync.h"
#include "device_settings/settings.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

namespace dav = brindle::services::webdav;
namespace sync = brindle::services::webdav_sync;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

std::string text(const brindle::core::CoreError& e) {
    return brindle::error::error_text(e);
}

// The peak resident memory of this process in bytes since `reset_peak`.
std::size_t status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1));
    return 0;
}
// Resets the peak to what is resident now and returns it.
std::size_t reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmHWM") * 1024;
}
// How far the peak rose above `before` (the kernel's counters may lag by a page).
std::size_t peak_growth(std::size_t before) {
    const std::size_t peak = status_kib("VmHWM") * 1024;
    return peak > before ? peak - before : 0;
}

TEST(WebDavUrls, SegmentsAreAppendedEncodedAndPasswordsMasked) {
    EXPECT_EQ(dav::build_remote_url("https://h.example/dav/", {"a", "b"}).value(), "https://h.example/dav/a/b");
    EXPECT_EQ(dav::build_remote_url("https://h.example", {"my notes", "x#y"}).value(),
              "https://h.example/my%20notes/x%23y");
    EXPECT_EQ(dav::build_remote_url("https://h.example/dav", {}).value(), "https://h.example/dav");
    auto bad = dav::build_remote_url("mailto:someone", {"a"});
    ASSERT_FALSE(bad);
    EXPECT_NE(text(bad.error()).find("WebDAV base_url 必须是分层目录地址"), std::string::npos);
    EXPECT_EQ(dav::redact_url("https://u:secret@h.example/x"), "https://u:***@h.example/x");
    EXPECT_EQ(dav::redact_url("https://h.example/x"), "https://h.example/x");
}

TEST(WebDavMessages, StatusErrorsCarryTheServiceHints) {
    struct Case {
        const char* base;
        const char* method;
        long status;
        const char* expected_tail;
    };
    const Case cases[] = {
        {"https://dav.jianguoyun.com/dav", "PUT", 403,
         "坚果云 通常需要「第三方应用密码」，并且 base_url 应指向 /dav/ 下的目录。"},
        {"https://other.example/dav", "GET", 401, "。请检查 WebDAV 用户名、密码，以及该目录的读写权限。"},
        {"https://dav.nutstore.net/x", "GET", 404,
         "Nutstore 常见原因是 base_url 不在 /dav/ 可写目录下；请改为 https://dav.nutstore.net/dav/..."},
        {"https://dav.jianguoyun.com/dav", "MKCOL", 409,
         "坚果云对分层自动建目录较敏感，请先在服务端手动创建上级目录后再重试。"},
        {"https://other.example/dav", "MKCOL", 409, "请确认上级目录存在，或将 remote_root/profile 调整到可写路径。"},
        {"https://other.example/dav", "MKCOL", 405, "目录可能已存在，可忽略此状态。"},
        {"https://other.example/dav", "GET", 418, "(https://u:***@other.example/f)"},
    };
    for (const auto& c : cases) {
        std::string t = text(dav::status_error(c.base, c.method, c.status, "https://u:pw@other.example/f"));
        EXPECT_TRUE(t.ends_with(c.expected_tail)) << t;
        EXPECT_EQ(t.find(":pw@"), std::string::npos) << t;
    }
    EXPECT_EQ(text(dav::status_error("https://x.example", "GET", 418, "https://x.example/f")),
              "WebDAV GET 失败: 418 <unknown status code> (https://x.example/f)");
    // The one Chinese text, whatever the interface language.
    EXPECT_EQ(dav::status_error("https://other.example/dav", "GET", 401, "https://other.example/f").to_string(),
              "WebDAV GET 失败: 401 Unauthorized (https://other.example/f)。请检查 WebDAV "
              "用户名、密码，以及该目录的读写权限。");
    EXPECT_EQ(dav::usable_etag("\"abc\"\t1"), "\"abc\"\t1");
    EXPECT_EQ(dav::usable_etag("\"caf\xC3\xA9\""), std::nullopt);
}

TEST(WebDavClient, AuthorizationOnlyWithAUserName) {
    HttpServer server;
    server.enqueue(ScriptedResponse::text(207, "<multistatus/>"));
    const std::string url = server.url("/dav");
    brindle::core::WebDavSyncSettings s;
    s.password = "only-a-password";
    auto none = dav::auth_from_settings(s);
    EXPECT_FALSE(none);
    ASSERT_TRUE(dav::propfind_exists(server.base_url(), url, nullptr));
    s.username = " alice ";
    auto creds = dav::auth_from_settings(s);
    ASSERT_TRUE(creds);
    ASSERT_TRUE(dav::propfind_exists(server.base_url(), url, &*creds));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_FALSE(reqs[0].header("Authorization"));
    EXPECT_EQ(reqs[1].header("Authorization"), "Basic YWxpY2U6b25seS1hLXBhc3N3b3Jk");
    EXPECT_EQ(reqs[1].header("Depth"), "0");
    EXPECT_EQ(reqs[1].method, "PROPFIND");
}

TEST(WebDavClient, RedirectsAreNotFollowedSoCredentialsStayWithTheHost) {
    HttpServer elsewhere, server;
    server.enqueue(ScriptedResponse::text(302, "").with_header("Location", elsewhere.url("/steal")));
    dav::Credentials creds{"alice", "secret"};
    auto got = dav::get_bytes(server.base_url(), server.url("/dav/f"), &creds, 1024);
    ASSERT_FALSE(got);
    EXPECT_NE(text(got.error()).find("WebDAV GET 失败: 302 Found"), std::string::npos) << text(got.error());
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(WebDavClient, FolderCreationToleratesAnExistingFolderOnly) {
    struct Case {
        const char* what;
        int mkcol;
        int probe_after;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {"405 and the folder exists", 405, 207, true, ""},
        {"405 and still missing", 405, 404, false, "WebDAV MKCOL 失败: 405 Method Not Allowed"},
        {"moved and then present", 301, 207, true, ""},
        {"409 without parent", 409, 404, false, "请确认上级目录存在"},
        {"200 is no creation", 200, 207, false, "WebDAV MKCOL 失败: 200 OK"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        int propfinds = 0;
        server.on("PROPFIND", "/dav/a",
                  [&](const auto&) { return ScriptedResponse::text(++propfinds == 1 ? 404 : c.probe_after, ""); });
        server.on("MKCOL", "/dav/a", ScriptedResponse::text(c.mkcol, ""));
        auto st = dav::ensure_remote_dirs(server.url("/dav"), {"a"}, nullptr);
        EXPECT_EQ(static_cast<bool>(st), c.ok) << c.what;
        if (!st) {
            EXPECT_NE(text(st.error()).find(c.message), std::string::npos) << c.what << ": " << text(st.error());
        }
    }
}

TEST(WebDavClient, DownloadsStopAtTheLimit) {
    HttpServer server;
    const std::string two_mib(2 * 1024 * 1024, 'x');
    server.on("GET", "/chunked",
              ScriptedResponse::chunked(200, {{two_mib.substr(0, 1 << 20)}, {two_mib.substr(1 << 20)}}));
    server.on("GET", "/announced", ScriptedResponse::text(200, two_mib));
    server.on("GET", "/exact", ScriptedResponse::text(200, std::string(1 << 20, 'y')).with_header("ETag", "\"e1\""));
    for (const char* path : {"/chunked", "/announced"}) {
        auto r = dav::get_bytes(server.base_url(), server.url(path), nullptr, 1 << 20);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(text(r.error()), "WebDAV 响应超过大小限制 (1048576 bytes)");
        auto spooled = dav::get_file(server.base_url(), server.url(path), nullptr, 1 << 20);
        ASSERT_FALSE(spooled) << path;
        EXPECT_EQ(text(spooled.error()), "WebDAV 响应超过大小限制 (1048576 bytes)");
    }
    auto spooled = dav::get_file(server.base_url(), server.url("/exact"), nullptr, 1 << 20);
    ASSERT_TRUE(spooled) << text(spooled.error());
    ASSERT_TRUE(*spooled);
    EXPECT_EQ((*spooled)->file.size(), 1u << 20);
    EXPECT_EQ((*spooled)->file.read_all().value(), std::string(1 << 20, 'y'));
    EXPECT_EQ((*spooled)->etag, "\"e1\"");
    auto spooled_missing = dav::get_file(server.base_url(), server.url("/nothing"), nullptr, 10);
    ASSERT_TRUE(spooled_missing);
    EXPECT_FALSE(*spooled_missing);
    auto exact = dav::get_bytes(server.base_url(), server.url("/exact"), nullptr, 1 << 20);
    ASSERT_TRUE(exact) << text(exact.error());
    ASSERT_TRUE(*exact);
    EXPECT_EQ((*exact)->bytes.size(), 1u << 20);
    EXPECT_EQ((*exact)->etag, "\"e1\"");
    auto missing = dav::get_bytes(server.base_url(), server.url("/nothing"), nullptr, 10);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// Servers that trickle, fall silent or never end: each download ends with an
// error that says which budget ran out, and nothing of the body piles up in memory.
// The budgets are scaled down from the defaults so the cases end quickly.
TEST(WebDavClient, TricklingSilentAndEndlessBodiesEndWithAClearError) {
    using namespace std::chrono_literals;
    using Ending = ScriptedResponse::Ending;
    HttpServer server;
    auto endless = [](std::string piece, std::chrono::milliseconds every) {
        auto r = ScriptedResponse::chunked(200, {{piece, every}});
        r.framing = ScriptedResponse::Framing::until_close;
        return r.then(Ending::repeat);
    };
    server.on("GET", "/trickle", endless("x", 200ms));                 // far below the least rate
    server.on("GET", "/steady", endless(std::string(256, 'x'), 50ms)); // above it, but never done
    server.on("GET", "/silent", ScriptedResponse::stall());
    server.on("GET", "/endless", endless(std::string(64 * 1024, 'x'), 0ms));
    struct Case {
        const char* path;
        dav::Budget budget;
        std::uint64_t limit;
        std::string message;
    };
    const Case cases[] = {
        {"/trickle", {30, 1024, 1}, 1 << 20, "读取 WebDAV 响应失败: Operation too slow"},
        {"/steady", {2, 1024, 1}, 1 << 20, "读取 WebDAV 响应失败: Operation timed out"},
        {"/silent", {30, 1024, 1}, 1 << 20, "WebDAV GET 请求失败: Operation too slow"},
        {"/endless", dav::kTransferBudget, 32u << 20, "WebDAV 响应超过大小限制 (33554432 bytes)"},
    };
    for (const auto& c : cases) {
        const std::size_t before = reset_peak();
        auto r = dav::get_file(server.base_url(), server.url(c.path), nullptr, c.limit, c.budget);
        ASSERT_FALSE(r) << c.path;
        EXPECT_TRUE(text(r.error()).starts_with(c.message)) << c.path << ": " << text(r.error());
        // The endless body went to a temporary file, not to memory.
        EXPECT_LT(peak_growth(before), std::size_t{8} << 20) << c.path;
    }
}

// The sync operations in this process, against the scripted server.
class ScriptedSync : public testing::Test {
protected:
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / "cfg").string());
        brindle::device_settings::reset_for_tests();
        brindle::core::WebDavSyncSettings s;
        s.enabled = true;
        s.base_url = server_.url("/dav");
        ASSERT_TRUE(brindle::device_settings::set_webdav_sync_settings(s));
    }
    void TearDown() override { brindle::device_settings::reset_for_tests(); }
    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
    HttpServer server_;
};

TEST_F(ScriptedSync, UploadWithoutAnETagStillSucceedsAndRecordsTheManifestHash) {
    server_.enqueue([](const testing_support::RecordedRequest& r) {
        if (r.method == "PROPFIND") return ScriptedResponse::text(207, "");
        if (r.method == "PUT") return ScriptedResponse::text(201, "");
        if (r.method == "HEAD") return ScriptedResponse::text(405, "");
        return ScriptedResponse::text(500, "");
    });
    auto up = sync::run_upload_blocking();
    ASSERT_TRUE(up) << text(up.error());
    EXPECT_EQ(up->message, "WebDAV upload completed");
    std::string manifest;
    std::vector<std::string> puts;
    for (const auto& r : server_.requests())
        if (r.method == "PUT") {
            puts.push_back(r.path());
            if (r.path().ends_with("manifest.json")) manifest = r.body;
        }
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(puts[0], "/dav/brindle-sync/v2/db-v6/default/db.sql");
    EXPECT_EQ(puts[2], "/dav/brindle-sync/v2/db-v6/default/manifest.json");
    auto status = brindle::device_settings::get_webdav_sync_settings()->status;
    EXPECT_FALSE(status.last_remote_etag);
    EXPECT_EQ(status.last_local_manifest_hash, sync::sha256_hex(manifest));
    EXPECT_EQ(status.last_remote_manifest_hash, status.last_local_manifest_hash);
    EXPECT_TRUE(status.last_sync_at);
}

TEST_F(ScriptedSync, DownloadRefusesAnOversizedManifestAndAnEmptyRemote) {
    server_.on("GET", "/dav/brindle-sync/v2/db-v6/default/manifest.json",
               ScriptedResponse::text(200, std::string(sync::kManifestLimit + 1, ' ')));
    auto big = sync::run_download_blocking(brindle::proxy_service::restore_while_unserved);
    ASSERT_FALSE(big);
    EXPECT_NE(text(big.error()).find("超过大小限制"), std::string::npos);

    HttpServer empty;
    brindle::core::WebDavSyncSettings s = *brindle::device_settings::get_webdav_sync_settings();
    s.base_url = empty.url("/dav");
    ASSERT_TRUE(brindle::device_settings::set_webdav_sync_settings(s));
    auto none = sync::run_download_blocking(brindle::proxy_service::restore_while_unserved);
    ASSERT_FALSE(none);
    EXPECT_NE(text(none.error()).find("No downloadable sync data found on the remote"), std::string::npos);
}

TEST_F(ScriptedSync, AnEndlessSnapshotFileIsRefusedAtTheCapWithoutFillingMemory) {
    sync::SyncManifest m;
    m.device_name = "laptop";
    m.created_at = "2026-01-01T00:00:00+00:00";
    m.artifacts["db.sql"] = {sync::sha256_hex("select 1;"), 9};
    m.artifacts["skills.zip"] = {sync::sha256_hex(""), 0};
    m.snapshot_id = sync::snapshot_id(m.artifacts);
    const std::string folder = "/dav/brindle-sync/v2/db-v6/default/";
    server_.on("GET", folder + "manifest.json", ScriptedResponse::text(200, sync::manifest_to_json(m)));
    auto endless = ScriptedResponse::chunked(200, {{std::string(256 * 1024, 'x')}});
    endless.framing = ScriptedResponse::Framing::until_close;
    server_.on("GET", folder + "db.sql", endless.then(ScriptedResponse::Ending::repeat));
    const std::size_t before = reset_peak();
    auto r = sync::run_download_blocking(brindle::proxy_service::restore_while_unserved);
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), "WebDAV 响应超过大小限制 (" + std::to_string(sync::kArtifactLimit) + " bytes)");
    EXPECT_LT(peak_growth(before), std::size_t{32} << 20);
}

} // namespace
