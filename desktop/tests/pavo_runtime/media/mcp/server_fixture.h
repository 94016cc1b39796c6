// A real media MCP server (the built pavo started with the task name) on a
// fresh home, with its context file and task store in a temporary folder and
// the scripted loopback gateway as the user's media gateway.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/paths.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/peer_model_streams.h"

namespace mcp_fixture {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

inline std::string pavo() {
    return (fs::path(PAVO_BIN_DIR) / "pavo").string();
}

// The model's call of a tool that Codex lists under the media server's namespace.
inline Dict media_tool_call(const std::string& tool, const Dict& args, int n) {
    Dict item = peer_model::function_call(tool, args, std::to_string(n));
    item.set("namespace", "mcp__pavo_media");
    return item;
}

struct Media {
    testing_support::TempHome home;
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    testing_support::HttpServer gateway;
    Media() {
        env.set("PAVO_MEDIA_MCP_ROOT", (dir / "root").string());
        env.set("PAVO_MEDIA_CONTEXT_FILE", (dir / "turn.json").string());
        env.set("PAVO_MEDIA_TASK_DB", (dir / "tasks.sqlite3").string());
        env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", gateway.url("/v1"));
        env.set("PAVO_MEDIA_KEY_OVERRIDE", "media-key-123");
    }
    // The turn's context file as the window writes it, for `session`, at
    // `file` (empty: the one this process's environment names).
    // `state` is the window's state handle: what the preparation stores there is seen through it.
    // Returned as the file's object.
    Dict prepare(const std::string& turn, const Value& session = Dict(),
                 const pavo_state::StateRef& state = pavo_state::StateRef::make(),
                 const std::filesystem::path& file = {}) {
        return pavo_runtime::core::to_dict(pavo_runtime::media::mcp::prepare_media_turn_context(
            file.empty() ? pavo_runtime::media::mcp::context_file() : file, state,
            pavo_state::ConversationRef::of(session),
            {.prompt = "画一只猫", .turn_id = turn, .conversation_id = "conv-1"}));
    }
};

// One server process; requests go in as lines, replies come back parsed.
class Server {
public:
    Server() : child_(options()) {}
    ~Server() {
        child_.close_stdin();
        if (!child_.wait(std::chrono::seconds(30))) child_.kill_and_wait();
    }
    testing_support::ChildProcess& child() { return child_; }
    void send_line(const std::string& line) { child_.write_stdin(line + "\n"); }
    // The next line written by the server, parsed; nothing after `limit`.
    std::optional<Dict> next(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::string out = child_.stdout_text();
            const auto nl = out.find('\n', consumed_);
            if (nl != std::string::npos) {
                const std::string line = out.substr(consumed_, nl - consumed_);
                consumed_ = nl + 1;
                last_line_ = line;
                return pavo_base::parse_json(line).value().as_dict();
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Sends a request and returns its reply, collecting notifications on the way.
    Dict call(const std::string& method, const Dict& params, std::vector<Dict>* notes = nullptr) {
        send_line(pavo_base::to_json(Dict{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}}));
        for (;;) {
            auto m = next();
            if (!m) return Dict();
            if (m->contains("id")) return *m;
            if (notes) notes->push_back(*m);
        }
    }
    Dict tool(const std::string& name, const Dict& args, std::vector<Dict>* notes = nullptr) {
        Dict params{{"name", name}, {"arguments", args}};
        if (notes) params.set("_meta", Dict{{"progressToken", 0}});
        return call("tools/call", params, notes).get("result").as_dict();
    }
    const std::string& last_line() const { return last_line_; }

private:
    static testing_support::ChildOptions options() {
        testing_support::ChildOptions o;
        o.argv = {pavo(), "pavo_media_mcp_server.py"};
        return o;
    }
    testing_support::ChildProcess child_;
    std::size_t consumed_ = 0;
    std::int64_t id_ = 0;
    std::string last_line_;
};

inline Dict structured(const Dict& result) {
    return result.get("structuredContent").as_dict();
}

} // namespace mcp_fixture
