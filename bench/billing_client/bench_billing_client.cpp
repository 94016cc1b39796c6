// load_auth with a remembered login (runs on the UI thread and before every
// request) and the cost request_json adds over a bare loopback exchange.
#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "billing_client/transport.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Records each iteration's time and reports the 50th and 99th percentiles.
class Percentiles {
public:
    // Kept as fractional microseconds, so 1500 ns is stored as 1.5 and short calls are not rounded
    // to whole units.
    void add(clock_type::duration d) { samples_.push_back(std::chrono::duration<double, std::micro>(d).count()); }
    void report(benchmark::State& state) {
        // With no samples, size() - 1 below would wrap round and at() would read past the end, so
        // no counters are set.
        if (samples_.empty()) return;
        std::sort(samples_.begin(), samples_.end());
        auto at = [&](double q) {
            // Takes a recorded sample by rank, without interpolating: with 10 samples, 0.50 gives
            // index 5 (the sixth smallest) and 0.99 gives index 9 (the largest). The ranks hold
            // only because the samples were sorted first.
            return samples_[std::min(samples_.size() - 1, static_cast<std::size_t>(q * samples_.size()))];
        };
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
    }

private:
    std::vector<double> samples_;
};

// Members are built in order before the constructor body, so the temporary home is there when the
// data paths are reloaded, and the server has its address when the settings are saved.
struct Environment {
    testing_support::TempHome home;
    testing_support::HttpServer server;
    Environment() {
        billing_client::reload_data_paths();
        billing_client::save_billing_settings({.billing_api_url = server.base_url(),
                                               .payment_api_url = "https://pay.example.com/api/v1",
                                               .model_api_url = "https://gateway.example.com/v1"});
        server.enqueue(testing_support::ScriptedResponse::json(200, R"({"ok": true, "balance": 1.5})"));
    }
};

void BM_LoadAuthRememberedAfterRestart(benchmark::State& state) {
    Environment env;
    billing_client::save_auth(
        pavo_base::Dict{{"access_token", "tok-remembered"}, {"user", pavo_base::Dict{{"id", 1}}}});
    // This has to follow save_auth: the session record is emptied last, which leaves the saved
    // login as the one to load.
    billing_client::detail::set_session_auth(pavo_base::Dict()); // as after a restart
    Percentiles p;
    for (auto _ : state) {
        auto start = clock_type::now();
        auto record = billing_client::load_auth();
        // The clock is read before add() runs, so storing the sample is outside the percentiles,
        // though it counts in the framework's own mean.
        p.add(clock_type::now() - start);
        benchmark::DoNotOptimize(record);
    }
    p.report(state);
}
BENCHMARK(BM_LoadAuthRememberedAfterRestart)->Unit(benchmark::kMicrosecond);

void BM_LoadAuthSession(benchmark::State& state) {
    Environment env;
    billing_client::detail::set_session_auth(pavo_base::Dict{{"access_token", "tok"}, {"user", pavo_base::Dict()}});
    for (auto _ : state) benchmark::DoNotOptimize(billing_client::load_auth());
    // The session record outlives env, so it is emptied here or later benchmarks in this process
    // would start with this token.
    billing_client::detail::set_session_auth(pavo_base::Dict());
}
BENCHMARK(BM_LoadAuthSession)->Unit(benchmark::kMicrosecond);

// Baseline: the same exchange on a bare socket (fresh connection, no settings read).
void BM_BareLoopbackExchange(benchmark::State& state) {
    Environment env;
    // "Connection: close" asks the server to hang up after its reply, which is what ends the recv
    // loop below.
    const std::string request = "GET /me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    Percentiles p;
    for (auto _ : state) {
        auto start = clock_type::now();
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(env.server.port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        // Reads and discards until recv returns 0 (the peer closed) or -1 (an error).
        while (::recv(fd, buf, sizeof buf, 0) > 0) {}
        ::close(fd);
        p.add(clock_type::now() - start);
    }
    p.report(state);
}
BENCHMARK(BM_BareLoopbackExchange)->Unit(benchmark::kMicrosecond);

// Its percentiles are meant to be read against BM_BareLoopbackExchange: both time a GET of /me
// from an identical Environment, so the difference is what request_json adds.
void BM_RequestJsonLoopback(benchmark::State& state) {
    Environment env;
    Percentiles p;
    for (auto _ : state) {
        auto start = clock_type::now();
        auto reply = billing_client::request_json("GET", "/me", std::nullopt, "tok");
        p.add(clock_type::now() - start);
        benchmark::DoNotOptimize(reply);
    }
    p.report(state);
}
BENCHMARK(BM_RequestJsonLoopback)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
