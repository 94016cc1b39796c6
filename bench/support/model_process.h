// A loopback Chat Completions model in a process of its own, for the window
// benches that read the memory of the program's process tree: an answer of
// tens of megabytes held by the bench's own process (its text and the stream
// made of it) would be counted as the program's. The stream is written to a
// file first and the bench drops its copies; a small Python server answers
// every POST with that file's events, `delay_ms` apart.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pavo_base/json.h"
#include "testing/child_process.h"

namespace bench_model {

// The answer as a Chat Completions stream: one delta, or `deltas` of them
// (cut on a character's start), then the finish and "[DONE]".
inline std::string chat_completion_events(const std::string& text, bool streamed, std::size_t deltas) {
    using pavo_base::Dict;
    using pavo_base::Value;
    auto chunk = [](const std::string& delta, const std::string& finish) {
        return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"kimi-k3\","
               "\"choices\":[{\"index\":0,\"delta\":" +
               delta + ",\"finish_reason\":" + finish + "}]}\n\n";
    };
    const std::size_t pieces = streamed ? deltas : 1;
    const std::size_t piece = std::max<std::size_t>(1, text.size() / pieces);
    std::string out = chunk(pavo_base::to_json(Value(Dict{{"role", "assistant"}, {"content", ""}})), "null");
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.size(), at + piece);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        out += chunk(pavo_base::to_json(Value(Dict{{"content", text.substr(at, end - at)}})), "null");
        at = end;
    }
    out += chunk("{}", "\"stop\"");
    out += "data: [DONE]\n\n";
    return out;
}

// The server's program: the events of the file, each with its blank line,
// paced between the first and the finish.
inline constexpr const char* kServer = R"PY(
import http.server, sys, time
port_file, body_file, delay = sys.argv[1], sys.argv[2], float(sys.argv[3]) / 1000.0
with open(body_file, "rb") as f:
    events = [e for e in f.read().split(b"\n\n") if e]
class Model(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        for i, e in enumerate(events):
            self.wfile.write(e + b"\n\n")
            self.wfile.flush()
            if delay and 0 < i < len(events) - 3:
                time.sleep(delay)
        self.close_connection = True
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".part", port_file)
server.serve_forever()
)PY";

// The process's name in /proc (what the benches leave out of the program's tree).
inline constexpr const char* kProcessName = "python3";

class ModelProcess {
public:
    // `events` is written to `folder` and may be dropped by the caller at once.
    ModelProcess(const std::filesystem::path& folder, const std::string& events, int delay_ms)
        : body_(folder / "model-events.txt"), port_file_(folder / "model-port") {
        std::filesystem::create_directories(folder);
        std::ofstream(body_, std::ios::binary | std::ios::trunc) << events;
        child_ = std::make_unique<testing_support::ChildProcess>(testing_support::ChildOptions{
            .argv = {"python3", "-c", kServer, port_file_.string(), body_.string(), std::to_string(delay_ms)}});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(port_file_) && std::chrono::steady_clock::now() < until && child_->running())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream(port_file_) >> port_;
    }
    ~ModelProcess() {
        if (child_ && child_->running()) child_->kill_and_wait();
        std::error_code ec;
        std::filesystem::remove(body_, ec);
        std::filesystem::remove(port_file_, ec);
    }
    ModelProcess(const ModelProcess&) = delete;
    ModelProcess& operator=(const ModelProcess&) = delete;
    bool started() const { return port_ > 0; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

private:
    std::filesystem::path body_, port_file_;
    std::unique_ptr<testing_support::ChildProcess> child_;
    int port_ = 0;
};

} // namespace bench_model
