// Hostile inputs from outside services, each one whole run (iterations = 1):
// the work's peak resident memory over its idle figure (target: at most
// 256 MB) and its wall time (target: at most 5 s), with the outcome the user
// gets. In-process rows reset the peak (/proc/self/clear_refs) and read
// VmHWM; program rows start the real program and read its maximum resident
// set from wait4, over the same program's run on a harmless input.
//
// Default settings throughout. The account reply at 1 byte/s ends at its
// deadline, two step time-outs (30 s for the default 15 s): that row misses
// the 5 s target by design, and a row with a 1 s step stands beside it, named.
// The skill repository rows add git_peak_MB: the largest sum of the peak
// resident sets of the download's git processes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "billing_client/client.h"
#include "billing_client/errors.h"
#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "billing_client/transport.h"
#include "pavo_app/account/qr.h"
#include "pavo_download/extract.h"
#include "pavo_runtime/installs/agents/mirror_http.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/tls_front.h"
#include "desktop/tests/pavo_runtime/skills/git_fixture.h"
#include "pavo_base/atomic_file.h"
#include "pavo_runtime/skills/store_download.h"
#include "pavo_runtime/skills/store_install.h"
#include "updater/safe_extract.h"

// POSIX leaves this declaration to the program, as no standard header promises it. run_program
// copies from it to build the child's environment.
extern char** environ;

namespace fs = std::filesystem;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Takes the first line that starts with `field`, which must include the colon. std::stol skips the
// blanks after it and stops at the unit, so "VmRSS:    2048 kB" gives 2048. The result is -1 if no
// such line is found.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Runs `work` once; records peak MB over the resident set before, seconds and
// whether the targets hold.
void measure(benchmark::State& state, const std::function<std::string()>& work) {
    for (auto _ : state) {
        // Taken after the caller has built its input, so memory already resident then, such as the
        // 10 MiB code of BM_PaymentCode10MiB, counts as idle and not as the work's growth.
        const long before = status_kib("VmRSS:");
        // Resets VmHWM to the present resident size; without it an earlier row's higher peak would
        // be charged to this one. The stream is a temporary, so the write is flushed and closed
        // before the clock starts.
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto start = Clock::now();
        const std::string outcome = work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The difference is in KiB, divided down to MB: a peak of 307,200 KiB over 51,200 KiB idle
        // gives 250, which is inside the target.
        const double peak_mb = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
        state.counters["peak_MB_over_idle"] = peak_mb;
        state.counters["seconds"] = seconds;
        // Both bounds are inclusive. A missed target only shows as 0 in the results; it does not
        // fail the run.
        state.counters["within_targets"] = peak_mb <= 256 && seconds <= 5 ? 1 : 0;
        state.SetLabel(outcome);
    }
}

// The defaults are what run_program returns when the program cannot be started, so an exit code of
// -1 stands for a failed start as well as for an end by signal.
struct ProgramRun {
    long max_rss_kib = -1;
    double seconds = 0;
    int exit_code = -1;
};

// The real program `argv` to its end.
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // These arrays only borrow the strings' characters, so `argv` and `all` must outlive the
    // spawn. posix_spawn wants non-const pointers, hence the cast.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> all = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // The name keeps its "=", so a given "HOME=/x" replaces the inherited HOME but leaves a
        // variable such as HOMEDRIVE alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& given : env) replaced = replaced || given.starts_with(name);
        if (!replaced) all.push_back(entry);
    }
    // Pointers are taken only once `all` is complete: while it grows it may move its strings, and
    // a short string keeps its characters inside the object that moves.
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output is dropped, so it neither mixes with the benchmark's report nor slows the
    // child down on a terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    // No PATH search is made here, so args[0] has to be the path of the program, and `argv` must
    // not be empty.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) return {};
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child. getrusage for all children would keep the largest
    // figure so far, and the idle run and the measured run could not be told apart. On Linux
    // ru_maxrss is in KiB.
    wait4(pid, &status, 0, &usage);
    return {usage.ru_maxrss, std::chrono::duration<double>(Clock::now() - start).count(),
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Gives program rows the same counters as measure gives in-process rows. `idle_kib` has to come
// from a run of the same program, since the whole resident set of the child is compared and not
// its growth.
void record_program(benchmark::State& state, long idle_kib, long kib, double seconds, const std::string& outcome) {
    const double peak_mb = static_cast<double>(kib - idle_kib) / 1024.0;
    state.counters["peak_MB_over_idle"] = peak_mb;
    state.counters["seconds"] = seconds;
    state.counters["within_targets"] = peak_mb <= 256 && seconds <= 5 ? 1 : 0;
    state.SetLabel(outcome);
}

// ---- the account service --------------------------------------------------------

struct AccountService {
    // Declared before the server and so set up first and removed last; the constructor body below
    // then writes its settings with the temporary home in place.
    testing_support::TempHome home;
    HttpServer server;
    AccountService() {
        billing_client::reload_data_paths();
        // The server's address is known only once it is running, so the settings are written here,
        // after both members are built. Only the billing and payment addresses lead to it.
        billing_client::save_billing_settings({.billing_api_url = server.base_url(),
                                               .payment_api_url = server.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
    }
};

ScriptedResponse endless(ScriptedResponse::Framing framing) {
    ScriptedResponse r;
    r.headers = {{"Content-Type", "application/json"}};
    r.framing = framing;
    // Neither chunk closes the object, so no complete JSON value arrives and the client has to
    // stop by a bound of its own. The zero delays send the data as fast as it is taken.
    r.chunks = {{"{\"data\": \"", 0ms}, {std::string(64 * 1024, ' '), 0ms}};
    r.ending = ScriptedResponse::Ending::repeat;
    return r;
}

// Turns each way the request can end into the row's label. The narrower handler stands first, so a
// ClientAPIError shows its code and not its message text.
std::string account_outcome(const billing_client::Client& billing) {
    try {
        billing.request_json("GET", "/me", std::nullopt, "tok");
        return "read";
    } catch (const billing_client::ClientAPIError& e) {
        return e.code();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Kinds 0 and 1 test the bound on size, with and without a length told beforehand; kinds 2 and 3
// send the same slow reply and differ only in the client's step time-out.
void BM_AccountReply(benchmark::State& state, int kind) {
    AccountService service;
    ScriptedResponse reply;
    if (kind == 0) {
        reply = endless(ScriptedResponse::Framing::content_length);
        // 1 GiB is announced in the headers, so a client can refuse before reading the body. The
        // chunked kind gives no such hint, and there only the bytes received can be counted.
        reply.declared_length = std::size_t{1} << 30;
    } else if (kind == 1) {
        reply = endless(ScriptedResponse::Framing::chunked);
    } else {
        reply.framing = ScriptedResponse::Framing::chunked;
        // One blank a second keeps the connection alive, so a time-out that starts afresh with
        // each read need not fire; it takes a deadline on the whole reply to end this.
        reply.chunks = {{"{", 0ms}, {" ", 1000ms}};
        reply.ending = ScriptedResponse::Ending::repeat;
    }
    service.server.on("GET", "/me", reply);
    billing_client::TransportOptions transport;
    // The step passed in is ignored and 1 s used instead. With a deadline of two steps the reply
    // ends after about 2 s, inside the 5 s target, against 30 s by default.
    if (kind == 3) transport.step_timeout = [](double) { return std::chrono::milliseconds(1000); };
    const billing_client::Client billing(transport);
    measure(state, [&] { return account_outcome(billing); });
    service.server.stop();
}
// Real time is asked for because waiting on a socket uses hardly any CPU time. One iteration is
// enough, and a second would overwrite the counters of the first.
BENCHMARK_CAPTURE(BM_AccountReply, me_1GiB, 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AccountReply, me_endless_chunked, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AccountReply, me_1_byte_per_s, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AccountReply, me_1_byte_per_s_step_1s_non_default, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PaymentCode10MiB(benchmark::State& state) {
    const std::string code(10 << 20, 'x');
    // A matrix of zero modules is how qr_matrix reports a code it does not draw.
    measure(state, [&] { return pavo_app::account::qr_matrix(code).modules == 0 ? "refused" : "drawn"; });
}
BENCHMARK(BM_PaymentCode10MiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the update package -----------------------------------------------------------

// A ZIP whose one member inflates to `bytes` of zeros (about 2 MB for 2 GiB).
void write_zero_zip(const fs::path& path, std::uint64_t bytes) {
    // `done` is the read position; the bytes themselves are never stored, so building the package
    // needs no memory in proportion to its size.
    struct Zeros {
        std::uint64_t size, done = 0;
    };
    // On the heap because libzip keeps the pointer until it has finished with the source, and then
    // asks for its release through ZIP_SOURCE_FREE.
    auto* zeros = new Zeros{bytes};
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_source_t* src = zip_source_function(
        z,
        +[](void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
            auto* zs = static_cast<Zeros*>(user);
            switch (cmd) {
                // Opening rewinds, so a source opened again delivers its full length from the
                // start.
                case ZIP_SOURCE_OPEN: zs->done = 0; return 0;
                case ZIP_SOURCE_READ: {
                    // Caps the last read at what is left. Once `done` reaches `size` this is 0,
                    // which libzip takes as the end of the data.
                    const zip_uint64_t n = std::min<zip_uint64_t>(len, zs->size - zs->done);
                    std::memset(data, 0, n);
                    zs->done += n;
                    return static_cast<zip_int64_t>(n);
                }
                case ZIP_SOURCE_CLOSE: return 0;
                case ZIP_SOURCE_STAT: {
                    auto* st = static_cast<zip_stat_t*>(data);
                    zip_stat_init(st);
                    st->size = zs->size;
                    // libzip looks only at fields whose bit is set in `valid`; without this the
                    // size would count as unknown.
                    st->valid |= ZIP_STAT_SIZE;
                    return sizeof(zip_stat_t);
                }
                case ZIP_SOURCE_FREE: delete zs; return 0;
                // The list must end with -1. Seeking is not in it, so libzip treats the source as
                // one to be read straight through.
                case ZIP_SOURCE_SUPPORTS:
                    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                          ZIP_SOURCE_STAT, ZIP_SOURCE_FREE, -1);
                default: return -1;
            }
        },
        zeros);
    zip_file_add(z, "pavo/bomb.bin", src, ZIP_FL_ENC_UTF_8);
    // The callback's data is read, compressed and written here; zip_file_add only registers the
    // source.
    zip_close(z);
}

void BM_UpdatePackageInflatingTo2GiB(benchmark::State& state) {
    testing_support::TempDir dir;
    const fs::path package = dir / "pavo-9.9.9.zip";
    write_zero_zip(package, std::uint64_t{2} << 30);
    measure(state, [&] {
        try {
            updater::safe_extract(package, dir / "stage");
            return std::string("extracted");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
}
BENCHMARK(BM_UpdatePackageInflatingTo2GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- install archives -----------------------------------------------------------------

void BM_InstallArchive(benchmark::State& state, int kind) {
    testing_support::TempDir dir;
    const fs::path tar = dir / "mirror.tar";
    archive* a = archive_write_new();
    // The classic tar size field holds 11 octal digits, at most 8 GiB less one byte. The GNU
    // format can write larger numbers, which the 10 GiB member needs.
    archive_write_set_format_gnutar(a);
    archive_write_open_filename(a, tar.c_str());
    auto member = [&](const char* name, mode_t type, la_int64_t size, const char* link) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        archive_entry_set_filetype(e, type);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, size);
        // The file type decides what `link` means: for a symbolic link it is the target, for a
        // regular file the name of the member it is a hard link to.
        if (link && type == AE_IFLNK) archive_entry_set_symlink(e, link);
        if (link && type == AE_IFREG) archive_entry_set_hardlink(e, link);
        archive_write_header(a, e);
        archive_entry_free(e);
    };
    // An ordinary member comes first in each archive, so the extractor has already begun its work
    // when it meets the hostile one.
    member("node/README", AE_IFREG, 0, nullptr);
    if (kind == 0) member("node/huge.bin", AE_IFREG, la_int64_t{10} << 30, nullptr); // sparse: header only
    if (kind == 1) member("../../etc/evil", AE_IFREG, 0, nullptr);
    if (kind == 2) member("node/etc", AE_IFLNK, 0, "/etc");
    if (kind == 3) member("node/passwd", AE_IFREG, 0, "/etc/passwd");
    if (kind == 4) member("node/null", AE_IFCHR, 0, nullptr);
    // Writes the end of the archive and closes the file; it has to be complete before extraction
    // is measured.
    archive_write_close(a);
    archive_write_free(a);
    measure(state, [&] {
        try {
            pavo_download::extract_tar(tar, dir / "out");
            return std::string("extracted");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
}
BENCHMARK_CAPTURE(BM_InstallArchive, sparse_10GiB_member, 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstallArchive, dot_dot, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstallArchive, link_to_etc, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstallArchive, hard_link, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstallArchive, device, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- registry metadata of a hostile mirror ------------------------------------------------

void BM_RegistryMetadata100MB(benchmark::State& state) {
    // By default a write to a closed connection would end the whole benchmark process. The setting
    // is process-wide and stays for the rows that run later.
    std::signal(SIGPIPE, SIG_IGN); // the TLS front goes on writing after the client has given up
    HttpServer server;
    testing_support::TlsFront front(server.port());
    testing_support::ScopedEnv env;
    // Names the front's own certificate authority to the installer code, since a loopback
    // certificate is not signed by one the system knows. ScopedEnv limits the setting to this row.
    env.set("PAVO_INSTALLER_CA_FILE", front.ca_file().string());
    // The reply is sent in 1 MiB pieces with no end, so how much is read depends on the reader's
    // limit and not on the server.
    ScriptedResponse huge = ScriptedResponse::chunked(
        200, {{"{\"versions\": {\"", 0ms}, {std::string(1 << 20, 'v'), 0ms}}, "application/json");
    huge.ending = ScriptedResponse::Ending::repeat;
    server.on("GET", "/opencode-ai", huge);
    measure(state, [&] {
        try {
            pavo_runtime::installs::agents::request_json(front.base_url() + "/opencode-ai");
            return std::string("read");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
}
BENCHMARK(BM_RegistryMetadata100MB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- skill repositories through the real pavo-skill-index ------------------------------

void BM_SkillIndex(benchmark::State& state, int kind) {
    testing_support::TempDir dir;
    // Has to lie below the LOCALAPPDATA value handed to the program further down, or the indexer
    // would not find these files.
    const fs::path cache = dir / "local" / "Pavo" / "skill-repos" / "humanizer";
    fs::create_directories(cache);
    testing_support::write_file(cache / "SKILL.md", "---\nname: humanizer\n---\n");
    const std::vector<std::string> argv = {std::string(PAVO_BIN_DIR) + "/pavo-skill-index", "--output",
                                           (dir / "out").string()};
    const std::vector<std::string> env = {"LOCALAPPDATA=" + (dir / "local").string()};
    // Run while the cache holds just the one small skill. The big files are added afterwards, so
    // the difference between the two runs comes from them alone.
    const long idle = run_program(argv, env).max_rss_kib;
    if (kind == 0) {
        testing_support::write_file(cache / "big" / "SKILL.md", "x");
        // Growing the file leaves a hole: it reads as 2 GiB of zeros but takes almost no disk
        // space or time to make.
        fs::resize_file(cache / "big" / "SKILL.md", std::uintmax_t{2} << 30);
    } else {
        for (int i = 0; i < 100000; ++i) {
            std::ofstream(cache / fmt::format("f{}.txt", i)) << "text " << i << "\n";
        }
        testing_support::write_file(cache / "big" / "SKILL.md", "x");
        fs::resize_file(cache / "big" / "SKILL.md", std::uintmax_t{100} << 20);
    }
    for (auto _ : state) {
        const ProgramRun run = run_program(argv, env);
        // The label rests on the exit status alone; the index written to the output folder is not
        // looked at.
        std::string outcome = "indexed, the oversized document skipped";
        if (run.exit_code != 0) outcome = fmt::format("exit status {}", run.exit_code);
        record_program(state, idle, run.max_rss_kib, run.seconds, outcome);
    }
}
BENCHMARK_CAPTURE(BM_SkillIndex, skill_md_2GiB, 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkillIndex, files_100000_with_skill_md_100MiB, 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- skill repositories through the skill store's Git download -------------------------

// The largest sum of peak resident sets of the processes working under
// `root` (the download's git and its helpers), sampled every 20 ms.
class ProcessSampler {
public:
    explicit ProcessSampler(fs::path root) : root_(std::move(root)), thread_([this] { run(); }) {}
    // The flag ends the loop after its current scan and sleep, so this waits little more than 20
    // ms. The join is needed, as destroying a running thread would end the program.
    ~ProcessSampler() {
        done_ = true;
        thread_.join();
    }
    double peak_mb() const { return static_cast<double>(peak_kib_.load()) / 1024.0; }

private:
    void run() {
        const std::string prefix = root_.string();
        while (!done_) {
            long sum = 0;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator("/proc", ec)) {
                const std::string pid = entry.path().filename();
                // Only the folders of processes have names made of digits; the rest of /proc is
                // passed over.
                if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
                // A process may end while it is looked at.
                std::string cmdline = pavo_base::read_file_bytes(entry.path() / "cmdline").value_or("");
                std::error_code link_ec;
                const std::string cwd = fs::read_symlink(entry.path() / "cwd", link_ec).string();
                // Either sign is enough: a path below the root among the arguments, or a working
                // folder there, which also finds helpers started without a path.
                if (cmdline.find(prefix) == std::string::npos && !cwd.starts_with(prefix)) continue;
                const std::string status = pavo_base::read_file_bytes(entry.path() / "status").value_or("");
                if (const auto at = status.find("VmHWM:"); at != std::string::npos)
                    sum += std::strtol(status.c_str() + at + 6, nullptr, 10);
            }
            // Adds up the peaks of processes alive in the same scan and keeps the largest total.
            // This thread is the only writer, so a separate compare and store is enough; a process
            // that lives between two scans is not seen.
            if (sum > peak_kib_) peak_kib_ = sum;
            std::this_thread::sleep_for(20ms);
        }
    }
    fs::path root_;
    std::atomic<bool> done_{false};
    std::atomic<long> peak_kib_{0};
    // Must stay the last member: members are built in the order of declaration, and the thread
    // starts at once and uses the three above.
    std::thread thread_;
};

// A repository on a loopback git daemon standing in for GitHub, downloaded
// with the store's default settings (200 MB cap): a 2 GiB file (zeros) at
// the top, 100,000 small files, and a 2 GiB file in the sub-folder a tree
// link names (fetched by its sparse checkout).
void BM_SkillRepository(benchmark::State& state, int kind) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    fs::create_directories(dir / "tmp");
    // Set before the download, so that its temporary files land in the folder the sampler watches.
    env.set("TMPDIR", (dir / "tmp").string());
    env.set("LOCALAPPDATA", (dir / "local").string());
    env.set("PAVO_GIT_EXE", std::nullopt);
    skills_testing::GitServer server;
    const pavo_runtime::skills::StoreSettings store{
        {dir / "app", dir / "skills"}, {"github.test", server.base_url() + "/"}, ""};
    std::string url = "https://github.test/acme/hostile";
    if (kind == 1) {
        std::map<std::string, std::string> many{{"SKILL.md", "# Many\n"}};
        // Spreads the files over 100 folders of 1,000 each: file 12,345 becomes d45/f12345.txt.
        for (int i = 0; i < 100000; ++i) many[fmt::format("d{}/f{}.txt", i % 100, i)] = "x";
        server.commit("acme/hostile", many);
    } else {
        const std::string big = kind == 0 ? "weights.bin" : "skills/big/weights.bin";
        // The big file is first committed with one byte and then grown in the work tree, so that 2
        // GiB never has to pass through a string here. The second commit records the grown file.
        server.commit("acme/hostile", {{"README.md", "top"}, {"skills/big/SKILL.md", "# Big\n"}, {big, "w"}});
        fs::resize_file(server.work("acme/hostile") / big, std::uintmax_t{2} << 30);
        server.commit("acme/hostile", {{"README.md", "top 2"}});
        if (kind == 2) url += "/tree/main/skills/big";
    }
    const pavo_base::Dict skill{{"id", "hostile"}, {"repo_url", url}};
    (void)server.url("acme/hostile"); // the daemon up before the clock starts
    // Started after the repository is built, so the git processes of the commits above are not
    // counted.
    ProcessSampler git(dir / "tmp");
    measure(state, [&] {
        try {
            return pavo_runtime::skills::download_skill(store, skill).second;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    // Read while the sampler is still running, which the atomic allows. This figure stands apart:
    // within_targets covers only the benchmark's own process and the time.
    state.counters["git_peak_MB"] = git.peak_mb();
}
BENCHMARK_CAPTURE(BM_SkillRepository, file_2GiB, 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkillRepository, files_100000, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SkillRepository, sub_folder_file_2GiB, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
