// Targets: set_messages of 1,000 messages < 40 ms; an upsert of a running
// 20 KB message < 1 ms (so 100 a second leave no backlog), of a running
// answer of 64 MiB (one past the page's window) < 50 ms; media server
// >= 1 GB/s over loopback and its first range byte < 2 ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "pavo_ui/web_view/bridge.h"
#include "pavo_ui/web_view/media_server.h"
#include "testing/temp_env.h"

namespace mc = pavo_ui::web_view;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

struct Page {
    std::size_t bytes = 0;
    std::string last; // the last message handed to the page
    mc::LocalMediaServer server;
    std::shared_ptr<mc::Bridge> bridge = std::make_shared<mc::Bridge>(
        mc::Bridge::Host{.deliver =
                             [this](const std::string& t) {
                                 bytes += t.size();
                                 last = t;
                                 return true;
                             },
                         .to_ui = [](std::function<void()>) { return true; },
                         .on_ui_thread = [] { return true; },
                         .after_idle = [](std::function<void()>) {}},
        server, [](pavo_state::MessageRef m) {
            List rows;
            for (const pavo_state::ActivityRowRef row : m.rows(&pavo_state::Message::codex_events))
                rows.push_back(Value(row.tree()));
            return rows;
        });
    Page() { bridge->on_page_message(R"({"kind":"ready"})"); }
    // The page's word that it drew the last running update: the next one goes at once.
    void applied() {
        const std::size_t at = last.rfind("\"ack\":");
        if (at == std::string::npos) return;
        bridge->on_page_message(R"({"kind":"applied","ack":)" + std::to_string(std::stoll(last.substr(at + 6))) + "}");
    }
};

Dict message(int i, std::size_t size) {
    std::string text;
    while (text.size() < size) text += "第 " + std::to_string(i) + " 段 **Markdown** `code` 文本 text. ";
    return Dict{{"message_id", "m" + std::to_string(i)},
                {"role", i % 2 ? "assistant" : "user"},
                {"content", text},
                {"ts", 1700000000.0 + i},
                {"token_usage", Dict{{"total_tokens", 1234}}}};
}

void BM_ResetOf1000Messages(benchmark::State& state) {
    Page page;
    List messages;
    for (int i = 0; i < 1000; ++i) messages.push_back(message(i, 600));
    const pavo_state::ConversationRef session(Dict{{"id", "session"}, {"messages", messages}});
    for (auto _ : state) page.bridge->set_messages(session, true);
    state.counters["target_ms"] = 40;
    state.counters["bytes"] = static_cast<double>(page.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ResetOf1000Messages)->Unit(benchmark::kMillisecond);

void BM_UpsertOfRunning20KBMessage(benchmark::State& state) {
    Page page;
    Dict m = message(1, 20 * 1024);
    m.set("_running", true);
    List events;
    for (int i = 0; i < 40; ++i)
        events.push_back(Dict{{"type", "commandExecution"}, {"text", "ls -la"}, {"status", "completed"}});
    m.set("codex_events", events);
    for (auto _ : state) {
        page.bridge->upsert_message(pavo_state::MessageRef(m));
        page.applied();
    }
    state.counters["target_us"] = 1000;
}
BENCHMARK(BM_UpsertOfRunning20KBMessage)->Unit(benchmark::kMicrosecond);

// A running answer grown to 64 MiB gets another delta: what the window's
// thread spends on the update before the page gets its window of the text.
void BM_UpsertOfRunning64MiBAnswer(benchmark::State& state) {
    Page page;
    Dict m = message(1, 64u << 20);
    m.set("_running", true);
    pavo_state::MessageRef answer(m);
    std::string content = answer.text(&pavo_state::Message::content);
    for (auto _ : state) {
        state.PauseTiming();
        content += "又一段 delta text.\n";
        answer.set(&pavo_state::Message::content, content);
        state.ResumeTiming();
        page.bridge->upsert_message(answer);
        page.applied();
    }
    state.counters["page_bytes"] = static_cast<double>(page.last.size());
    state.counters["target_ms"] = 50;
}
BENCHMARK(BM_UpsertOfRunning64MiBAnswer)->Unit(benchmark::kMillisecond)->Iterations(20);

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

// Reads the whole answer; the number of bytes read.
std::size_t fetch(int port, const std::string& target, const std::string& range, bool first_byte_only = false) {
    int fd = connect_to(port);
    std::string req = "GET " + target + " HTTP/1.1\r\n" + (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    static thread_local std::string buf(1 << 20, '\0');
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
        total += static_cast<std::size_t>(n);
        if (first_byte_only) break;
    }
    ::close(fd);
    return total;
}

struct MediaFixture {
    testing_support::TempDir dir;
    mc::LocalMediaServer server;
    std::string target;
    MediaFixture() {
        std::string mb(1 << 20, 'v');
        std::ofstream out(dir.path() / "big.mp4", std::ios::binary);
        for (int i = 0; i < 256; ++i) out << mb;
        out.close();
        std::string url = server.register_file(dir.path() / "big.mp4");
        target = url.substr(url.find('/', 7));
    }
};

void BM_MediaServerThroughput(benchmark::State& state) {
    MediaFixture f;
    std::size_t bytes = 0;
    for (auto _ : state) bytes += fetch(f.server.port(), f.target, "");
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["target_GBps"] = 1;
}
BENCHMARK(BM_MediaServerThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MediaServerFirstRangeByte(benchmark::State& state) {
    MediaFixture f;
    for (auto _ : state) benchmark::DoNotOptimize(fetch(f.server.port(), f.target, "bytes=1000000-", true));
    state.counters["target_ms"] = 2;
}
BENCHMARK(BM_MediaServerFirstRangeByte)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
