// Whole-process figures of the proxy under hostile load, each against a fresh
// `brindle proxy serve` in a temporary BRINDLE_CONFIG_DIR/HOME with an open-file
// limit of 1,024 (so its connection cap is 480):
//   - five clients each sending a 199 MiB body at once to a passed-through provider
//     (an upstream of our own that reads every body away and answers 200): the
//     proxy's peak resident memory (VmHWM) and what each client was answered;
//   - 480 connections sending their request head a byte a second: the latency of a
//     normal request on a new connection during the flood, and how many got 503.
//
// Usage: run_proxy_limits_bench <path to brindle>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/dao/providers.h"
#include "database/database.h"
#include "device_settings/settings.h"
#include "json/reader.h"
#include "process.h"
#include <spdlog/spdlog.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using proxybench::connect_to;
using proxybench::free_port;
using proxybench::load_average;
using proxybench::spawn;
using proxybench::stop_child;

constexpr std::size_t kBigBody = 199u * 1024 * 1024;
constexpr int kBigClients = 5;
constexpr int kFlood = 480;

// An upstream that reads each request whole (Content-Length) and answers a small
// Anthropic message; one thread per connection.
class DrainingUpstream {
public:
    DrainingUpstream() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 64);
        acceptor_ = std::thread([this] {
            for (;;) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::thread([c] { serve(c); }).detach();
            }
        });
    }
    ~DrainingUpstream() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
    }
    int port() const { return port_; }

private:
    static void serve(int c) {
        std::string head;
        std::vector<char> buf(1 << 16);
        for (;;) {
            std::size_t end;
            while ((end = head.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
                if (n <= 0) return (void)::close(c);
                head.append(buf.data(), static_cast<std::size_t>(n));
            }
            std::size_t length = 0;
            for (std::size_t at = 0; at < end;) {
                std::size_t eol = head.find("\r\n", at);
                std::string field = head.substr(at, eol - at);
                for (auto& ch : field) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (field.starts_with("content-length:")) length = std::strtoull(field.c_str() + 15, nullptr, 10);
                at = eol + 2;
            }
            std::size_t have = head.size() - end - 4;
            while (have < length) {
                ssize_t n = ::recv(c, buf.data(), std::min(buf.size(), length - have), 0);
                if (n <= 0) return (void)::close(c);
                have += static_cast<std::size_t>(n);
            }
            static const std::string body = R"({"id":"m","type":"message","role":"assistant","content":[]})";
            std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
            if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return (void)::close(c);
            head.clear();
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
};

// Status of the answer to `request` on a new connection (0 when none came).
int status_of(int port, const std::string& request, int timeout_s = 120) {
    int fd = connect_to(port);
    if (fd < 0) return 0;
    timeval tv{timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string got;
    char buf[4096];
    while (got.find("\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (got.size() < 12 || !got.starts_with("HTTP/1.1 ")) return 0;
    return std::atoi(got.c_str() + 9);
}

long peak_resident_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

bool wait_health(int port) {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        if (status_of(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 2) == 200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <brindle>\n", argv[0]);
        return 2;
    }
    proxybench::stop_children_on_signals();
    spdlog::set_level(spdlog::level::err);
    std::string brindle = fs::absolute(argv[1]).string();
    char tmpl[] = "/tmp/proxy-limits-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    proxybench::remove_on_signals(dir);
    fs::create_directories(dir / "home");
    ::setenv("BRINDLE_CONFIG_DIR", (dir / "home").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("NO_PROXY", "*", 1);
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");

    DrainingUpstream upstream;
    {
        brindle::device_settings::reset_for_tests();
        auto db = brindle::database::Database::init_at(dir / "home" / "brindle.db");
        if (!db) {
            std::fprintf(stderr, "run_proxy_limits_bench: cannot create the database\n");
            return 1;
        }
        brindle::core::Provider p;
        p.id = p.name = "bench";
        p.settings_config =
            *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:)" +
                                  std::to_string(upstream.port()) + R"(","ANTHROPIC_AUTH_TOKEN":"k"}})");
        (void)brindle::database::dao::providers::save_provider(**db, "claude", p);
        (void)brindle::database::dao::providers::set_current_provider(**db, "claude", "bench");
        (void)brindle::device_settings::set_current_provider(brindle::core::AppType::Claude, std::string("bench"));
    }
    int port = free_port();
    // The open-file limit of a usual desktop session: soft and hard 1,024.
    pid_t proxy = spawn(
        {"/bin/sh", "-c", "ulimit -n 1024 && exec \"$0\" proxy serve --listen-port " + std::to_string(port), brindle},
        dir / "proxy.out");
    if (!wait_health(port)) {
        std::fprintf(stderr, "run_proxy_limits_bench: brindle proxy serve did not answer (see %s)\n",
                     (dir / "proxy.out").c_str());
        stop_child(proxy);
        return 1;
    }
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::printf("proxy under hostile load (fresh proxy serve, open-file limit 1024); load average %s\n",
                load_average().c_str());

    // Five 199 MiB bodies at once: one JSON object with one long text.
    std::string big = R"({"model":"claude-sonnet-4-5","max_tokens":1,"messages":[{"role":"user","content":")";
    big.append(kBigBody - big.size() - 4, 'x');
    big += "\"}]}";
    const std::string big_request = "POST /v1/messages HTTP/1.1\r\n" + host +
                                    "Content-Type: application/json\r\nContent-Length: " + std::to_string(big.size()) +
                                    "\r\nConnection: close\r\n\r\n" + big;
    long before_kb = peak_resident_kb(proxy);
    std::vector<int> statuses(kBigClients);
    auto t0 = Clock::now();
    {
        std::vector<std::thread> clients;
        for (int i = 0; i < kBigClients; ++i)
            clients.emplace_back([&, i] { statuses[i] = status_of(port, big_request); });
        for (auto& t : clients) t.join();
    }
    double big_s = std::chrono::duration<double>(Clock::now() - t0).count();
    long peak_kb = peak_resident_kb(proxy);
    int ok = 0, refused = 0;
    for (int s : statuses) {
        ok += s == 200;
        refused += s == 503;
    }
    std::printf("  five concurrent 199 MiB bodies: peak resident %.0f MB (before %.0f MB), %d answered 200, %d "
                "refused 503, %d other, %.1f s   (target < 512 MB) %s\n",
                peak_kb / 1024.0, before_kb / 1024.0, ok, refused, kBigClients - ok - refused, big_s,
                peak_kb >= 0 && peak_kb < 512 * 1024 ? "met" : "MISSED");
    big.clear();
    big.shrink_to_fit();
    if (::kill(proxy, 0) != 0 || ::waitpid(proxy, nullptr, WNOHANG) == proxy) {
        std::ifstream log(dir / "proxy.out");
        std::fprintf(stderr, "run_proxy_limits_bench: the proxy ended during the large bodies:\n%s\n",
                     std::string(std::istreambuf_iterator<char>(log), {}).c_str());
        std::error_code ec;
        fs::remove_all(dir, ec);
        return 1;
    }

    // The slow-header flood: every slot of the cap taken by a head sent a byte a second.
    std::vector<int> flood;
    for (int i = 0; i < kFlood; ++i) {
        int fd = connect_to(port);
        if (fd < 0) break;
        ::send(fd, "P", 1, MSG_NOSIGNAL);
        flood.push_back(fd);
    }
    std::atomic<bool> flooding{true};
    std::thread trickle([&] {
        const std::string head = "OST /v1/messages HTTP/1.1\r\n" + host + "X-Slow: ";
        std::size_t at = 0;
        while (flooding) {
            char byte = at < head.size() ? head[at] : 'a';
            ++at;
            for (int fd : flood) ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && flooding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the flood's heads are older than any real client's
    const std::string normal = "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    std::vector<double> latencies;
    int answered = 0, busy = 0;
    for (int i = 0; i < 40; ++i) {
        auto s = Clock::now();
        int st = status_of(port, normal, 30);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        answered += st == 200;
        busy += st == 503;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flooding = false;
    trickle.join();
    for (int fd : flood) ::close(fd);
    std::sort(latencies.begin(), latencies.end());
    double p50 = latencies[latencies.size() / 2], worst = latencies.back();
    std::printf("  normal request during a %zu-connection slow-header flood: p50 %.1f ms, max %.1f ms, %d of %zu "
                "answered 200, %d got 503   (target < 1000 ms, all answered) %s\n",
                flood.size(), p50, worst, answered, latencies.size(), busy,
                worst < 1000 && answered == static_cast<int>(latencies.size()) ? "met" : "MISSED");

    stop_child(proxy);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
