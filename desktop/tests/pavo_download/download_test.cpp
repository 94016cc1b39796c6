// The one download step against scripted loopback servers: which addresses
// and redirects it takes, and that the caller's handlers bound and stop it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "pavo_download/download.h"
#include "testing/http_server.h"

using pavo_download::download_address_allowed;
using pavo_download::transfer;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;
using namespace std::chrono_literals;

TEST(DownloadStep, TakesHttpsAndPlainHttpOnlyOnThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"https://github.com/x.tar.gz", true},
        {"HTTPS://Mirror.example/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.4.5.6/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:9/x", true},
        {"http://user@127.0.0.1/x", true},
        {"http://example.com/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://127.0.0.1@example.com/x", false},
        {"http://10.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"https://", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(download_address_allowed(url), allowed) << url;
    const auto refused = transfer({.url = "http://example.com/x"}, {});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("only https"), std::string::npos) << refused.error;
}

TEST(DownloadStep, FollowsRedirectsOnThisMachineButNotToPlainHttpElsewhere) {
    HttpServer origin, other;
    other.enqueue(ScriptedResponse::text(200, "moved body"));
    origin.on("GET", "/here", ScriptedResponse::text(302, "").with_header("Location", other.url("/there")));
    origin.on("GET", "/away", ScriptedResponse::text(302, "").with_header("Location", "http://pavo-test.invalid/x"));
    origin.on("GET", "/scheme-relative",
              ScriptedResponse::text(302, "").with_header("Location", "//pavo-test.invalid/x"));
    origin.on("GET", "/relative", ScriptedResponse::text(302, "").with_header("Location", "/final"));
    origin.on("GET", "/final", ScriptedResponse::text(200, "final body"));
    auto fetch = [](const std::string& url) {
        std::string body;
        auto r = transfer({.url = url}, {{},
                                         [&](std::string_view p) {
                                             body.append(p);
                                             return true;
                                         },
                                         {}});
        return std::make_pair(r, body);
    };
    auto [moved, moved_body] = fetch(origin.url("/here"));
    EXPECT_TRUE(moved.ok) << moved.error;
    EXPECT_EQ(moved_body, "moved body");
    auto [relative, relative_body] = fetch(origin.url("/relative"));
    EXPECT_TRUE(relative.ok) << relative.error;
    EXPECT_EQ(relative_body, "final body");
    for (const char* path : {"/away", "/scheme-relative"}) {
        auto [r, body] = fetch(origin.url(path));
        EXPECT_FALSE(r.ok) << path;
        EXPECT_NE(r.error.find("pavo-test.invalid/x refused"), std::string::npos) << path << ": " << r.error;
        EXPECT_EQ(body, "") << path;
    }
}

TEST(DownloadStep, TheCallerBoundsAnEndlessBodyAndStopsAStalledOne) {
    HttpServer server;
    ScriptedResponse endless = ScriptedResponse::chunked(200, {{std::string(65536, 'x'), 0ms}});
    endless.ending = ScriptedResponse::Ending::repeat;
    server.on("GET", "/endless", endless);
    std::size_t got = 0;
    auto r = transfer({.url = server.url("/endless")}, {{},
                                                        [&](std::string_view p) {
                                                            got += p.size();
                                                            return got < (8u << 20);
                                                        },
                                                        {}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.stopped);
    EXPECT_LT(got, 9u << 20);

    server.on("GET", "/stall", ScriptedResponse::stall());
    std::atomic<int> polls{0};
    auto stalled = transfer({.url = server.url("/stall"), .stall_seconds = 60}, {{}, {}, [&] { return ++polls < 3; }});
    EXPECT_FALSE(stalled.ok);
    EXPECT_TRUE(stalled.stopped);

    server.on("GET", "/missing", ScriptedResponse::text(404, "no"));
    auto missing = transfer({.url = server.url("/missing")}, {});
    EXPECT_TRUE(missing.http_error);
    EXPECT_EQ(missing.status, 404);
}
