// The local media tools and the music download with the real programs:
// FFmpeg previews (a cache hit, and the first frame of a 10 s 1080p H.264 clip
// with a real FFmpeg start), the composition of three 10 s shots, the music
// download of 150 MB from a loopback server in another process (throughput and
// the growth of this process's peak memory), extract_audio_result on a 1 MB
// answer, and how soon a released Seedance slot is taken by the next waiter.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/media/process_memory.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/ffmpeg_composition.h"
#include "pavo_runtime/media/media_queue.h"
#include "pavo_runtime/media/tencent_mps_gateway.h"
#include "pavo_runtime/media/video_preview.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// True when the shell reports status 0. Both output streams are discarded, so a caller learns that
// a command failed but not why.
bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Needs no media on disk: ffmpeg generates a test picture and, if asked, a tone. -nostdin and -y
// keep it from stopping for an answer, and the quotes keep a path with spaces in one piece.
bool make_clip(const fs::path& path, int seconds, const std::string& size, bool audio) {
    std::string cmd =
        "ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds);
    if (audio) cmd += " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds);
    cmd += " -c:v libx264 -preset ultrafast -pix_fmt yuv420p";
    if (audio) cmd += " -c:a aac -shortest";
    return sh(cmd + " '" + path.string() + "'");
}

using bench_media::kib_from_status;

// dir must stay ahead of ok, whose initializer writes the clip into it.
struct Clips {
    testing_support::TempDir dir;
    bool ok = make_clip(dir / "clip.mp4", 10, "1920x1080", false);
};
// The clip is encoded on the first call, which the benchmarks make before their timed loops. A
// failure is remembered in ok and not tried again.
Clips& clips() {
    static Clips c;
    return c;
}

void BM_PreviewCacheHit(benchmark::State& state) {
    if (!clips().ok) return state.SkipWithError("ffmpeg could not make the clip");
    const pavo_runtime::media::local::PreviewOptions options{.preview_root = clips().dir / "hit",
                                                             .ffmpeg_path = "/usr/bin/ffmpeg"};
    // This untimed call fills the cache, so the calls in the loop find the preview already there.
    // An empty result means failure.
    if (pavo_runtime::media::local::ensure_video_preview(clips().dir / "clip.mp4", options).empty())
        return state.SkipWithError("no preview");
    for (auto _ : state)
        benchmark::DoNotOptimize(pavo_runtime::media::local::ensure_video_preview(clips().dir / "clip.mp4", options));
    // The target is printed beside the result for the reader; nothing here compares the two.
    state.counters["target_ms"] = 1;
}
BENCHMARK(BM_PreviewCacheHit)->Unit(benchmark::kMicrosecond);

void BM_PreviewFirstFrame1080p(benchmark::State& state) {
    if (!clips().ok) return state.SkipWithError("ffmpeg could not make the clip");
    int round = 0;
    for (auto _ : state) {
        // A new preview root each time, first-0, first-1 and so on, holds no earlier preview, so
        // each iteration has to start ffmpeg.
        const pavo_runtime::media::local::PreviewOptions options{
            .preview_root = clips().dir / ("first-" + std::to_string(round++)), .ffmpeg_path = "/usr/bin/ffmpeg"};
        if (pavo_runtime::media::local::ensure_video_preview(clips().dir / "clip.mp4", options).empty())
            return state.SkipWithError("no preview");
    }
    state.counters["target_ms"] = 300;
}
BENCHMARK(BM_PreviewFirstFrame1080p)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_ComposeThreeTenSecondShots(benchmark::State& state) {
    testing_support::TempDir dir;
    for (int i = 0; i < 3; ++i)
        if (!make_clip(dir / ("shot" + std::to_string(i) + ".mp4"), 10, "1280x720", true))
            return state.SkipWithError("ffmpeg could not make the shots");
    int round = 0;
    for (auto _ : state) {
        // The shots are encoded before the loop, and each episode gets its own output name, so no
        // iteration meets the file of another.
        pavo_runtime::media::local::compose_episode(
            {.ffmpeg_path = "ffmpeg",
             .ffprobe_path = "ffprobe",
             .video_paths = {dir / "shot0.mp4", dir / "shot1.mp4", dir / "shot2.mp4"},
             .output_path = dir / ("episode" + std::to_string(round++) + ".mp4")});
    }
    state.counters["target_ms"] = 1000;
}
BENCHMARK(BM_ComposeThreeTenSecondShots)->Unit(benchmark::kMillisecond)->Iterations(3);

// A loopback file server in another process (nginx, as a real audio host
// would be), so this process's memory holds only what the download keeps.
struct FileServer {
    testing_support::TempDir dir;
    pid_t pid = -1;
    int port = 0;
    explicit FileServer(std::int64_t bytes) {
        {
            // The stream lives in a block of its own and is closed at its end, so the file is
            // complete before nginx is started. Whole 1 MiB blocks are written, so the size is
            // rounded up to a multiple of that; 150 MiB is exactly 150 blocks.
            std::ofstream out(dir / "music.mp3", std::ios::binary);
            std::string block(1 << 20, 'a');
            // The file begins with the mark of an ID3 tag, as many MP3 files do.
            block.replace(0, 3, "ID3");
            for (std::int64_t written = 0; written < bytes; written += static_cast<std::int64_t>(block.size())) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                // Spoils the mark after the first write, so later blocks start with "bD3" and it
                // stands only at the start of the file.
                block[0] = 'b';
            }
        }
        // nginx's workers run as another user: they must be able to read the file.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(dir / "music.mp3", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
        // Derived from the process id, so that runs side by side seldom collide. Process 123456
        // gives 20000 + 3456 = 23456, and the range ends at 39999.
        port = 20000 + static_cast<int>(::getpid() % 20000);
        const std::string d = dir.path().string();
        // With the daemon off, nginx stays the forked process, so pid remains the one to kill and
        // reap. Its log and temporary paths lie in dir and vanish with it. The stream is a
        // temporary, closed at the end of the statement and thus before the fork.
        std::ofstream(dir / "nginx.conf")
            << "daemon off; worker_processes 1; pid " << d << "/nginx.pid; error_log " << d << "/error.log;\n"
            << "events {}\nhttp { access_log off; client_body_temp_path " << d << "/t1; proxy_temp_path " << d
            << "/t2; fastcgi_temp_path " << d << "/t3; uwsgi_temp_path " << d << "/t4; scgi_temp_path " << d
            << "/t5; sendfile on; server { listen 127.0.0.1:" << port << "; root " << d << "; } }\n";
        // The child leads a process group of its own, so the destructor's signal reaches the nginx
        // workers too. If exec fails, _exit leaves without running this program's exit handlers.
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Asks for the first byte alone until the server answers, up to 200 times with 20 ms
        // between. If it never does, the constructor still returns, and the download then fails
        // with the server's log in its message.
        for (int i = 0;
             i < 200 && !sh("curl -sf -r 0-0 -o /dev/null http://127.0.0.1:" + std::to_string(port) + "/music.mp3");
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string log() const {
        std::ifstream in(dir / "error.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The body runs before the members are destroyed, so nginx is gone before its directory is
    // removed. The check matters after a failed fork, when pid is -1 and there is no group to
    // signal.
    ~FileServer() {
        if (pid > 0) {
            ::killpg(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

void BM_MusicDownload150MB(benchmark::State& state) {
    const std::int64_t size = 150LL * 1024 * 1024;
    FileServer server(size);
    testing_support::TempDir out;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/music.mp3";
    double peak_growth_kib = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak resident size
        // The baseline is the current resident size, to be compared with the peak reached during
        // this download. The largest growth of all iterations is the one reported.
        const long before = kib_from_status("VmRSS:");
        std::int64_t bytes = 0;
        try {
            bytes = std::get<2>(pavo_runtime::media::music::tencent_mps::download_audio(url, out / "m.mp3", 180.0));
        } catch (const std::exception& e) {
            const std::string why = std::string(e.what()) + " / " + server.log();
            return state.SkipWithError(why.c_str());
        }
        peak_growth_kib = std::max(peak_growth_kib, static_cast<double>(kib_from_status("VmHWM:") - before));
        if (bytes != size) return state.SkipWithError("short download");
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_growth_MiB"] = peak_growth_kib / 1024.0;
    state.counters["target_MBps"] = 200;
}
// Wall time, since the download spends part of it waiting for the server process.
BENCHMARK(BM_MusicDownload150MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ExtractAudioResult1MB(benchmark::State& state) {
    // A thousand messages of 1013 characters make about 1 MB without a link. The only one is under
    // "data", outside this list.
    pavo_base::List choices;
    for (int i = 0; i < 1000; ++i)
        choices.push_back(pavo_base::Dict{
            {"message", pavo_base::Dict{{"content", std::string(1000, 'x') + " no link here"}}}, {"index", i}});
    pavo_base::Dict answer{{"id", "req"},
                           {"choices", choices},
                           {"data", pavo_base::Dict{{"result", pavo_base::Dict{{"audio_url", "https://x/a.mp3"}}}}}};
    // Reports the real size of the answer as JSON, which confirms the 1 MB in the name. It is
    // computed outside the loop.
    state.counters["answer_KiB"] = static_cast<double>(pavo_base::to_json(answer).size()) / 1024.0;
    for (auto _ : state) {
        auto found = pavo_runtime::media::music::extract_audio_result(answer);
        if (found.url.empty()) return state.SkipWithError("no link found");
        benchmark::DoNotOptimize(found);
    }
    state.counters["target_ms"] = 10;
}
BENCHMARK(BM_ExtractAudioResult1MB)->Unit(benchmark::kMillisecond);

void BM_QueueReleasedSlotTakenByNextWaiter(benchmark::State& state) {
    pavo_runtime::media::queue::LocalSeedanceQueue queue; // the production 0.5 s re-check
    for (auto _ : state) {
        // Held in an optional so that reset() can release the slot at a chosen moment.
        auto holder = std::make_optional(queue.acquire("4k"));
        std::atomic<bool> waiting{false};
        clock_type::time_point taken;
        std::thread waiter([&] {
            // The callback tells the main thread that the waiter has found the slot taken. The
            // lease ends with the lambda, so the slot is free again before the next iteration.
            auto lease = queue.acquire("4k", {}, [&](const auto&, int, int) { waiting = true; });
            taken = clock_type::now();
        });
        while (!waiting) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the waiter sleeps on the condition
        // Read before the release, so the cost of releasing is part of the figure.
        const auto released = clock_type::now();
        holder.reset();
        waiter.join();
        // Join has to come first: taken is a plain variable written by the other thread, and join
        // makes it fit to read. Only the handover is reported, without the thread's start and the
        // 1 ms pause.
        state.SetIterationTime(std::chrono::duration<double>(taken - released).count());
    }
    state.counters["target_ms"] = 5;
}
BENCHMARK(BM_QueueReleasedSlotTakenByNextWaiter)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
