// The installers' HTTPS requests and the streaming download against a
// scripted mirror: retries, final statuses, HTTPS only, sizes, cancellation.
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "mirror_fixture.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/mirror_http.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;
using testing_support::ScriptedResponse;

namespace installs_test {
namespace {

using Requests = MirrorTest;

// A 404 is final, a 429 is tried again.
TEST_F(Requests, FinalStatusStopsAtOnceTransientOnesAreRetried) {
    server.on("GET", "/missing", ScriptedResponse::text(404, "no"));
    // The text counts the requests made: a final status ends them after one.
    EXPECT_EQ(error_of([&] { dm::request_text(url("/missing")); }), "连接国内下载源失败（已重试 1 次）：Not Found");
    EXPECT_EQ(server.request_count(), 1u);
    // Answers added for one path with server.on are given in turn: the first request gets the 429,
    // its retry the 200.
    server.on("GET", "/busy", ScriptedResponse::text(429, "later"));
    server.on("GET", "/busy", ScriptedResponse::text(200, "\xEF\xBB\xBFhello"));
    EXPECT_EQ(dm::request_text(url("/busy")), "hello"); // the byte-order mark dropped
    const auto requests = server.requests();
    // One request for /missing and two for /busy.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests.back().header("User-Agent"), "Pavo-Agent-Installer/1.0");
    EXPECT_EQ(requests.back().header("Accept"), "text/plain, */*");
    EXPECT_EQ(requests.back().header("Connection"), "close");
}

TEST_F(Requests, OnlyHttpsIsFetchedRedirectsIncluded) {
    server.on("GET", "/plain", ScriptedResponse::text(200, "x"));
    // server.url() is the plain HTTP address and url() the HTTPS one. The plain one is refused
    // before any connection, hence the count of zero.
    EXPECT_EQ(error_of([&] { dm::request_text(server.url("/plain")); }), dm::non_https_message(server.url("/plain")));
    EXPECT_EQ(server.request_count(), 0u);
    server.on("GET", "/moved", ScriptedResponse::text(302, "").with_header("Location", server.url("/plain")));
    // The message names the address that was asked for, not the redirect's target.
    EXPECT_EQ(error_of([&] { dm::request_text(url("/moved")); }), dm::non_https_message(url("/moved")));
    EXPECT_EQ(server.request_count(), 1u); // the redirect's target was never asked
}

TEST_F(Requests, RegistryMetadataOf100MbIsRefusedWithinBoundedMemory) {
    // The TLS front goes on writing after the client has given up.
    std::signal(SIGPIPE, SIG_IGN);
    // The first chunk opens a JSON string that the repeated 1 MiB chunk never closes, so the
    // reader has to stop on size; waiting for a complete document would never end.
    ScriptedResponse huge = ScriptedResponse::chunked(
        200, {{"{\"versions\": {\"", {}}, {std::string(1 << 20, 'v'), {}}}, "application/json");
    huge.ending = ScriptedResponse::Ending::repeat; // 100 MB and more
    server.on("GET", "/registry/opencode-ai", huge);
    // Reads one field of the process status in KiB: stol skips the blanks after the name and stops
    // at the unit. A missing field gives -1.
    auto kib = [](const char* field) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
        return -1L;
    };
    const long before = kib("VmRSS:");
    // Writing 5 resets the peak (VmHWM) to the current resident set; without it an earlier test's
    // peak would count. The temporary stream closes at the end of the statement, so the reset is
    // done before the request.
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    EXPECT_EQ(error_of([&] { dm::request_json(url("/registry/opencode-ai")); }), "下载源返回的内容过大，已拒绝。");
    // 64 * 1024 KiB is 64 MiB, less than the body on offer, so holding the whole answer in memory
    // would fail here.
    EXPECT_LT(kib("VmHWM:") - before, 64 * 1024) << "KiB over the resident set before";
}

TEST_F(Requests, JsonReadersCheckTheKind) {
    server.on("GET", "/list", ScriptedResponse::json(200, "[]"));
    server.on("GET", "/object", ScriptedResponse::json(200, "{}"));
    server.on("GET", "/bom", ScriptedResponse::json(200, "\xEF\xBB\xBF{}"));
    EXPECT_EQ(error_of([&] { dm::request_json(url("/list")); }), "上游发布信息格式不正确。");
    EXPECT_EQ(error_of([&] { dm::request_json_list(url("/object")); }), "国内下载源返回的版本列表格式不正确。");
    // request_text drops a byte-order mark, but request_json refuses a document that starts with
    // one.
    EXPECT_FALSE(error_of([&] { dm::request_json(url("/bom")); }).empty());
    EXPECT_TRUE(dm::request_json(url("/object")).empty());
}

struct Report {
    double fraction;
    std::string status, detail;
};

TEST_F(Requests, DownloadStreamsToPartThenRenames) {
    const std::string body(600000, 'z');
    ScriptedResponse file;
    // Two chunks of 300,000 bytes, so the body has to be put together from more than one piece.
    file.chunks = {{body.substr(0, 300000)}, {body.substr(300000)}};
    server.on("GET", "/file.bin", file);
    std::vector<Report> reports;
    dm::InstallJob job("opencode", [&](double f, const std::string& s, const std::string& d) {
        reports.push_back({f, s, d});
    });
    const fs::path target = home.home() / "dl" / "file.bin";
    // 0.1 and 0.5 are the stretch of the progress bar given to this download: the complete body
    // stands at 0.5, not at 1.
    dm::download_file(job, url("/file.bin"), target, 0.1, 0.5, "下载");
    EXPECT_EQ(testing_support::read_file(target), body);
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    // Must stop the test here, since size() - 2 would wrap around on a shorter list.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().detail, "正在连接下载地址…");
    EXPECT_EQ(reports[reports.size() - 2].detail, "0.6 / 0.6 MB");
    EXPECT_DOUBLE_EQ(reports[reports.size() - 2].fraction, 0.5);
    EXPECT_EQ(reports.back().detail, "下载完成：file.bin");
    EXPECT_EQ(server.requests().front().header("Accept"), "application/octet-stream");
}

TEST_F(Requests, DownloadRefusesBodiesOfTheWrongSize) {
    // An empty callback is allowed; the job then reports to nobody.
    dm::InstallJob job("opencode", {});
    const fs::path target = home.home() / "f";
    ScriptedResponse longer = ScriptedResponse::chunked(200, {{std::string(5000, 'a')}});
    // Without a declared length the body ends when the connection closes, so only the caller's
    // expected size can expose the excess: 5000 bytes against 100.
    longer.framing = ScriptedResponse::Framing::until_close;
    longer.keep_alive = false;
    server.on("GET", "/longer", longer);
    EXPECT_EQ(error_of([&] { dm::download_file(job, url("/longer"), target, 0, 1, "s", 100, 1); }),
              "连接国内下载源失败（已重试 1 次）：下载内容超过声明的大小，已停止。");
    server.on("GET", "/short", ScriptedResponse::text(200, "abc"));
    // Three bytes of an expected ten. A short body counts as a failure worth retrying, so both
    // allowed attempts are used.
    EXPECT_EQ(error_of([&] { dm::download_file(job, url("/short"), target, 0, 1, "s", 10, 2); }),
              "连接国内下载源失败（已重试 2 次）：下载文件大小不完整：预期 10 字节，实际 3 字节。");
    // Neither failure leaves a file behind, not even the partial one.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

// The count in the failure says how many requests were made: a status that
// no retry mends ends the attempts at the first, whatever number was allowed.
TEST_F(Requests, ADownloadThatFailsForGoodCountsTheRequestsItMade) {
    dm::InstallJob job("opencode", {});
    server.on("GET", "/gone", ScriptedResponse::text(404, "gone"));
    EXPECT_EQ(error_of([&] { dm::download_file(job, url("/gone"), home.home() / "f", 0, 1, "s", 0, 3); }),
              "连接国内下载源失败（已重试 1 次）：Not Found");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Requests, CancelEndsTheWaitBetweenAttempts) {
    server.on("GET", "/down", ScriptedResponse::text(503, "busy"));
    dm::InstallJob job("opencode", {});
    // Cancels only once the first request has arrived, so the download is under way and two of its
    // three attempts are still to come.
    std::thread canceller([&] {
        server.wait_for_requests(1);
        job.cancel();
    });
    std::string cancelled;
    try {
        dm::download_file(job, url("/down"), home.home() / "x", 0, 1, "s", 0, 3);
    } catch (const dm::InstallCancelled& e) {
        cancelled = e.what();
    }
    canceller.join();
    EXPECT_EQ(cancelled, "下载已取消。");
    // The cancel races with the 503 answer, so a second request may just slip out; a third would
    // mean that the cancel was ignored.
    EXPECT_LE(server.request_count(), 2u);
}

} // namespace
} // namespace installs_test
