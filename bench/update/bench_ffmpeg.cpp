// Target: the FFmpeg installation from a 90 MB archive in < 6 s (release
// lookup, download, digest, unpacking, "-version" runs, swap, confirmation),
// against a loopback stand-in of the release host.
#include <benchmark/benchmark.h>

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "pavo_base/json.h"
#include "pavo_runtime/installs/tools/environment_manager.h"
#include "pavo_update/file_digest.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

using testing_support::read_file;

void add(archive* a, const std::string& name, const std::string& data) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
}

void BM_FFmpegInstallFrom90MBArchive(benchmark::State& state) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    env.set("PATH", "/nonexistent");
    const auto archive_path = home.home() / "ffmpeg.tar.xz";
    archive* a = archive_write_new();
    archive_write_add_filter_xz(a);
    archive_write_set_filter_option(a, "xz", "compression-level", "0");
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, archive_path.c_str());
    add(a, "ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", read_file("/usr/bin/ffmpeg"));
    add(a, "ffmpeg-master-latest-linux64-gpl/bin/ffprobe", read_file("/usr/bin/ffprobe"));
    std::mt19937_64 random(7);
    std::string noise(90u << 20, '\0');
    for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
        auto v = random();
        std::memcpy(noise.data() + i, &v, 8);
    }
    add(a, "ffmpeg-master-latest-linux64-gpl/lib/libbulk.so", noise);
    archive_write_close(a);
    archive_write_free(a);
    const std::string bytes = read_file(archive_path);
    testing_support::HttpServer host;
    const std::string asset = "/web/o/b/releases/download/latest/ffmpeg-master-latest-linux64-gpl.tar.xz";
    pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();
    testing_support::write_file(paths.settings / "tool_installers.json",
                                R"({"github_api": ")" + host.url("/api") + R"(", "github_web": ")" + host.url("/web") +
                                    R"(", "ffmpeg_repo": "o/b"})");
    pavo_base::Dict entry{{"name", "ffmpeg-master-latest-linux64-gpl.tar.xz"},
                          {"browser_download_url", host.url(asset)},
                          {"digest", "sha256:" + pavo_update::bytes_sha256(bytes)},
                          {"size", static_cast<long long>(bytes.size())}};
    host.on("GET", "/api/repos/o/b/releases/latest",
            testing_support::ScriptedResponse::json(
                200, pavo_base::to_json(pavo_base::Dict{{"assets", pavo_base::List{entry}}})));
    host.on("GET", asset, testing_support::ScriptedResponse::text(200, bytes, "application/x-xz"));
    pavo_runtime::installs::tools::environment_manager::RuntimeEnvironmentManager manager;
    for (auto _ : state) manager.install_ffmpeg({});
    state.counters["archive_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_FFmpegInstallFrom90MBArchive)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
