// Targets: a 300 MB package from loopback at >= 80 % of curl's throughput,
// verified at >= 500 MB/s; the updater's swap of a 400 MB installation < 1 s;
// a declared 10 GiB package refused with no byte written.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "pavo_update/downloader.h"
#include "pavo_update/file_digest.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "updater/swap.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPackage = 300u << 20;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void BM_PackageDownloadAgainstCurl(benchmark::State& state) {
    std::string body(kPackage, 'p');
    for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i >> 12);
    testing_support::HttpServer server;
    server.on("GET", "/Pavo.zip", testing_support::ScriptedResponse::text(200, body, "application/zip"));
    pavo_update::VersionConfig config{"9.0.0",
                                      "1.0.0",
                                      "",
                                      {},
                                      server.url("/Pavo.zip"),
                                      static_cast<std::int64_t>(body.size()),
                                      pavo_update::bytes_sha256(body)};
    double ours = 0, verify = 0, curl = 0;
    for (auto _ : state) {
        testing_support::TempDir dir;
        Clock::time_point start = Clock::now(), verifying;
        pavo_update::UpdateDownloader d(config, dir.path(), [&](const pavo_update::DownloadProgress& p) {
            if (p.status == "正在校验") verifying = Clock::now();
        });
        d.download_and_verify();
        ours = std::chrono::duration<double>(verifying - start).count();
        verify = seconds_since(verifying);
        Clock::time_point c = Clock::now();
        testing_support::ChildProcess p(
            {.argv = {"curl", "-s", "-o", (dir / "curl.zip").string(), server.url("/Pavo.zip")}});
        p.wait(std::chrono::minutes(5));
        curl = seconds_since(c);
    }
    const double mb = static_cast<double>(kPackage) / 1e6;
    state.counters["pavo_MBps"] = mb / ours;
    state.counters["curl_MBps"] = mb / curl;
    state.counters["ratio_vs_curl"] = curl / ours;
    state.counters["verify_MBps"] = mb / verify;
}
BENCHMARK(BM_PackageDownloadAgainstCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SwapOf400MBInstallation(benchmark::State& state) {
    testing_support::TempDir dir;
    fs::path install = dir / "pavo", source = dir / "unpacked";
    const std::string megabyte(1u << 20, 'x');
    for (int i = 0; i < 400; ++i)
        testing_support::write_file(install / ("lib" + std::to_string(i % 20)) / ("f" + std::to_string(i)), megabyte);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 20; ++i) testing_support::write_file(source / "bin" / ("new" + std::to_string(i)), "new");
        state.ResumeTiming();
        updater::swap_in(install, source, updater::stage_root_for(install));
    }
}
BENCHMARK(BM_SwapOf400MBInstallation)->Iterations(3)->Unit(benchmark::kMillisecond);

// A manifest declaring a 10 GiB package (the server would send it): refused
// before a request is made or a byte is written. Target: no byte, no request.
void BM_DeclaredTenGiBRefused(benchmark::State& state) {
    testing_support::HttpServer server;
    server.on("GET", "/Pavo.zip", testing_support::ScriptedResponse::text(200, "x", "application/zip"));
    pavo_update::VersionConfig config{
        "9.0.0", "1.0.0", "", {}, server.url("/Pavo.zip"), std::int64_t{10} << 30, std::string(64, '0')};
    std::uintmax_t written = 0;
    bool refused = false;
    for (auto _ : state) {
        testing_support::TempDir dir;
        pavo_update::UpdateDownloader d(config, dir / "updates");
        try {
            d.download_and_verify();
        } catch (const pavo_update::DownloadError&) {
            refused = true;
        }
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir.path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) written += it->file_size();
    }
    state.counters["refused"] = refused ? 1 : 0;
    state.counters["bytes_written"] = static_cast<double>(written);
    state.counters["requests"] = static_cast<double>(server.request_count());
}
BENCHMARK(BM_DeclaredTenGiBRefused)->Iterations(20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
