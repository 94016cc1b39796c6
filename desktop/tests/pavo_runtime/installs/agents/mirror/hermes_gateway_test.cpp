// The Hermes download gateway run against the scripted mirror: the gateway is
// this build's pavo, started as a real child process.
#include <openssl/evp.h>

#include <csignal>
#include <thread>

#include "mirror_fixture.h"
#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;
using testing_support::ScriptedResponse;

namespace installs_test {
namespace {

// Gives 64 lowercase hex digits, two for each of the 32 SHA-256 bytes.
std::string digest(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The bytes are unsigned, so the shift yields 0 to 15 and can index hex: 0xAF adds "af", 0x0A
    // adds "0a" with its leading zero kept.
    for (unsigned int i = 0; i < n; ++i) out += {hex[d[i] >> 4], hex[d[i] & 15]};
    return out;
}

class HermesDownloadGateway : public MirrorTest {
protected:
    // A killed gateway closes its TLS connection under the front's writes.
    HermesDownloadGateway() { std::signal(SIGPIPE, SIG_IGN); }
    // Only the four-byte signature is ZIP; the rest is filler. With 300004 bytes it clears the
    // 100000-byte minimum and is reported as 0.3 MB.
    const std::string zip = "PK\x03\x04" + std::string(300000, 'z');
    fs::path target() const { return dm::downloads_root() / "hermes" / "asset.zip"; }
    // With no argument the expected hash stays empty, which lets a test reach the size and ZIP
    // checks without supplying a digest.
    dm::hermes::GatewayRequest request(const std::string& sha = "") const {
        dm::hermes::GatewayRequest r;
        r.status = "下载 Hermes 源码";
        r.start = 0.34;
        r.end = 0.45;
        r.validation = "zip";
        r.expected_sha256 = sha;
        r.minimum_bytes = 100000;
        return r;
    }
    // Declared before job, so it is built first and destroyed last: job's callback appends to it
    // through this.
    std::vector<std::string> details;
    dm::InstallJob job{"hermes", [this](double, const std::string&, const std::string& detail) {
                           std::lock_guard lock(routes_mutex);
                           details.push_back(detail);
                       }};
    // Drops the record and keeps only the message of what was thrown, so tests can compare whole
    // error texts.
    std::string gateway_error(const std::vector<std::string>& urls, const dm::hermes::GatewayRequest& r) {
        return error_of([&] { dm::hermes::run_hermes_download_gateway(job, urls, target(), r); });
    }
};

TEST_F(HermesDownloadGateway, FallsBackAlongTheAddressesAndRecordsTheRun) {
    route("/missing.zip", ScriptedResponse::text(404, "gone"));
    route("/asset.zip", ScriptedResponse::text(200, zip, "application/zip"));
    // Four entries go in: a padded address, an empty one, the same address again without padding,
    // and the good one. After trimming, dropping blanks and removing duplicates, two remain, in
    // their given order.
    const pavo_base::Dict record = dm::hermes::run_hermes_download_gateway(
        job, {"  " + url("/missing.zip") + " ", "", url("/missing.zip"), url("/asset.zip")}, target(),
        request(digest(zip)));
    EXPECT_EQ(testing_support::read_file(target()), zip);
    EXPECT_FALSE(fs::exists(target().string() + ".part"));
    EXPECT_EQ(pavo_base::to_json(record.get("urls")),
              "[\"" + url("/missing.zip") + "\", \"" + url("/asset.zip") + "\"]");
    EXPECT_EQ(record.get("return_code").as_int(), 0);
    EXPECT_EQ(record.get("final_size").as_int(), static_cast<long long>(zip.size()));
    EXPECT_EQ(record.get("method").as_string(), "libcurl");
    EXPECT_EQ(record.get("final_url").as_string(), url("/asset.zip"));
    const auto events = record.get("events").as_list();
    // One event per address tried: the 404 first, then the download that worked. ASSERT stops the
    // test here, since events[0] must exist below.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].as_dict().get("phase").as_string(), "failure");
    // back() on an empty vector is undefined, so the test ends here if nothing was reported.
    ASSERT_FALSE(details.empty());
    EXPECT_EQ(details.back(), "下载完成：0.3 MB");
    EXPECT_NE(std::find(details.begin(), details.end(), "当前下载源失败，正在自动重试或切换备用源…"), details.end());
}

TEST_F(HermesDownloadGateway, RefusesFilesThatFailTheirChecks) {
    route("/asset.zip", ScriptedResponse::text(200, zip, "application/zip"));
    // The signature's 4 bytes and "small" make the 9 bytes named in the expected error.
    route("/small.zip", ScriptedResponse::text(200, "PK\x03\x04small", "application/zip"));
    // At 200013 bytes the page passes the size minimum, so its content is what gets it refused.
    route("/page.zip", ScriptedResponse::text(200, "<html>" + std::string(200000, ' ') + "</html>", "text/html"));
    struct Case {
        std::string path, sha, error;
    };
    for (const Case& c : std::vector<Case>{
             {"/asset.zip", std::string(64, '0'), "Hermes 下载失败：SHA-256 校验失败"},
             {"/small.zip", "", "Hermes 下载失败：文件过小（9 字节，至少 100000）"},
             {"/page.zip", "", "Hermes 下载失败：不是 ZIP 文件"},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(gateway_error({url(c.path)}, request(c.sha)), c.error);
        EXPECT_FALSE(fs::exists(target()));
        EXPECT_FALSE(fs::exists(target().string() + ".part"));
    }
    EXPECT_EQ(gateway_error({"http://" + url("/asset.zip").substr(8)}, request()),
              "Hermes 下载失败：下载地址无效或不是 HTTPS，已拒绝：http://" + url("/asset.zip").substr(8));
    // Nothing is left once blanks are dropped, so the message comes without the download-failure
    // prefix the other cases have.
    EXPECT_EQ(gateway_error({" ", ""}, request()), "Hermes 下载网关没有可用下载地址。");
}

TEST_F(HermesDownloadGateway, AStalledServerEndsAtTheTotalLimit) {
    route("/asset.zip", ScriptedResponse::stall());
    dm::hermes::GatewayRequest r = request();
    r.total_timeout = 2;
    const std::string error = gateway_error({url("/asset.zip")}, r);
    // Only the prefix is compared; the text after it is left open.
    EXPECT_TRUE(error.starts_with("Hermes 下载失败：")) << error;
    EXPECT_TRUE(processes.survivors().empty());
}

TEST_F(HermesDownloadGateway, CancelKillsTheGatewayAndLeavesNoFile) {
    route("/asset.zip", ScriptedResponse::stall());
    std::string outcome;
    // The gateway call blocks until it ends, so it runs on its own thread while this one cancels.
    // An exception leaving the thread would terminate the process, hence the second handler.
    // outcome needs no lock because it is read only after join.
    std::thread worker([&] {
        try {
            dm::hermes::run_hermes_download_gateway(job, {url("/asset.zip")}, target(), request());
        } catch (const dm::InstallCancelled& e) {
            outcome = e.what();
        } catch (const std::exception& e) {
            outcome = std::string("failed: ") + e.what();
        }
    });
    // Waits for the request to reach the server, so the cancel meets a transfer under way. After
    // 60 seconds it cancels regardless, rather than looping forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    job.cancel();
    worker.join();
    EXPECT_EQ(outcome, "Hermes 下载已取消。");
    EXPECT_TRUE(processes.running().empty());
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(target().string() + ".part"));
}

// The deadline kills the child's whole group: here a shell whose own child
// holds the output open.
TEST_F(HermesDownloadGateway, TheDeadlineKillsTheWholeGroup) {
    dm::ChildDeadline deadline{1.0};
    std::vector<std::string> lines;
    // wait keeps the shell alive beside its sleep, so neither ends by itself within the one-second
    // deadline. "started" is printed at once and must still be delivered.
    const int code = dm::run_job_child(
        job, {"/bin/sh", "-c", "echo started; sleep 300 & wait"}, dm::environment_with({}),
        [&](const std::string& line) { lines.push_back(line); }, &deadline);
    EXPECT_TRUE(deadline.fired);
    EXPECT_NE(code, 0);
    EXPECT_EQ(lines, std::vector<std::string>{"started"});
    EXPECT_TRUE(processes.running().empty());
}

} // namespace
} // namespace installs_test
