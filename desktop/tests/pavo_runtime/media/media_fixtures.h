// Tiny media files made with the real tools (ffmpeg, sox, espeak-ng) for the
// media tests, and a runner that records what it starts.
#pragma once

#include <cstdlib>
#include <exception>
#include <functional>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_runtime/media/media_runner.h"
#include "testing/http_server.h"
#include "tests/support/runtime_failure.h"

namespace media_fixtures {

// The events a music provider sends: each name with its payload as JSON text.
struct MusicEvents {
    std::vector<std::pair<std::string, std::string>> events;
    std::mutex events_lock;

    template <class Provider>
    void record_events_of(Provider& provider) {
        provider.subscribe_events([this](const std::string& name, const pavo_base::Dict& payload) {
            std::lock_guard lock(events_lock);
            events.emplace_back(name, pavo_base::to_json(payload));
        });
    }
    std::vector<std::string> names() {
        std::lock_guard lock(events_lock);
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.first);
        return out;
    }
};

// Runs a shell command line of the test itself (fixture making); true on success.
inline bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

using test_support::failure_text;

// The gateway lists `ids` as its models (GET /v1/models).
inline void publish_models(testing_support::HttpServer& gateway, const std::vector<std::string>& ids) {
    pavo_base::List data;
    for (const std::string& id : ids) data.push_back(pavo_base::Dict{{"id", id}});
    gateway.on("GET", "/v1/models",
               testing_support::ScriptedResponse::json(
                   200, pavo_base::to_json(pavo_base::Value(pavo_base::Dict{{"object", "list"}, {"data", data}}))));
}

inline std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A clip of `seconds` with a test picture and, unless `silent`, a tone.
inline bool make_clip(const std::filesystem::path& path, double seconds = 1, bool silent = false,
                      const std::string& size = "160x120") {
    std::string cmd =
        "ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds);
    if (!silent) cmd += " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds);
    cmd += " -c:v libx264 -preset ultrafast -pix_fmt yuv420p";
    if (!silent) cmd += " -c:a aac -shortest";
    return sh(cmd + " " + quoted(path));
}

// Records every command line and passes it to the real runner.
struct RecordingRunner {
    std::vector<std::vector<std::string>> commands;
    std::mutex mutex;
    pavo_runtime::media::local::Runner runner() {
        return [this](const std::vector<std::string>& command, const pavo_runtime::media::local::RunOptions& options) {
            {
                std::lock_guard lock(mutex);
                commands.push_back(command);
            }
            return pavo_runtime::media::local::run_program(command, options);
        };
    }
};

} // namespace media_fixtures

namespace pavo_runtime::media::generation {}
namespace pavo_runtime::media::preferences {}

// The names this suite's tests are written with.
namespace fs = std::filesystem;
namespace mg = pavo_runtime::media::generation;
namespace mp = pavo_runtime::media::preferences;
using media_fixtures::failure_text;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;
