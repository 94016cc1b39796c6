// Targets: download >= 90 % of curl's throughput on the same loopback HTTPS
// file; SHA-256 >= 800 MB/s; unpacking a 45 MB Node.js-like .tar.xz (about
// 6,000 files) < 2 s; the agent catalog pop-up opens in < 50 ms. Hermes: a
// gateway download (this build's pavo as a child) >= 80 % of curl's
// throughput with at most 10 progress lines a second; the uv metadata scan of
// a 40 MB binary < 150 ms; unpacking a 30 MB Python build (.tar.gz) < 1.5 s.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <random>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/agent_picker/agent_picker.h"
#include "pavo_app/agent_picker/agent_popup.h"
#include "pavo_app/agent_picker/agent_selector.h"
#include "pavo_app/main_window/app.h"
#include "pavo_runtime/installs/agents/archive_extract.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_runtime/installs/agents/hermes/hermes_python.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/mirror_http.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/tls_front.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

// One loopback HTTPS mirror for the process; its CA named before the first request.
struct Mirror {
    testing_support::HttpServer server;
    testing_support::TlsFront front{server.port()};
    std::string body = noise(128u << 20, 1);
    Mirror() {
        ::setenv("PAVO_INSTALLER_CA_FILE", front.ca_file().c_str(), 1);
        testing_support::ScriptedResponse r;
        r.chunks = {{body}};
        server.on("GET", "/file.bin", r);
    }
};
Mirror& mirror() {
    static Mirror m;
    return m;
}

// Our download of the mirror's file against curl's, alternating; returns the
// throughput ratio (curl's time over ours) after setting both rates.
double versus_curl(benchmark::State& state, const std::function<void(const std::string&, const fs::path&)>& ours_fn) {
    Mirror& m = mirror();
    testing_support::TempDir dir;
    const std::string url = m.front.base_url() + "/file.bin";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ours_fn(url, dir / "ours.bin");
        ours += seconds_since(t0);
        t0 = Clock::now();
        const std::string cmd = "curl -s --cacert '" + m.front.ca_file().string() + "' -o '" +
                                (dir / "curl.bin").string() + "' '" + url + "'";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
        theirs += seconds_since(t0);
    }
    const double mb = static_cast<double>(m.body.size()) / 1e6 * static_cast<double>(state.iterations());
    state.counters["ours_MB_per_s"] = mb / ours;
    state.counters["curl_MB_per_s"] = mb / theirs;
    state.counters["ours_seconds"] = ours;
    return theirs / ours;
}

void BM_Download_VersusCurl(benchmark::State& state) {
    state.counters["ratio_target_0.90"] = versus_curl(state, [](const std::string& url, const fs::path& target) {
        dm::InstallJob job("opencode", {});
        dm::download_file(job, url, target, 0, 1, "下载");
    });
}
BENCHMARK(BM_Download_VersusCurl)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Gateway_VersusCurl(benchmark::State& state) {
    long long lines = 0;
    state.counters["ratio_target_0.80"] = versus_curl(state, [&](const std::string& url, const fs::path& target) {
        dm::InstallJob job("hermes", [&](double, const std::string&, const std::string&) { ++lines; });
        dm::hermes::GatewayRequest r;
        r.status = "下载";
        dm::hermes::run_hermes_download_gateway(job, {url}, target, r);
    });
    state.counters["progress_lines_per_s_max_10"] = static_cast<double>(lines) / state.counters["ours_seconds"];
}
BENCHMARK(BM_Gateway_VersusCurl)->Unit(benchmark::kMillisecond)->Iterations(5);

// 40 MB of binary with a metadata block of about 500 builds in its middle.
void BM_UvMetadataScan(benchmark::State& state) {
    std::string bytes = noise(20u << 20, 3);
    for (int i = 0; i < 500; ++i)
        bytes += "\"cpython-3." + std::to_string(8 + i % 6) + "." + std::to_string(i) +
                 "-linux-x86_64-gnu\":{\"url\":" + "\"https://h/releases/download/a.tar.gz\",\"sha256\":\"" +
                 std::string(64, 'a') + "\"},";
    bytes += noise(20u << 20, 4);
    testing_support::TempDir dir;
    const fs::path uv = dir / "uv";
    testing_support::write_file(uv, bytes);
    for (auto _ : state) benchmark::DoNotOptimize(dm::hermes::resolve_hermes_python_asset_from_uv(uv));
}
BENCHMARK(BM_UvMetadataScan)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Sha256_File(benchmark::State& state) {
    testing_support::TempDir dir;
    const fs::path file = dir / "blob";
    testing_support::write_file(file, noise(256u << 20, 2));
    for (auto _ : state) benchmark::DoNotOptimize(dm::sha256_file(file));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (256 << 20));
}
BENCHMARK(BM_Sha256_File)->Unit(benchmark::kMillisecond)->Iterations(5);

// About 6,000 files, 45 MB compressed: mostly source-like text, some binaries.
fs::path node_like_archive(const fs::path& dir) {
    const fs::path top = dir / "node-v22.0.0-linux-x64";
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < (4u << 20)) text += fmt::format("function f{}(a, b) {{ return a + b * {}; }}\n", rng(), rng());
    for (int i = 0; i < 6000; ++i) {
        const fs::path f = top / "lib" / "node_modules" / fmt::format("pkg{}", i / 40) / fmt::format("file{}.js", i);
        const std::size_t n = 4000 + rng() % 24000;
        testing_support::write_file(f, text.substr(rng() % (text.size() - n), n));
    }
    testing_support::write_file(top / "bin" / "node", noise(40u << 20, 4)); // the binary: does not compress
    fs::create_symlink("../lib/node_modules/pkg0/file0.js", top / "bin" / "npm");
    const fs::path archive = dir / "node.tar.xz";
    const std::string cmd =
        "tar cf - -C '" + dir.string() + "' '" + top.filename().string() + "' | xz -1 -T0 > '" + archive.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("tar failed");
    return archive;
}

void BM_Extract_NodeLikeArchive(benchmark::State& state) {
    testing_support::TempDir dir;
    const fs::path archive = node_like_archive(dir.path());
    int round = 0;
    for (auto _ : state) dm::safe_extract_tar(archive, dir / fmt::format("out{}", round++));
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
}
BENCHMARK(BM_Extract_NodeLikeArchive)->Unit(benchmark::kMillisecond)->Iterations(3);

// A standalone CPython build of about 30 MB compressed: the interpreter and
// its library (binaries that do not compress), about 3,000 standard-library
// modules, and the build's own links.
fs::path python_build_archive(const fs::path& dir) {
    const fs::path top = dir / "python";
    std::mt19937 rng(5);
    std::string text;
    while (text.size() < (2u << 20)) text += fmt::format("def f{}(a, b):\n    return a + b * {}\n\n", rng(), rng());
    for (int i = 0; i < 3000; ++i) {
        const fs::path f = top / "lib" / "python3.11" / fmt::format("pkg{}", i / 50) / fmt::format("mod{}.py", i);
        const std::size_t n = 2000 + rng() % 12000;
        testing_support::write_file(f, text.substr(rng() % (text.size() - n), n));
    }
    testing_support::write_file(top / "bin" / "python3.11", noise(6u << 20, 6));
    testing_support::write_file(top / "lib" / "libpython3.11.so.1.0", noise(18u << 20, 7));
    fs::create_symlink("python3.11", top / "bin" / "python3");
    fs::create_symlink("libpython3.11.so.1.0", top / "lib" / "libpython3.11.so");
    const fs::path archive = dir / "cpython-3.11-install_only.tar.gz";
    const std::string cmd = "tar czf '" + archive.string() + "' -C '" + dir.string() + "' python";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("tar failed");
    return archive;
}

void BM_Extract_PythonBuild(benchmark::State& state) {
    testing_support::TempDir dir;
    const fs::path archive = python_build_archive(dir.path());
    dm::ArchiveMessages messages = dm::python_archive_messages();
    messages.links_allowed = true; // the build's links stay inside it
    int round = 0;
    for (auto _ : state) dm::safe_extract_tar(archive, dir / fmt::format("out{}", round++), messages);
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
}
BENCHMARK(BM_Extract_PythonBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CatalogPopup_Open(benchmark::State& state) {
    static testing_support::XvfbDisplay display(true);
    testing_support::TempHome home;
    billing_client::reload_data_paths();
    billing_client::save_auth(pavo_base::Dict{{"access_token", "t"}, {"user", pavo_base::Dict{{"id", 1}}}});
    testing_support::write_file(
        pavo_data::PavoDataPaths::defaults().settings / "billing_settings.json",
        fmt::format(R"({{"billing_api_url": "http://127.0.0.1:{}"}})", pavo_base::free_loopback_port()));
    tk::Interp interp;
    pavo_app::main_window::App::Options o;
    o.app_dir = home.home() / "program";
    o.log = [](const std::string&) {};
    pavo_app::main_window::App app(o);
    pavo_app::agent_picker::install(app.faces());
    app.build();
    for (int i = 0; i < 2000 && !app.chrome().revealed(); ++i) tk::pump(2);
    tk::settle();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Opened as the selector opens it, with the selector's refresh.
        pavo_app::agent_picker::show_agent_popup(
            app.faces(), [&app] { pavo_app::agent_picker::refresh_agent_selector(app.faces()); });
        tk::update_idletasks();
        state.SetIterationTime(seconds_since(t0));
        pavo_app::agent_picker::close_agent_popup(app.faces());
        tk::update();
    }
    app.destroy();
}
BENCHMARK(BM_CatalogPopup_Open)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
