// The streams and bodies the converters produce are accepted by the official
// SDKs of the clients that read them: @anthropic-ai/sdk for Anthropic Messages
// (Claude Code's format) and openai for Responses (Codex's format). Streams that
// report an upstream failure must surface as an error in the SDK, not as a
// normal answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "testing/ci_skip.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/streaming.h"
#include "proxy_transform/streaming_codex_chat.h"
#include "proxy_transform/streaming_gemini.h"
#include "proxy_transform/streaming_responses.h"
#include "proxy_transform/transform_codex_chat.h"
#include "testing/temp_env.h"

namespace {

namespace fs = std::filesystem;
using brindle::json::Value;
using namespace brindle::proxy_transform;

// Binary mode keeps the line endings of the recordings byte for byte. A path that cannot be opened
// gives an empty string rather than an error, so optional files are tested with fs::exists first.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The environment variable wins whenever it is set, even to an empty value; /root stands in only
// when HOME is unset.
fs::path npm_dir() {
    if (const char* d = std::getenv("BRINDLE_PEER_NPM_DIR")) return d;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/root") / ".cache/pavo-brindle/npm";
}

// Returns what the command printed. The pclose deleter drops the exit status, so nullopt means
// only that the pipe could not be opened, and a script that fails has to be recognised by its
// output.
std::optional<std::string> run_capture(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

// Quotes one argument for a POSIX shell. Nothing can be escaped inside single quotes, so a quote
// in the text closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// A kind that matches none of the three names gets the Chat to Responses converter. Its tool name
// table comes from the request recorded beside the stream and stays empty when the case has none.
std::unique_ptr<streaming::SseStreamConverter> make(const std::string& kind, const fs::path& dir,
                                                    const std::string& name) {
    if (kind == "stream_chat_to_anthropic") return std::make_unique<streaming::ChatToAnthropicStream>();
    if (kind == "stream_responses_to_anthropic")
        return std::make_unique<streaming_responses::ResponsesToAnthropicStream>();
    if (kind == "stream_gemini_to_anthropic") return std::make_unique<streaming_gemini::GeminiToAnthropicStream>();
    transform_codex_chat::ToolNameTable names;
    if (fs::exists(dir / (name + ".request.json")))
        names =
            transform_codex_chat::build_tool_context(*brindle::json::parse(read(dir / (name + ".request.json")))).names;
    return std::make_unique<streaming_codex_chat::ChatToResponsesStream>(names);
}

// One file for the script to parse. Either is for streams that hold neither a failure event nor a
// terminal one: the SDK's verdict on them is not checked.
struct Entry {
    std::string file, format, kind;
    enum Expect { Accept, Reject, Either } expect;
};

TEST(SdkPeers, OfficialClientsParseEveryConvertedStreamAndBody) {
    if (std::system("node --version >/dev/null 2>&1") != 0) SKIP_UNLESS_CI() << "node is not installed";
    fs::path npm = npm_dir();
    if (!fs::exists(npm / "node_modules/openai/package.json") ||
        !fs::exists(npm / "node_modules/@anthropic-ai/sdk/package.json"))
        SKIP_UNLESS_CI() << "npm packages openai and @anthropic-ai/sdk not found in " << npm
                         << " (scripts/install-deps installs them)";

    testing_support::TempDir tmp;
    std::vector<Entry> entries;
    const fs::path golden = PROXY_TRANSFORM_GOLDEN_DIR;
    for (std::string kind : {"stream_chat_to_anthropic", "stream_responses_to_anthropic", "stream_gemini_to_anthropic",
                             "stream_chat_to_responses"}) {
        for (const auto& e : fs::directory_iterator(golden / kind)) {
            std::string fname = e.path().filename().string();
            if (!fname.ends_with(".in.sse")) continue;
            // Drops the 7 characters of ".in.sse", so a.in.sse is case a, which may have
            // a.request.json and a.error.txt beside it.
            std::string name = fname.substr(0, fname.size() - 7);
            auto conv = make(kind, golden / kind, name);
            std::string out;
            auto append = [&](const streaming::Frames& frames) {
                for (const auto& f : frames) out += f;
            };
            // The whole recording goes in as one chunk, then the stream is closed once: by error()
            // if the case has a recorded message, else by end().
            append(conv->feed(read(e.path())));
            if (fs::exists(golden / kind / (name + ".error.txt")))
                append(conv->error(read(golden / kind / (name + ".error.txt"))));
            else append(conv->end());
            // The kind in the file name keeps cases of the same name but different kinds from
            // overwriting each other.
            fs::path file = tmp / (kind + "__" + name + ".sse");
            testing_support::write_file(file, out);
            bool responses = kind == "stream_chat_to_responses";
            // The newline makes the event name match to its end. Failure is weighed before the
            // terminal event below, so a stream holding both must be rejected.
            bool failed = out.find(responses ? "event: response.failed\n" : "event: error\n") != std::string::npos;
            bool terminal =
                out.find(responses ? "event: response.completed\n" : "event: message_stop\n") != std::string::npos;
            entries.push_back({file.string(), responses ? "responses" : "anthropic", "stream",
                               failed     ? Entry::Reject
                               : terminal ? Entry::Accept
                                          : Entry::Either});
        }
    }
    // Bodies are taken from the golden outputs as they stand, without a new conversion. Goldens
    // that hold an error instead of an answer are left out, since every body entry is expected to
    // parse.
    for (const auto& [kind, format] :
         std::vector<std::pair<std::string, std::string>>{{"openai_to_anthropic", "anthropic"},
                                                          {"upstream_to_anthropic", "anthropic"},
                                                          {"gemini_to_anthropic", "anthropic"},
                                                          {"chat_to_responses", "responses"}}) {
        for (const auto& e : fs::directory_iterator(golden / kind)) {
            if (!e.path().string().ends_with(".out.json")) continue;
            auto body = brindle::json::parse(read(e.path()));
            ASSERT_TRUE(body);
            if (body->find("transform_error")) continue;
            if (const Value* t = body->find("type"); t && t->is_string() && t->as_string() == "error") continue;
            entries.push_back({e.path().string(), format, "body", Entry::Accept});
        }
    }

    brindle::json::Array manifest;
    // The expected verdict is not passed on. The results are matched to the entries by position,
    // so the manifest has to keep their order.
    for (const auto& e : entries)
        manifest.push_back(Value::object({{"file", e.file}, {"format", e.format}, {"kind", e.kind}}));
    fs::path manifest_path = tmp / "manifest.json";
    testing_support::write_file(manifest_path, brindle::json::to_string(Value(std::move(manifest))));

    // Standard error is merged into the captured text, so that when the script breaks, the array
    // assertion below prints its message.
    auto output = run_capture("node " + quote(PROXY_TRANSFORM_PEER_SCRIPT) + " " + quote(npm.string()) + " " +
                              quote(manifest_path.string()) + " 2>&1");
    ASSERT_TRUE(output);
    auto results = brindle::json::parse(*output);
    ASSERT_TRUE(results && results->is_array()) << *output;
    ASSERT_EQ(results->as_array().size(), entries.size());
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Value& r = results->as_array()[i];
        bool ok = r.find("ok")->as_bool();
        std::string detail = brindle::json::to_string(r);
        if (entries[i].expect == Entry::Accept) {
            EXPECT_TRUE(ok) << detail;
        }
        if (entries[i].expect == Entry::Reject) {
            EXPECT_FALSE(ok) << "an upstream failure parsed as an answer: " << detail;
        }
        accepted += ok;
    }
    // Without a floor the test would also pass with golden directories that hold next to nothing,
    // as the loop would have little to check.
    EXPECT_GT(accepted, 20u);
}

} // namespace
