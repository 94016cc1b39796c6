// The OpenCode adapter's share of a turn:
//  * BM_SseDeltaToEmit: 2,000 answer deltas written by a loopback event server
//    standing in for OpenCode, each carrying its send time; reports the median
//    and 99th percentile from the write to the adapter's "agent.message.delta".
//  * BM_OfficeDetection: the Office task decision for one prompt (a mix of
//    Office requests and ordinary ones, about 120 characters each).
//  * BM_Reconcile500: a 500-message session snapshot (JSON text, two tool parts
//    per message) read, replayed for tool calls and searched for the answer.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_runtime/core/office_task_router.h"
#include "pavo_runtime/opencode/opencode_adapter.h"
#include "tests/support/quiet_conversation_app.h"

namespace {

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using namespace pavo_runtime::opencode;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

// The turn's request with its copy of the state, taken on the state's thread.
TurnRequest with_context(ConversationApp& app, const std::string& conversation_id, TurnRequest request) {
    request.context = turn_context_of(app, conversation_id);
    return request;
}

// Steady clock time in nanoseconds. Sender and receiver run in the same process, so their readings
// can be subtracted directly.
long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// send may take only part of the data, so the loop goes on from the offset reached. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would end the benchmark; on an error
// the rest is dropped.
void write_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

// Just enough of OpenCode's HTTP interface for one turn of session "s1".
class EventServer {
public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one, which getsockname
    // then reads back. The socket is listening before the constructor returns, so a client may
    // connect at once, even before the accept thread runs.
    explicit EventServer(int deltas) : deltas_(deltas) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        accept_ = std::thread([this] { accept_loop(); });
    }
    // The flag is set first so that running loops stop, then the shutdown wakes the blocked
    // accept. The accept thread is joined before connections_ is walked, because it is the one
    // that appends to it.
    ~EventServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accept_.join();
        for (auto& t : connections_) t.join();
    }
    int port() const { return port_; }

private:
    void accept_loop() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // One thread per connection: the event stream stays open while the prompt arrives on
            // another connection, so serving them in turn would block.
            connections_.emplace_back([this, c] { serve(c); });
        }
    }
    // Answers one request and closes the connection. The request's header may come in several
    // pieces, so it is collected up to the blank line; a body is not waited for.
    void serve(int c) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(c);
                return;
            }
            head.append(buf, static_cast<std::size_t>(n));
        }
        // Cuts out the text between the first two spaces. For "GET /event HTTP/1.1" the spaces are
        // at 3 and 10, so six characters from index 4 give "/event".
        const std::string target =
            head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
        // A prefix test, so a query string after the path still matches.
        if (target.starts_with("/event")) {
            write_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
            while (!prompted_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // As with a real model, the first piece comes a moment after the prompt was accepted.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The pause of 200 microseconds after each delta spaces them out; 2,000 of them take
            // at least 0.4 seconds.
            for (int i = 0; i < deltas_ && !stop_; ++i) {
                // The delta's text is the send time itself, so the receiver needs no table to
                // match deltas with their times.
                write_all(c, R"(data: {"type":"message.part.delta","properties":{"sessionID":"s1","delta":")" +
                                 std::to_string(now_ns()) + "\"}}\n\n");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            write_all(c, "data: {\"type\":\"session.idle\",\"properties\":{\"sessionID\":\"s1\"}}\n\n");
            // Discards input until the client closes or the socket fails, so the stream is not
            // ended from this side. The destructor's join waits for this too.
            while (::recv(c, buf, sizeof buf, 0) > 0) {}
        } else if (target.starts_with("/session/s1/prompt_async")) {
            write_all(c, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            // Set after the reply is written, so the event thread cannot start its deltas before
            // the prompt has been answered.
            prompted_ = true;
        } else {
            // All other requests get an empty JSON list, whose two characters match the
            // Content-Length.
            write_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
                         "close\r\n\r\n[]");
        }
        ::close(c);
    }
    int deltas_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while the accept and connection threads read it.
    std::atomic<bool> stop_{false};
    // Set by the prompt's connection thread and polled by the event stream's thread.
    std::atomic<bool> prompted_{false};
    std::thread accept_;
    std::vector<std::thread> connections_;
};

void BM_SseDeltaToEmit(benchmark::State& st) {
    ::setenv("LOCALAPPDATA", "/tmp/pavo-bench-opencode", 1);
    for (auto _ : st) {
        st.PauseTiming();
        test_support::QuietConversationApp app;
        app.state = Dict{{"active_model", "glm-5.3"}};
        OpenCodeAgentAdapter adapter(app);
        EventServer server(2000);
        // A harmless long-running process to hand to the adapter as the one it owns; the HTTP side
        // is answered by EventServer in this process.
        auto sleeper = OwnedProcess::spawn({.argv = {"sleep", "600"}});
        adapter.adopt_server_for_tests(sleeper, server.port(), "pw");
        std::vector<double> costs;
        // Reserved up front so that growing the vector does not add to the measured delays.
        costs.reserve(2000);
        st.ResumeTiming();
        const AgentResult result = adapter.send_message(
            "c", "hi",
            with_context(
                app, "c",
                turn_request_of_message(
                    "c", "", pavo_state::MessageRef(Dict{{"native_session_id", "s1"}, {"response_language", "en"}}))),
            [&](AgentEvent event) {
                if (event.kind != AgentEventKind::message_delta) return;
                // The text is read back as one number, so each delta must arrive whole and
                // unmerged. A delta sent at 5,000,000 ns and seen at 5,120,000 ns costs 120
                // microseconds.
                const long long sent = std::atoll(event.delta.c_str());
                costs.push_back(static_cast<double>(now_ns() - sent) / 1000.0);
            });
        st.PauseTiming();
        // Ended before the result is checked, so the early return below leaves no process behind.
        terminate_owned_process(sleeper);
        // An empty list must not reach the percentile lines, which index into it.
        if (!result.ok || costs.empty()) {
            st.SkipWithError(result.content.c_str());
            return;
        }
        std::sort(costs.begin(), costs.end());
        // With 2,000 samples the three indexes are 1000, 1800 and 1980. Each iteration overwrites
        // the counters, so the last one is reported.
        st.counters["median_us"] = costs[costs.size() / 2];
        st.counters["p90_us"] = costs[costs.size() * 90 / 100];
        st.counters["p99_us"] = costs[costs.size() * 99 / 100];
        st.counters["deltas"] = static_cast<double>(costs.size());
        st.ResumeTiming();
    }
}
BENCHMARK(BM_SseDeltaToEmit)->Unit(benchmark::kMillisecond)->Iterations(3);

// Builds the session as JSON text, so that the benchmark also pays for parsing it.
std::string snapshot_text() {
    List messages;
    for (int i = 0; i < 500; ++i) {
        const std::string id = "msg-" + std::to_string(i);
        // Odd indexes are assistant messages: 250 of the 500, each with two completed tool parts
        // beside its text, which makes 500 tool parts.
        const bool assistant = i % 2 == 1;
        List parts;
        parts.push_back(
            Dict{{"id", id + "-t"}, {"type", "text"}, {"text", "answer text of message " + std::to_string(i)}});
        if (assistant) {
            for (int k = 0; k < 2; ++k)
                parts.push_back(Dict{{"id", id + "-tool" + std::to_string(k)},
                                     {"type", "tool"},
                                     {"callID", id + "-call" + std::to_string(k)},
                                     {"tool", "bash"},
                                     {"state", Dict{{"status", "completed"},
                                                    {"input", Dict{{"command", "ls -la"}}},
                                                    {"output", std::string(400, 'o')}}}});
        }
        // Input tokens grow with the index, from 1000 to 1499, so the count found shows which
        // message it was taken from.
        messages.push_back(Dict{{"info", Dict{{"id", id},
                                              {"role", assistant ? "assistant" : "user"},
                                              {"tokens", Dict{{"input", 1000 + i}, {"output", 50}}}}},
                                {"parts", parts}});
    }
    return pavo_base::to_json(Value(messages));
}

void BM_Reconcile500(benchmark::State& st) {
    ::setenv("LOCALAPPDATA", "/tmp/pavo-bench-opencode", 1);
    const std::string text = snapshot_text();
    test_support::QuietConversationApp app;
    app.state = Dict{{"active_model", "glm-5.3"}};
    std::size_t events = 0;
    for (auto _ : st) {
        st.PauseTiming();
        // A new adapter per iteration, made off the clock, so nothing remembered from an earlier
        // replay can shorten this one.
        auto adapter = std::make_unique<OpenCodeAgentAdapter>(app);
        // Reset each time, so tool_events is the count of one replay and not a sum.
        events = 0;
        st.ResumeTiming();
        const List snapshot = pavo_base::parse_json(text)->as_list();
        adapter->reconcile_snapshot_tools(
            "s1", [&](AgentEvent) { ++events; }, {}, snapshot);
        const auto latest = adapter->latest_assistant_snapshot("s1", snapshot);
        // Keeps the compiler from dropping a lookup whose result is not used otherwise.
        benchmark::DoNotOptimize(latest);
        benchmark::DoNotOptimize(OpenCodeAgentAdapter::latest_input_token_count(Value(snapshot)));
        st.PauseTiming();
        // Destroyed while timing is paused, so its cleanup is not counted.
        adapter.reset();
        st.ResumeTiming();
    }
    st.counters["tool_events"] = static_cast<double>(events);
    st.counters["snapshot_kb"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_Reconcile500)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OfficeDetection(benchmark::State& st) {
    const std::vector<std::string> prompts = {
        "请帮我生成一个 Word 文档，标题是季度报告，正文分三节，并调整字体和行距，最后返回文件给我下载。",
        "Please export the quarterly numbers as an Excel workbook with one sheet per region and totals.",
        "帮我制作答辩PPT，十页左右，包含研究背景、方法、结果和结论，每页都要有配图说明。",
        "Explain the difference between a process and a thread in plain words, with one short example each.",
        "把下面这段话翻译成英文：今天天气很好，我们去公园散步，然后在湖边吃了午饭。",
    };
    // One attachment carries a file type, the other only a name. The list is built once, so the
    // loop times the decision alone.
    const List attached{Dict{{"file_type", "docx"}, {"file_name", "template.docx"}}, Dict{{"file_name", "data.csv"}}};
    const pavo_state::RefList<pavo_state::Attachment> attachments(attached);
    std::size_t i = 0;
    for (auto _ : st) {
        // Cycles through the five prompts, so the reported time is an average over the mix and not
        // the cost of one prompt.
        benchmark::DoNotOptimize(detect_office_task(prompts[i++ % prompts.size()], attachments));
    }
}
BENCHMARK(BM_OfficeDetection)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
