// The session-log usage import as a user runs it (default settings, a real
// process start each time):
//   first import: 100,000 assistant messages in 400 Claude transcripts (~200 MB)
//   unchanged pass: `sessions sync-usage` over 2,000 session files already imported
//   start-up: `provider list` with 1,000,000 request-log rows and nothing to
//             import or back-fill, beside the same command on an empty log
//   WebDAV: upload of a snapshot with a ~50 MB database and ~30 MB of skills to
//           a loopback Apache with mod_dav, and its download, verification and
//           apply; the process's peak resident memory beside each

#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <fstream>
#include <random>

#include "console/tests/cli/apache_dav.h"
#include "database/dao/catalog.h"
#include "database/database.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace {

namespace fs = std::filesystem;

struct Home {
    testing_support::TempDir dir;
    fs::path home() const { return dir.path(); }
    fs::path config(const std::string& name = ".brindle") const { return dir.path() / name; }
    // Starts the program as a separate process with the temporary home as HOME. config_name picks
    // the configuration directory, so several independent databases can be filled from the same
    // transcripts. The nullopt entries keep the caller's own Claude, Codex and XDG locations from
    // steering the child.
    testing_support::ProcessResult run(std::vector<std::string> args,
                                       const std::string& config_name = ".brindle") const {
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"HOME", home().string()},
                 {"BRINDLE_CONFIG_DIR", config(config_name).string()},
                 {"NO_COLOR", "1"},
                 {"CLAUDE_CONFIG_DIR", std::nullopt},
                 {"CODEX_HOME", std::nullopt},
                 {"XDG_DATA_HOME", std::nullopt}};
        return testing_support::run_process(std::move(o), {}, std::chrono::minutes(10));
    }
};

// Each message is a user line and an assistant line, both carrying the padding: 400 files of 250
// messages with 1,000 bytes give 400 * 250 * 2 * 1,000 = 200 MB.
void write_transcripts(const Home& h, int files, int messages_per_file, std::size_t padding) {
    const std::string pad(padding, 'x');
    // Current time in UTC, taken once, so all messages of one call share a timestamp.
    const std::string stamp = [] {
        char buf[32];
        std::time_t t = std::time(nullptr);
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
        return std::string(buf);
    }();
    for (int f = 0; f < files; ++f) {
        // Spreads the files over 20 project directories; t0, t20 and t40 land in the same one.
        fs::path dir = h.home() / ".claude" / "projects" / ("-w-p" + std::to_string(f % 20));
        fs::create_directories(dir);
        std::ofstream out(dir / ("t" + std::to_string(f) + ".jsonl"));
        for (int m = 0; m < messages_per_file; ++m) {
            out << R"({"type":"user","sessionId":"s)" << f << R"(","message":{"role":"user","content":")" << pad
                << "\"}}\n";
            // The file and message numbers together make every message id unique, so none can be
            // taken for a repeat of another. The import count checked below depends on that.
            out << R"({"type":"assistant","sessionId":"s)" << f << R"(","timestamp":")" << stamp
                << R"(","message":{"id":"msg_)" << f << '_' << m
                << R"(","model":"claude-sonnet-4-5-20250929","stop_reason":"end_turn","content":[{"type":"text","text":")"
                << pad << R"("}],"usage":{"input_tokens":)" << 100 + m
                << R"(,"output_tokens":50,"cache_read_input_tokens":10,"cache_creation_input_tokens":5}}})"
                << "\n";
        }
    }
}

void BM_FirstImport100kMessages(benchmark::State& state) {
    Home h;
    write_transcripts(h, 400, 250, 1000);
    int round = 0;
    for (auto _ : state) {
        // A new configuration directory per round, cfg0 and then cfg1, means that each import
        // starts with nothing recorded while reading the same transcripts.
        auto r = h.run({"sessions", "sync-usage", "--provider", "claude"}, "cfg" + std::to_string(round++));
        if (r.out.find("imported 100000") == std::string::npos) state.SkipWithError(("unexpected: " + r.out).c_str());
    }
}
// Real time is used because the work happens in a child process, whose CPU time is not counted in
// this one's.
BENCHMARK(BM_FirstImport100kMessages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_UnchangedPass2000Files(benchmark::State& state) {
    // Kept for the whole run and removed at exit.
    static const std::unique_ptr<Home> h = [] {
        auto home = std::make_unique<Home>();
        write_transcripts(*home, 2000, 1, 10);
        // The untimed first import; without it the first timed pass would do the importing.
        home->run({"sessions", "sync-usage", "--provider", "claude"});
        return home;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(h->run({"sessions", "sync-usage", "--provider", "claude"}).out);
}
BENCHMARK(BM_UnchangedPass2000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of starting the process and printing a version, to be set against the other command
// timings.
void BM_VersionLaunchBaseline(benchmark::State& state) {
    Home h;
    for (auto _ : state) benchmark::DoNotOptimize(h.run({"--version"}).out);
}
BENCHMARK(BM_VersionLaunchBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps one prepared home per row count, so the library's repeated calls while it settles on an
// iteration count do not insert the rows again.
const Home& log_of(std::int64_t rows) {
    static std::map<std::int64_t, std::unique_ptr<Home>> homes;
    auto& slot = homes[rows];
    if (slot) return *slot;
    slot = std::make_unique<Home>();
    // Lets the program set up its own configuration directory before the rows go in, so that
    // first-run work stays out of the timings.
    slot->run({"provider", "list"});
    auto db = brindle::database::Database::init_at(slot->config() / "brindle.db");
    // The lock and then the database are released on return, before the caller starts a child on
    // the same file.
    auto g = (*db)->lock();
    // Base of the created_at values, which step back by i % 86400 seconds. A million rows thus
    // fall within the last day, 11 or 12 to each second.
    const std::int64_t now = std::time(nullptr);
    (void)g->conn().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
        ") INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
        "total_cost_usd, latency_ms, status_code, created_at) SELECT 'r' || i, 'p', 'claude', 'claude-sonnet-4-5', "
        "100, 50, '0.001', 10, 200, " +
        std::to_string(now) + " - (i % 86400) FROM n");
    return *slot;
}

void BM_ProviderListRequestLogRows(benchmark::State& state) {
    const Home& h = log_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(h.run({"provider", "list"}).out);
}
BENCHMARK(BM_ProviderListRequestLogRows)->Arg(0)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory (MB) of one brindle run, measured by /usr/bin/time.
double run_with_peak(const Home& h, std::vector<std::string> args, const std::string& config_name, std::string& out) {
    testing_support::ChildOptions o;
    o.argv = {"/usr/bin/time", "-f", "peak-kb=%M", BRINDLE_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"HOME", h.home().string()}, {"BRINDLE_CONFIG_DIR", h.config(config_name).string()}, {"NO_COLOR", "1"}};
    // GNU time writes its line to standard error once the command has ended, so it follows
    // whatever the program printed there.
    auto r = testing_support::run_process(std::move(o), {}, std::chrono::minutes(10));
    // Both streams are joined so that the caller can look for the success message and, failing
    // that, show the error text.
    out = r.out + r.err;
    // The last match is taken because the program's own error output comes first. The 8 skipped
    // below is the length of the marker: "peak-kb=51200" gives 50 MB. Without a marker the result
    // is 0, which leaves a running maximum unchanged.
    auto at = r.err.rfind("peak-kb=");
    return at == std::string::npos ? 0 : std::stod(r.err.substr(at + 8)) / 1024.0;
}

struct DavSetup {
    std::unique_ptr<cli_test::ApacheDav> server;
    Home home;
};

// The server is stopped and its folders removed at exit.
DavSetup* dav_setup() {
    // Runs once and keeps its answer, including the null pointer that stands for a machine without
    // a usable Apache; callers must test for it.
    static const std::unique_ptr<DavSetup> setup = [] {
        if (!cli_test::ApacheDav::available()) return std::unique_ptr<DavSetup>();
        auto s = std::make_unique<DavSetup>();
        s->server = std::make_unique<cli_test::ApacheDav>("bench", "bench-pw");
        fs::create_directories(s->server->root() / "dav");
        // Under root the folder just created belongs to root, while Apache's workers run as
        // www-data and could not write to it.
        if (::geteuid() == 0)
            if (passwd* pw = ::getpwnam("www-data"))
                (void)::chown((s->server->root() / "dav").c_str(), pw->pw_uid, pw->pw_gid);
        // Two configurations on one server: "up" is filled below and uploaded, "down" receives the
        // download. The password goes in through standard input, which the lone dash asks for.
        for (const char* cfg : {"up", "down"}) {
            testing_support::ChildOptions o;
            o.argv = {BRINDLE_BIN,           "config",     "webdav", "set",        "--enable", "--base-url",
                      s->server->base_url(), "--username", "bench",  "--password", "-"};
            o.env = {{"HOME", s->home.home().string()}, {"BRINDLE_CONFIG_DIR", s->home.config(cfg).string()}};
            testing_support::run_process(std::move(o), "bench-pw\n");
        }
        // ~50 MB of prompts in the database, ~30 MB of incompressible skill files.
        auto db = brindle::database::Database::init_at(s->home.config("up") / "brindle.db");
        // A fixed seed gives the same data on every run, so snapshots stay comparable.
        std::mt19937 rng(7);
        auto noise = [&](std::size_t n) {
            std::string out(n, ' ');
            for (auto& c : out) c = static_cast<char>('a' + rng() % 26);
            return out;
        };
        // 500 prompts of 100,000 letters make 50 MB. With 26 possible letters a character holds
        // about 4.7 bits, so this part can still be compressed to roughly 60%.
        for (int i = 0; i < 500; ++i) {
            brindle::core::Prompt p;
            p.id = "p" + std::to_string(i);
            p.name = p.id;
            p.content = noise(100'000);
            (void)brindle::database::dao::prompts::save_prompt(**db, "claude", p);
        }
        for (int i = 0; i < 30; ++i) {
            std::string bytes(1'000'000, '\0');
            // Takes the low 8 bits of each draw, so all byte values occur and compression gains
            // nothing.
            for (auto& c : bytes) c = static_cast<char>(rng());
            testing_support::write_file(s->home.config("up") / "skills" / ("skill-" + std::to_string(i)) / "data.bin",
                                        bytes);
        }
        return s;
    }();
    return setup.get();
}

void BM_WebDavUpload(benchmark::State& state) {
    DavSetup* s = dav_setup();
    if (!s) return state.SkipWithError("apache2 with mod_dav is not installed");
    double peak = 0;
    for (auto _ : state) {
        std::string out;
        // Keeps the highest peak of all rounds, not that of the last.
        peak = std::max(peak, run_with_peak(s->home, {"config", "webdav", "upload"}, "up", out));
        if (out.find("WebDAV upload completed") == std::string::npos) state.SkipWithError(out.c_str());
    }
    state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_WebDavUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Needs BM_WebDavUpload to have run earlier in the same process, since nothing here puts a
// snapshot on the server. Registration order takes care of that; a filter that picks this
// benchmark alone leaves the server empty. Later rounds apply the snapshot over what the first one
// left in "down".
void BM_WebDavDownloadVerifyApply(benchmark::State& state) {
    DavSetup* s = dav_setup();
    if (!s) return state.SkipWithError("apache2 with mod_dav is not installed");
    double peak = 0;
    for (auto _ : state) {
        std::string out;
        peak = std::max(peak, run_with_peak(s->home, {"config", "webdav", "download"}, "down", out));
        if (out.find("WebDAV download completed") == std::string::npos) state.SkipWithError(out.c_str());
    }
    state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_WebDavDownloadVerifyApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
