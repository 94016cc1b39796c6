#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "testing/http_server.h"
#include "pavo_update/downloader.h"
#include "pavo_update/file_digest.h"
#include "testing/temp_env.h"

using namespace pavo_update;
using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;
namespace fs = std::filesystem;

namespace {

std::string package_bytes(size_t n = 700000) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

class Download : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    HttpServer server;
    std::string body = package_bytes();
    std::vector<DownloadProgress> reports;
    std::mutex mutex;

    VersionConfig config(std::int64_t size = -1, std::string digest = "") {
        VersionConfig c;
        c.latest_version = "1.2.3";
        c.min_supported_version = "1.0.0";
        c.package_url = server.url("/download/Setup.ZIP?token=1");
        c.package_size = size < 0 ? static_cast<std::int64_t>(body.size()) : size;
        c.sha256 = digest.empty() ? bytes_sha256(body) : digest;
        return c;
    }
    UpdateDownloader downloader(const VersionConfig& c) {
        return UpdateDownloader(c, dir.path(), [this](const DownloadProgress& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
        });
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& r : reports)
            if (out.empty() || out.back() != r.status || r.status != "正在下载") out.push_back(r.status);
        return out;
    }
    // Serves the body, honouring a Range header with 206.
    void serve_ranges() { serve_ranges(server); }
    void serve_ranges(HttpServer& on) {
        on.on("GET", "/download/Setup.ZIP", [this](const RecordedRequest& r) {
            auto range = r.header("Range");
            if (!range) return ScriptedResponse::text(200, body, "application/octet-stream");
            size_t from = std::stoul(range->substr(6));
            return ScriptedResponse::text(206, body.substr(from), "application/octet-stream")
                .with_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                                  "/" + std::to_string(body.size()));
        });
    }
    std::string error_of(UpdateDownloader& d) {
        try {
            d.download_and_verify();
        } catch (const DownloadError& e) {
            return e.what();
        }
        return "";
    }
};

} // namespace

TEST_F(Download, AFreshDownloadIsVerifiedAndPutInPlace) {
    serve_ranges();
    auto d = downloader(config());
    EXPECT_EQ(d.package_path(), dir / "pavo-1.2.3.zip");
    EXPECT_EQ(d.part_path(), dir / "pavo-1.2.3.zip.part");
    EXPECT_EQ(d.download_and_verify(), dir / "pavo-1.2.3.zip");
    EXPECT_EQ(testing_support::read_file(dir / "pavo-1.2.3.zip"), body);
    EXPECT_FALSE(fs::exists(d.part_path()));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"准备下载", "正在连接", "正在下载", "正在校验", "准备安装"}));
    EXPECT_EQ(reports.back(), (DownloadProgress{"准备安装", 700000, 700000, 0.0, ""}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Pavo-Updater/1.0");
    EXPECT_EQ(requests[0].header("Accept"), "application/octet-stream");
    EXPECT_FALSE(requests[0].header("Range"));

    reports.clear();
    auto again = downloader(config());
    EXPECT_EQ(again.download_and_verify(), dir / "pavo-1.2.3.zip");
    EXPECT_TRUE(reports.empty()) << "a verified package is reused without a word";
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Download, AStalePackageIsReplacedOnlyByAVerifiedOne) {
    testing_support::write_file(dir / "pavo-1.2.3.zip", "old bytes");
    server.on("GET", "/download/Setup.ZIP", ScriptedResponse::text(200, "not the package"));
    auto d = downloader(config(0));
    EXPECT_EQ(error_of(d), "更新包校验失败，为保护程序安全，已停止安装，请重新下载。");
    EXPECT_EQ(testing_support::read_file(dir / "pavo-1.2.3.zip"), "old bytes");
    HttpServer second;
    serve_ranges(second);
    VersionConfig c = config();
    c.package_url = second.url("/download/Setup.ZIP");
    auto d2 = downloader(c);
    d2.download_and_verify();
    EXPECT_EQ(testing_support::read_file(dir / "pavo-1.2.3.zip"), body);
}

TEST_F(Download, ACompletePartialFileIsOnlyVerified) {
    std::string wrong = body;
    wrong[10] ^= 1;
    testing_support::write_file(dir / "pavo-1.2.3.zip.part", wrong);
    auto d = downloader(config());
    EXPECT_EQ(error_of(d), "更新包校验失败，为保护程序安全，已停止安装，请重新下载。");
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"准备下载", "正在校验", "校验失败"}));
    EXPECT_FALSE(fs::exists(d.part_path()));
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a refused package is deleted, not kept aside";
}

// A manifest or a server naming more than any release could be, or a disk
// without room for it: refused before the first request and the first byte.
TEST_F(Download, APackageBeyondTheCeilingOrTheFreeSpaceIsRefusedBeforeAnyByte) {
    serve_ranges();
    struct Case {
        const char* name;
        std::int64_t declared;
        std::uintmax_t free_space;
        const char* message;
    };
    const Case cases[] = {
        {"10 GiB declared", std::int64_t{10} << 30, ~std::uintmax_t{0},
         "更新包过大（10240 MB，上限 2048 MB），已拒绝下载。"},
        {"negative size", -5, ~std::uintmax_t{0}, "更新包过大"},
        {"disk without room for package and margin", 700000, (std::uintmax_t{256} << 20) + 100000,
         "磁盘空间不足：下载更新包需要 257 MB 可用空间"},
        {"unsized with less room than the ceiling", 0, std::uintmax_t{1} << 30, "磁盘空间不足：下载更新包需要 2304 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        VersionConfig v = config();
        v.package_size = c.declared;
        fs::path updates = dir / "updates";
        UpdateDownloader d(v, updates, [this](const DownloadProgress& p) { reports.push_back(p); });
        d.set_free_space([&](const fs::path&) { return c.free_space; });
        EXPECT_TRUE(error_of(d).starts_with(c.message)) << error_of(d);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().status, "下载失败");
        EXPECT_TRUE(reports.back().message.starts_with(c.message)) << reports.back().message;
        EXPECT_FALSE(fs::exists(d.part_path()));
        EXPECT_FALSE(fs::exists(d.package_path()));
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// Without a stated size a server announcing more than the ceiling is cut off
// at its head: nothing is kept.
TEST_F(Download, AnAnnouncedLengthBeyondTheCeilingIsRefusedAtTheHead) {
    ScriptedResponse lying;
    lying.status = 200;
    lying.declared_length = static_cast<std::size_t>(kPackageCeiling) + 1;
    lying.chunks = {{body.substr(0, 1000)}};
    server.on("GET", "/download/Setup.ZIP", lying);
    auto d = downloader(config(0));
    EXPECT_TRUE(error_of(d).starts_with("更新包过大")) << error_of(d);
    EXPECT_FALSE(fs::exists(d.part_path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// What earlier failed downloads left aside goes at the next start; the
// package and the partial file of the download stay.
TEST_F(Download, RefusedPackagesLeftByEarlierRunsAreCleared) {
    testing_support::write_file(dir / "pavo-1.2.2.zip.part.bad-1700000000", "old refused bytes");
    testing_support::write_file(dir / "pavo-1.2.3.zip.part.bad-1700000001", "old refused bytes");
    testing_support::write_file(dir / "pavo-1.2.3.zip.part", body.substr(0, 1000));
    testing_support::write_file(dir / "notes.txt", "the user's");
    clear_refused_downloads(dir.path());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "pavo-1.2.3.zip.part"}));
}

TEST_F(Download, ResumingFollowsWhatTheServerAnswers) {
    struct Case {
        const char* name;
        int status;
        std::string content_range;
        bool appended;
    };
    const size_t n = 300000;
    const std::vector<Case> cases{
        {"206 from the partial size appends", 206, "bytes 300000-699999/700000", true},
        {"200 starts over", 200, "", false},
        {"206 from elsewhere starts over", 206, "bytes 0-399999/700000", false},
        {"206 without a range starts over", 206, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        reports.clear();
        testing_support::write_file(dir / "pavo-1.2.3.zip.part", body.substr(0, n));
        HttpServer s;
        std::string answer = c.appended ? body.substr(n) : body;
        auto response = ScriptedResponse::text(c.status, answer, "application/octet-stream");
        if (!c.content_range.empty()) response.with_header("Content-Range", c.content_range);
        s.on("GET", "/download/Setup.ZIP", response);
        VersionConfig cfg = config();
        cfg.package_url = s.url("/download/Setup.ZIP");
        auto d = downloader(cfg);
        EXPECT_EQ(d.download_and_verify(), d.package_path());
        EXPECT_EQ(s.requests().at(0).header("Range"), "bytes=300000-");
        EXPECT_EQ(reports.at(1), (DownloadProgress{"正在继续下载", 300000, 700000, 0.0, ""}));
        EXPECT_EQ(reports.at(2).downloaded, c.appended ? 300000 : 0) << "the first 正在下载";
        EXPECT_EQ(testing_support::read_file(d.package_path()), body);
    }
}

TEST_F(Download, WithoutAStatedSizeTheContentLengthIsTheTotal) {
    serve_ranges();
    auto d = downloader(config(0));
    d.download_and_verify();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[2], (DownloadProgress{"正在下载", 0, 700000, 0.0, ""}));
}

TEST_F(Download, MoreBytesThanStatedStopTheDownload) {
    server.on("GET", "/download/Setup.ZIP", ScriptedResponse::text(200, body + body, "application/octet-stream"));
    auto d = downloader(config());
    EXPECT_EQ(error_of(d), "更新包大小与版本配置不一致，可重新下载。");
    EXPECT_FALSE(fs::exists(d.part_path())) << "an oversized answer is not kept";
    EXPECT_EQ(reports.back().status, "下载失败");
}

TEST_F(Download, AShortBodyFailsTheSizeCheckAndIsContinuedNextTime) {
    server.on("GET", "/download/Setup.ZIP", ScriptedResponse::text(200, body.substr(0, 1000)));
    auto d = downloader(config());
    EXPECT_EQ(error_of(d), "更新包大小与版本配置不一致，可重新下载。");
    EXPECT_EQ(fs::file_size(d.part_path()), 1000u);
    EXPECT_EQ(reports.back(), (DownloadProgress{"下载失败", 1000, 700000, 0.0, ""}));
}

TEST_F(Download, ACutConnectionKeepsTheBytesAndReportsTheStartingSize) {
    testing_support::write_file(dir / "pavo-1.2.3.zip.part", body.substr(0, 1000));
    ScriptedResponse cut;
    cut.status = 206;
    cut.headers = {{"Content-Range", "bytes 1000-699999/700000"}};
    cut.declared_length = body.size() - 1000;
    cut.chunks = {{body.substr(1000, 5000)}};
    cut.ending = ScriptedResponse::Ending::reset;
    server.on("GET", "/download/Setup.ZIP", cut);
    auto d = downloader(config());
    EXPECT_EQ(error_of(d), "更新包下载失败，临时文件已保留，可重新下载。");
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[reports.size() - 2],
              (DownloadProgress{"下载暂停或网络中断", 1000, 700000, 0.0, "连接已中断，临时文件已保留。"}));
    EXPECT_EQ(reports.back(), (DownloadProgress{"下载失败", 1000, 700000, 0.0, "网络或文件写入失败，请重试。"}));
    EXPECT_EQ(testing_support::read_file(d.part_path()), body.substr(0, 6000));

    HttpServer second;
    serve_ranges(second);
    VersionConfig c = config();
    c.package_url = second.url("/download/Setup.ZIP");
    auto resumed = downloader(c);
    EXPECT_EQ(resumed.download_and_verify(), resumed.package_path());
    EXPECT_EQ(second.requests().back().header("Range"), "bytes=6000-");
}

TEST_F(Download, AnErrorStatusIsATransferFailure) {
    server.on("GET", "/download/Setup.ZIP", ScriptedResponse::text(404, "gone"));
    auto d = downloader(config());
    EXPECT_EQ(error_of(d), "更新包下载失败，临时文件已保留，可重新下载。");
    EXPECT_FALSE(fs::exists(d.package_path()));

    // The error page never reaches the bytes kept from before.
    testing_support::write_file(dir / "pavo-1.2.3.zip.part", body.substr(0, 1000));
    reports.clear();
    auto resumed = downloader(config());
    EXPECT_EQ(error_of(resumed), "更新包下载失败，临时文件已保留，可重新下载。");
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=1000-");
    EXPECT_EQ(testing_support::read_file(resumed.part_path()), body.substr(0, 1000));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"准备下载", "正在继续下载", "下载暂停或网络中断", "下载失败"}));
    EXPECT_EQ(reports.back(), (DownloadProgress{"下载失败", 1000, 700000, 0.0, "网络或文件写入失败，请重试。"}));
}

TEST_F(Download, TheSpeedIsTheBytesSinceTheLastReportOverTheClocksTime) {
    serve_ranges();
    double now = 0;
    UpdateDownloader d(
        config(), dir.path(), [this](const DownloadProgress& p) { reports.push_back(p); },
        [&now] { return now += 0.125; });
    d.download_and_verify();
    std::vector<DownloadProgress> downloading;
    for (const DownloadProgress& p : reports)
        if (p.status == "正在下载") downloading.push_back(p);
    ASSERT_GE(downloading.size(), 2u) << "700000 bytes come in more than two chunks";
    EXPECT_EQ(downloading[0], (DownloadProgress{"正在下载", 0, 700000, 0.0, ""}));
    // A clock that moves 0.125 s a reading reports after every second chunk,
    // the bytes of those two chunks over 0.25 s.
    for (std::size_t i = 1; i < downloading.size(); ++i)
        EXPECT_DOUBLE_EQ(downloading[i].speed_bps,
                         static_cast<double>(downloading[i].downloaded - downloading[i - 1].downloaded) / 0.25)
            << i;
}

TEST_F(Download, CancelledBeforeTheStartPausesBeforeAnyByte) {
    serve_ranges();
    auto d = downloader(config());
    d.cancel();
    EXPECT_EQ(error_of(d), "下载已暂停，临时文件已保留。");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"准备下载", "正在连接", "正在下载", "下载暂停或网络中断"}));
    EXPECT_EQ(fs::file_size(d.part_path()), 0u);
}

TEST_F(Download, ExtensionsAndContentRanges) {
    VersionConfig c = config();
    c.package_url = "https://h/p/pavo.tar.gz";
    EXPECT_THROW(UpdateDownloader(c, dir.path()), DownloadError);
    c.package_url = "https://h/p/pavo";
    EXPECT_THROW(UpdateDownloader(c, dir.path()), DownloadError);
    c.package_url = "https://h/p/Setup.EXE";
    EXPECT_EQ(UpdateDownloader(c, dir.path()).package_path().filename(), "pavo-1.2.3.exe");
    struct Case {
        const char* value;
        std::optional<std::int64_t> start;
    };
    for (const Case& k : {Case{"bytes 100-199/200", 100}, Case{"BYTES 100-199/*", 100}, Case{"bytes */200", {}},
                          Case{"bytes 100-199", {}}, Case{"", {}}, Case{"bytes100-199/200", {}}})
        EXPECT_EQ(UpdateDownloader::content_range_start(k.value), k.start) << k.value;
}
