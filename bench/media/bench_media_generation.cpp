// Media generation on the paths a user's request takes: a Seedance task with
// 45 MB of local reference video and nine 10 MB reference images submitted
// to a loopback gateway in another process (one attempt, and the four-endpoint
// fallback, whose local files are encoded once), the building of that body as
// the submission builds it (time and peak memory against its size), a 600 MB video download (throughput
// and this process's peak memory growth), the finders on a 5 MB answer and on
// 100,000 nesting levels, the markers of a 1 MB reply stripped and read, and
// a gateway whose download or JSON answer never ends (the default limits).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "bench/media/process_memory.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_marker.h"
#include "pavo_runtime/media/video_body.h"
#include "pavo_runtime/media/video_task.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
namespace mg = pavo_runtime::media::generation;
namespace mp = pavo_runtime::media::preferences;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

using bench_media::kib_from_status;
using bench_media::reset_peak;

// Fills a file with exactly the given number of bytes, in blocks of 1 MiB, so that even the 600
// MiB video is never held in memory whole. The last write is cut to what is left: 10,000,000 bytes
// are nine full blocks and then 562,816 bytes.
void write_bytes(const fs::path& path, std::int64_t bytes, char fill) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, fill);
    for (std::int64_t written = 0; written < bytes; written += static_cast<std::int64_t>(block.size()))
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(block.size(), bytes - written)));
}

// The reference files of the largest request a user can make.
struct References {
    testing_support::TempDir dir;
    std::vector<std::string> images;
    std::vector<std::string> videos;
    // Every file has a fill byte of its own, 'a' to 'i' for the pictures and 'k' to 'm' for the
    // videos, so no two share their content. Together they hold 90,000,000 + 47,185,920 bytes,
    // about 137 MB before any encoding.
    References() {
        for (int i = 0; i < 9; ++i) {
            images.push_back((dir / ("ref" + std::to_string(i) + ".png")).string());
            write_bytes(images.back(), 10 * 1000 * 1000, static_cast<char>('a' + i));
        }
        for (int i = 0; i < 3; ++i) {
            videos.push_back((dir / ("ref" + std::to_string(i) + ".mp4")).string());
            write_bytes(videos.back(), 15 * 1024 * 1024, static_cast<char>('k' + i));
        }
    }
    // Hands over paths, not bytes, so reading and encoding the files falls to the code being
    // measured. The paths are good only while this object's directory exists.
    mg::VideoGenerationRequest request() const {
        mg::VideoGenerationRequest r{.prompt = "参考这些素材生成一段视频",
                                     .model_id = std::string(mp::SEEDANCE_2_MODEL),
                                     .duration_seconds = 5,
                                     .generation_resolution = "720p",
                                     .aspect_ratio = "16:9"};
        r.reference_images = images;
        r.reference_videos = videos;
        return r;
    }
};
// Built on the first call and kept until the process ends, so the benchmarks that submit or build
// the body write the 137 MB only once. They take the request before their loop, which keeps that
// writing out of the timing.
References& references() {
    static References r;
    return r;
}

// bench/media/gateway_stub.py in a process of its own.
struct GatewayStub {
    testing_support::TempDir files;
    pid_t pid = -1;
    int port = 0;
    GatewayStub() {
        // The port follows from the process id and lies between 21000 and 40999, so two runs at
        // once seldom meet: pid 45678 gives 21000 + 5678 = 26678.
        port = 21000 + static_cast<int>(::getpid() % 20000);
        int ready[2];
        if (::pipe(ready) != 0) return;
        // The child leads a process group of its own, which lets the destructor kill it together
        // with whatever it starts. Its standard output is the pipe, and 127 is the exit code if
        // python3 can't be started.
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(ready[1], 1);
            ::execlp("python3", "python3", BENCH_MEDIA_DIR "/gateway_stub.py", std::to_string(port).c_str(),
                     files.path().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char buffer[16] = {};
        // Waits until the stub prints something, its sign that it is up; the text itself is not
        // used. The parent has closed its own write end first, because otherwise a stub that dies
        // early would leave this read waiting forever instead of ending it.
        [[maybe_unused]] ssize_t n = ::read(ready[0], buffer, sizeof buffer - 1);
        ::close(ready[0]);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // The pid is checked because a failed pipe or fork leaves it at -1, and there is no group to
    // kill then. Waiting after the kill reaps the child.
    ~GatewayStub() {
        if (pid > 0) {
            ::killpg(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};
// One stub serves the submissions and the video download. As a separate process it keeps its own
// buffers out of the memory figures read for this one.
GatewayStub& gateway() {
    static GatewayStub g;
    return g;
}

// Shared loop of the two submission benchmarks, where the URL prefix picks how the stub behaves. A
// wrong task id or an exception ends the run with an error, so a failed submission never passes
// for a fast one.
void submit(benchmark::State& state, const std::string& prefix) {
    const mg::VideoGenerationRequest request = references().request();
    for (auto _ : state) {
        try {
            mg::SubmittedTask task = mg::create_video_task(gateway().url(prefix), "media-key-123456", request);
            if (task.task_id != "t1") return state.SkipWithError("no task id");
        } catch (const std::exception& e) {
            return state.SkipWithError(e.what());
        }
    }
}

void BM_SeedanceSubmitOneAttempt(benchmark::State& state) {
    submit(state, "/one/v1");
}
BENCHMARK(BM_SeedanceSubmitOneAttempt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SeedanceSubmitFourEndpointFallback(benchmark::State& state) {
    submit(state, "/four/v1");
    // Only printed beside the result: nothing here divides the two submission times or fails when
    // the ratio is exceeded. The same goes for the other target counters.
    state.counters["target_ratio_to_one_attempt"] = 1.3;
}
BENCHMARK(BM_SeedanceSubmitFourEndpointFallback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SeedanceBodyBuild(benchmark::State& state) {
    const mg::VideoGenerationRequest request = references().request();
    double peak_ratio = 0;
    double encode_ms = 0;
    for (auto _ : state) {
        // The peak is reset in every iteration, before the starting size is read, so that VmHWM
        // afterwards covers this build alone and not a higher peak from earlier work.
        reset_peak();
        const long before = kib_from_status("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        mg::VideoTaskBodies bodies(request, false);
        // Covers the constructor alone and keeps the value of the last iteration, while the ratio
        // below keeps the worst one.
        encode_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::size_t size = 0;
        // The body comes as a sequence of pieces, and adding up their sizes avoids joining them,
        // which would add a whole body to the peak being measured.
        for (std::string_view piece : bodies.body(true)) size += piece.size();
        // /proc gives KiB, hence the factor 1024. With a body of 180,000,000 bytes, a growth of
        // 351,563 KiB is about 360,000,000 bytes and gives a ratio of 2.0.
        const double growth = static_cast<double>(kib_from_status("VmHWM:") - before) * 1024.0;
        peak_ratio = std::max(peak_ratio, growth / static_cast<double>(size));
        benchmark::DoNotOptimize(size);
    }
    state.counters["peak_memory_to_body"] = peak_ratio;
    state.counters["encode_files_ms"] = encode_ms;
    state.counters["target_peak_ratio"] = 2.5;
    state.counters["target_ms"] = 400;
}
BENCHMARK(BM_SeedanceBodyBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VideoDownload600MB(benchmark::State& state) {
    const std::int64_t size = 600LL * 1024 * 1024;
    // Written into the directory the stub was started with, before the loop, so that making the
    // 629,145,600 bytes is not timed.
    write_bytes(gateway().files / "video.mp4", size, 'v');
    testing_support::TempDir out;
    double peak_growth_kib = 0;
    for (auto _ : state) {
        reset_peak();
        const long before = kib_from_status("VmRSS:");
        try {
            mg::download(gateway().url("/video.mp4"), out / "video.mp4", 300);
        } catch (const std::exception& e) {
            return state.SkipWithError(e.what());
        }
        peak_growth_kib = std::max(peak_growth_kib, static_cast<double>(kib_from_status("VmHWM:") - before));
        // A transfer that ends early without an exception would look fast and small, so the size
        // on disk has to match.
        if (static_cast<std::int64_t>(fs::file_size(out / "video.mp4")) != size)
            return state.SkipWithError("short download");
    }
    fs::remove(gateway().files / "video.mp4");
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_growth_MiB"] = peak_growth_kib / 1024.0;
    state.counters["target_MBps"] = 250;
    state.counters["target_growth_MiB"] = 8;
}
BENCHMARK(BM_VideoDownload600MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Hostile gateways, at the default settings: a download whose body never
// ends stops at the 2 GiB limit (the part file removed), and a JSON answer
// that never ends is cut at 64 MiB. Both report this process's peak growth.
void hostile(benchmark::State& state, const std::string& path, const std::function<void(const std::string&)>& call,
             const char* expected) {
    testing_support::HttpServer server;
    // The answer is one chunk of 1 MiB sent over and over, so the 64 MiB limit is reached after 64
    // chunks and the 2 GiB limit after 2048.
    server.on("GET", path,
              testing_support::ScriptedResponse::chunked(200, {{std::string(1 << 20, '\0')}})
                  .then(testing_support::ScriptedResponse::Ending::repeat));
    double peak_growth_kib = 0;
    for (auto _ : state) {
        reset_peak();
        const long before = kib_from_status("VmRSS:");
        try {
            call(server.url(path));
            // Success means failure here: a call that returns has accepted an answer without an
            // end.
            return state.SkipWithError("the endless answer was taken");
        } catch (const std::exception& e) {
            // The error must carry the text of the limit. A timeout or a refused connection also
            // throws, but would say nothing about where the answer was cut. Rewording the message
            // in the runtime means changing the expected text here too.
            if (std::string(e.what()).find(expected) == std::string::npos) return state.SkipWithError(e.what());
        }
        peak_growth_kib = std::max(peak_growth_kib, static_cast<double>(kib_from_status("VmHWM:") - before));
    }
    state.counters["peak_rss_growth_MiB"] = peak_growth_kib / 1024.0;
    state.counters["target_growth_MiB"] = 256;
    state.counters["target_s"] = 5;
}

void BM_EndlessDownloadStopsAtTheDefaultLimit(benchmark::State& state) {
    testing_support::TempDir out;
    hostile(
        state, "/endless.png", [&](const std::string& url) { mg::download(url, out / "image.png", 180, url); },
        "下载上限（2 GiB）");
    // Looked at once the loop is over: neither iteration may leave the target file behind.
    if (fs::exists(out / "image.png")) state.SkipWithError("a file was left");
}
BENCHMARK(BM_EndlessDownloadStopsAtTheDefaultLimit)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_EndlessJsonAnswerIsCut(benchmark::State& state) {
    hostile(
        state, "/v1/videos/t1",
        [](const std::string& url) { mg::request_json("GET", url, "media-key-123456", std::nullopt, 45); },
        "超过 64 MiB");
}
BENCHMARK(BM_EndlessJsonAnswerIsCut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A 5 MB task answer: many result entries, the video address near the end.
Dict five_megabyte_answer() {
    List items;
    std::size_t bytes = 0;
    // Counts a fixed 260 bytes per entry instead of measuring, so the size is approximate. The
    // loop ends after 19,231 entries, since 19,230 of them come to 4,999,800, still under the
    // limit.
    for (int i = 0; bytes < 5 * 1000 * 1000; ++i) {
        Dict item{{"index", i}, {"note", std::string(200, 'n')}, {"meta", Dict{{"seed", i}, {"tags", List{"a", "b"}}}}};
        items.push_back(item);
        bytes += 260;
    }
    return Dict{{"data", Dict{{"items", items},
                              {"status", "succeeded"},
                              {"content", Dict{{"video_url", "https://cdn.example/v.mp4"}}}}}};
}

// Each finder walks the whole answer: the address sits after every item.
void BM_FindUrlOnFiveMegabyteAnswer(benchmark::State& state) {
    const Dict answer = five_megabyte_answer();
    for (auto _ : state)
        benchmark::DoNotOptimize(mg::find_url(answer, {"video_url", "download_url", "output_url", "url"}));
    state.counters["target_ms"] = 20;
}
BENCHMARK(BM_FindUrlOnFiveMegabyteAnswer)->Unit(benchmark::kMillisecond);

void BM_FindMissingTaskIdOnFiveMegabyteAnswer(benchmark::State& state) {
    // None of the three names occurs as a key anywhere in this answer, so the search cannot stop
    // early and has to visit every entry before it gives up.
    const Dict answer = five_megabyte_answer();
    for (auto _ : state) benchmark::DoNotOptimize(mg::find_string(answer, {"task_id", "request_id", "id"}));
    state.counters["target_ms"] = 20;
}
BENCHMARK(BM_FindMissingTaskIdOnFiveMegabyteAnswer)->Unit(benchmark::kMillisecond);

void BM_FindersOnHundredThousandLevels(benchmark::State& state) {
    Value root = Dict{{"video_url", "https://cdn.example/deep.mp4"}};
    // Wraps the address from the inside out, so it ends up below 100,000 "next" keys. A finder
    // that called itself once per level would need as many stack frames.
    for (int i = 0; i < 100000; ++i) root = Dict{{"next", root}};
    for (auto _ : state) {
        if (mg::find_url(root, {"video_url"}).empty()) return state.SkipWithError("address not found");
    }
}
BENCHMARK(BM_FindersOnHundredThousandLevels)->Unit(benchmark::kMillisecond);

void BM_MarkersOfOneMegabyteReply(benchmark::State& state) {
    // Stands before the first use of artifact_root(), so that the files below are meant for a
    // temporary home and not the user's own.
    testing_support::TempHome home;
    fs::create_directories(mg::artifact_root() / "videos");
    // 1 MB of answer text with twenty result markers spread through it.
    std::string reply;
    for (int n = 0; n < 20; ++n) {
        const fs::path file = mg::artifact_root() / "videos" / ("v" + std::to_string(n) + ".mp4");
        // Sixteen bytes are enough: each marker then names a file that exists, and its content is
        // not looked at here.
        write_bytes(file, 16, 'x');
        mg::MediaGenerationResult result{.kind = "video", .model = "m", .local_path = file.string(), .task_id = "t"};
        // A line is about 495 bytes with its Chinese text in UTF-8, so 20 sections of 100 lines
        // make roughly 990,000 bytes. The newlines around each marker keep it on a line of its
        // own.
        for (int line = 0; line < 100; ++line)
            reply += "第 " + std::to_string(n) + " 段第 " + std::to_string(line) + " 行说明文字，" +
                     std::string(460, 'w') + "\n";
        reply += "\n" + mg::encode_media_result_marker(result) + "\n\n";
    }
    // Stripping and reading are timed together, so the target holds for the sum of both passes
    // over the reply.
    for (auto _ : state) {
        benchmark::DoNotOptimize(mg::strip_media_result_markers(reply));
        benchmark::DoNotOptimize(mg::extract_media_records({reply}));
    }
    state.counters["target_ms"] = 5;
}
BENCHMARK(BM_MarkersOfOneMegabyteReply)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
