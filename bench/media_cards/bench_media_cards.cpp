/*
 * Times what media in a chat message costs the app: finding it in 1000 messages, drawing a
 * gallery, decoding a preview, keeping idle players on screen, starting playback and downloading a
 * large audio file. The display, the interpreter and the directory of sample files are created on
 * first use and shared by the benchmarks that need them. Widgets need interp() to have been called
 * first. Sample files come from convert, sox and ffmpeg, and the download from a Python server in
 * a process of its own. Targets are printed as counters and not enforced.
 */
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "ctk/ctk.h"
#include "ctk/theme.h"
#include "pavo_base/loopback.h"
#include "pavo_app/media_cards/audio_controller.h"
#include "pavo_app/media_cards/audio_player.h"
#include "pavo_app/media_cards/media_gallery.h"
#include "pavo_app/media_cards/message_media.h"
#include "pavo_runtime/media/music_fun/fun_music_http.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
namespace mc = pavo_app::media_cards;
using pavo_base::Dict;
using pavo_base::List;
using Clock = std::chrono::steady_clock;

namespace {

// True only if the shell ends with status 0. All output is discarded, so the tools don't write
// into the benchmark's table. Callers put paths in single quotes themselves.
bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

testing_support::XvfbDisplay& display() {
    static testing_support::XvfbDisplay d(true);
    return d;
}

// One interpreter on the benchmark's display for the whole run.
tk::Interp& interp() {
    // The display has to exist before the interpreter, because Tk connects to it while starting
    // up.
    display();
    static tk::Interp i;
    // The static initialiser runs this setup a single time, however often interp() is called. The
    // fixed window size keeps layout work the same from run to run.
    static bool once = [] {
        ctk::set_appearance_mode("dark");
        tk::call({"wm", "geometry", ".", "900x1000+0+0"});
        return true;
    }();
    (void)once;
    return i;
}

// Lives until the process ends, so a picture or sound made by one benchmark can be used again by
// another.
testing_support::TempDir& media_dir() {
    static testing_support::TempDir dir;
    return dir;
}

// User plus system time of all threads in this process; child processes such as the display server
// are not in it. For example, 1.25 s of user and 0.5 s of system time give 1 + 0 + 750,000 / 1e6 =
// 1.75.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes the field with its colon. A line "VmRSS:   51200 kB" gives 51200, as stol skips the
// leading blanks and stops at the unit. Without such a line the result is 0.
long kib_from_status(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return 0;
}

void BM_MessageMediaOver1000Messages(benchmark::State& state) {
    // Every message carries two items written in different ways, one with "type" and a local path,
    // the other with an upper-case "kind" and a URL, so both spellings are part of the cost. The
    // list is built before timing starts.
    List messages;
    for (int i = 0; i < 1000; ++i)
        messages.push_back(Dict{{"role", "assistant"},
                                {"content", "done"},
                                {"media", List{Dict{{"type", "image"}, {"local_path", "/tmp/x.png"}},
                                               Dict{{"kind", "AUDIO"}, {"url", "https://h/a.mp3"}}}}});
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto& m : messages) n += mc::message_media(pavo_state::MessageRef::of(m)).size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["target_ms"] = 5;
}
BENCHMARK(BM_MessageMediaOver1000Messages)->Unit(benchmark::kMillisecond);

void BM_GalleryOfEightCards(benchmark::State& state) {
    interp();
    const fs::path dir = media_dir().path();
    // Fractal pictures of this size are slow to make, so they are kept once big0.png is there. The
    // poster and the sound are cheap and are made anew on each call.
    if (!fs::exists(dir / "big0.png"))
        for (int i = 0; i < 4; ++i)
            sh("convert -size 1920x1080 plasma:fractal '" + (dir / ("big" + std::to_string(i) + ".png")).string() +
               "'");
    sh("convert -size 1280x720 xc:'#3050C0' '" + (dir / "poster.jpg").string() + "'");
    sh("sox -n -r 8000 -c 1 '" + (dir / "a.wav").string() + "' synth 2 sine 440");
    List media;
    for (int i = 0; i < 4; ++i)
        media.push_back(Dict{{"type", "image"}, {"local_path", (dir / ("big" + std::to_string(i) + ".png")).string()}});
    for (int i = 0; i < 2; ++i)
        media.push_back(Dict{{"type", "video"}, {"poster_path", (dir / "poster.jpg").string()}});
    for (int i = 0; i < 2; ++i)
        media.push_back(Dict{{"type", "audio"}, {"local_path", (dir / "a.wav").string()}, {"duration", 2}});
    const Dict message{{"media", media}};
    for (auto _ : state) {
        auto gallery = mc::render_media_gallery(ctk::Parent("."), pavo_state::MessageRef(message));
        gallery->pack({{"fill", "x"}});
        // Tk puts layout and redrawing off until it is idle. Running that work here brings it into
        // the measured time; without it only the creation of the widgets would count.
        tk::update_idletasks();
        state.PauseTiming();
        // Each gallery is removed with the clock stopped, so the next iteration starts from an
        // empty window.
        gallery->destroy();
        tk::pump(300); // the players' ticks see their frames gone
        state.ResumeTiming();
    }
    state.counters["target_ms"] = 150;
}
BENCHMARK(BM_GalleryOfEightCards)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One card's share: the preview of a 1920x1080 picture (decode and Lanczos).
void BM_ImagePreview1080p(benchmark::State& state) {
    const fs::path picture = media_dir().path() / "big0.png";
    if (!fs::exists(picture)) sh("convert -size 1920x1080 plasma:fractal '" + picture.string() + "'");
    for (auto _ : state)
        benchmark::DoNotOptimize(
            mc::load_image_preview(pavo_state::MediaItemRef(Dict{{"local_path", picture.string()}})));
}
BENCHMARK(BM_ImagePreview1080p)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Measures processor time, not elapsed time: the loop mostly waits 2.5 s, so the figure to read is
// ui_ms_per_tick and not the benchmark's own time.
void BM_TwentyIdlePlayersPerTick(benchmark::State& state) {
    interp();
    // The event loop's own cost over the same time without any player.
    double cpu = cpu_seconds();
    tk::pump(2500);
    const double baseline = cpu_seconds() - cpu;
    auto host = ctk::CTkFrame::create(ctk::Parent("."), {{"fg_color", "transparent"}});
    host->pack({{"fill", "both"}});
    std::vector<std::shared_ptr<mc::AudioPlayer>> players;
    for (int i = 0; i < 20; ++i) {
        mc::AudioPlayerOptions o;
        // The path is only a label for the player here, because nothing in this benchmark starts
        // playback.
        o.source = "/tmp/none.mp3";
        o.title = "音频";
        players.push_back(mc::AudioPlayer::create(*host, o));
        players.back()->frame->pack({{"fill", "x"}});
    }
    // Lets the work of building the players finish first, so it isn't counted as idle cost.
    tk::settle();
    double per_tick_ms = 0;
    for (auto _ : state) {
        cpu = cpu_seconds();
        tk::pump(2500); // ten ticks of every player
        // Ten ticks in 2500 ms are 250 ms apart. With 0.030 s used and a baseline of 0.010 s, the
        // result is 0.020 * 1000 / 10 = 2 ms for one tick of all twenty players. Noise can push
        // the difference below zero, hence the clamp.
        per_tick_ms = std::max(0.0, cpu_seconds() - cpu - baseline) * 1000 / 10;
    }
    state.counters["ui_ms_per_tick"] = per_tick_ms;
    state.counters["target_ms"] = 1;
    host->destroy();
    // Longer than one tick of 250 ms, so each player's pending tick comes up after its frame is
    // gone and before the benchmark returns.
    tk::pump(300);
}
BENCHMARK(BM_TwentyIdlePlayersPerTick)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FirstPlayOfAFiveMinuteMp3(benchmark::State& state) {
    testing_support::ScopedEnv env;
    // Set before any backend is created. The scoped object ties the setting to this benchmark, so
    // it does not carry over to others.
    env.set("PAVO_AUDIO_OUTPUT", "null");
    const fs::path mp3 = media_dir().path() / "five.mp3";
    // 300 seconds at 128 kbit/s make a file of about 4.8 MB, encoded once and then reused.
    if (!fs::exists(mp3)) sh("ffmpeg -nostdin -y -f lavfi -i sine=duration=300 -b:a 128k '" + mp3.string() + "'");
    // Declared outside the loop because the controllers are given it and must not outlive it.
    mc::AudioPlaybackCoordinator coordinator;
    for (auto _ : state) {
        // Every iteration builds a new controller, so play() is a first play each time. Building
        // and closing it happen with the clock stopped, which leaves play() alone in the result.
        state.PauseTiming();
        auto controller =
            std::make_shared<mc::AudioPlayerController>(mp3.string(), 0, mc::default_backend_factory()(), coordinator);
        state.ResumeTiming();
        controller->play();
        state.PauseTiming();
        controller->close();
        state.ResumeTiming();
    }
    state.counters["target_ms"] = 100;
}
BENCHMARK(BM_FirstPlayOfAFiveMinuteMp3)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A file server in another process, so this process holds only what the download keeps.
struct PythonFileServer {
    testing_support::TempDir dir;
    pid_t pid = -1;
    int port = 0;
    explicit PythonFileServer(std::int64_t bytes) {
        {
            // The inner block closes the file, and so flushes it, before the server starts. Whole
            // blocks of 1 MiB are written, so the size must be a multiple of that for the later
            // comparison to hold; 200 MiB is exactly 200 blocks.
            std::ofstream file(dir / "big.mp3", std::ios::binary);
            const std::string block(1 << 20, '\0');
            for (std::int64_t written = 0; written < bytes; written += static_cast<std::int64_t>(block.size()))
                file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        port = pavo_base::free_loopback_port();
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const std::string p = std::to_string(port), d = dir.path().string();
            ::execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
                     d.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Asks for the file's headers until the server answers, since it needs a moment before it
        // listens. It gives up after 300 tries with pauses of 20 ms, about 6 s plus the time curl
        // takes.
        for (int i = 0; i < 300 && !sh("curl -sfI http://127.0.0.1:" + std::to_string(port) + "/big.mp3"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~PythonFileServer() {
        if (pid > 0) {
            ::killpg(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

void BM_Download200MiB(benchmark::State& state) {
    const std::int64_t size = 200LL * 1024 * 1024;
    PythonFileServer server(size);
    testing_support::TempDir out;
    double growth_kib = 0;
    for (auto _ : state) {
        // Brings the recorded peak down to the present size, so the growth belongs to this
        // download and not to the galleries or pictures handled earlier.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = kib_from_status("VmRSS:");
        std::int64_t bytes = 0;
        try {
            bytes = std::get<2>(pavo_runtime::media::music_fun::fun_music_download_audio(
                "http://127.0.0.1:" + std::to_string(server.port) + "/big.mp3", out / "big.mp3", 60.0));
        } catch (const std::exception& e) {
            return state.SkipWithError(e.what());
        }
        growth_kib = std::max(growth_kib, static_cast<double>(kib_from_status("VmHWM:") - before));
        // The count the download reports must equal the 209,715,200 bytes served, otherwise the
        // speed and memory figures would describe a partial transfer.
        if (bytes != size) return state.SkipWithError(("short download: " + std::to_string(bytes)).c_str());
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["rss_growth_MiB"] = growth_kib / 1024.0;
    state.counters["target_MiB"] = 4;
}
BENCHMARK(BM_Download200MiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
