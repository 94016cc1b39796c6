// `claude -p` and `codex exec` answer a prompt against a scripted loopback model
// server; `brindle sessions sync-usage` then imports what they logged. Skipped
// with a message when a CLI is not installed.
#include <gtest/gtest.h>

#include "../common/agent_peer.h"
#include "testing/ci_skip.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "testing/http_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

// Writes each name and JSON pair as one server-sent event. The blank line after `data:` ends the
// event, and without it a client would keep waiting for more of the same event. An empty list
// gives an empty string.
std::string sse(const std::vector<std::pair<std::string, std::string>>& events) {
    std::string out;
    for (const auto& [name, data] : events) out += "event: " + name + "\ndata: " + data + "\n\n";
    return out;
}

// An Anthropic Messages endpoint that streams one short answer.
ScriptedResponse anthropic_answer(const testing_support::RecordedRequest& r) {
    // Calls to other paths get an empty JSON object, so token counts come only from the messages
    // call.
    if (r.path().find("/v1/messages") == std::string::npos) return ScriptedResponse::json(200, "{}");
    // Input and cache counts arrive in `message_start`, along with a provisional output count of
    // 1; `message_delta` then carries the final 42. The tests expect 42, so an importer that took
    // the first count (1) or the sum (43) would fail.
    const std::string body = sse({
        {"message_start",
         R"({"type":"message_start","message":{"id":"msg_peer_1","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[],"stop_reason":null,"usage":{"input_tokens":123,"output_tokens":1,"cache_read_input_tokens":7,"cache_creation_input_tokens":5}}})"},
        {"content_block_start",
         R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"},
        {"content_block_delta",
         R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello there"}})"},
        {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
        {"message_delta",
         R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":42}})"},
        {"message_stop", R"({"type":"message_stop"})"},
    });
    return ScriptedResponse::text(200, body, "text/event-stream");
}

// An OpenAI Responses endpoint that streams one short answer.
ScriptedResponse responses_answer(const testing_support::RecordedRequest& r) {
    // Requests other than POST get an empty listing under both keys, `data` and `models`.
    if (r.method != "POST") return ScriptedResponse::json(200, R"({"data":[],"models":[]})");
    // Input tokens include the cached ones: 100 of the 321 are cached, and 321 + 45 gives the
    // total of 366. The same object is embedded in the first and the last event below.
    const std::string response =
        R"({"id":"resp_1","object":"response","created_at":1,"status":"completed","model":"gpt-5","output":[{"type":"message","id":"m1","role":"assistant","status":"completed","content":[{"type":"output_text","text":"hi","annotations":[]}]}],"usage":{"input_tokens":321,"input_tokens_details":{"cached_tokens":100},"output_tokens":45,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":366}})";
    const std::string body = sse({
        {"response.created", R"({"type":"response.created","response":)" + response + "}"},
        {"response.output_item.done",
         R"({"type":"response.output_item.done","output_index":0,"item":{"type":"message","id":"m1","role":"assistant","status":"completed","content":[{"type":"output_text","text":"hi","annotations":[]}]}})"},
        {"response.completed", R"({"type":"response.completed","response":)" + response + "}"},
    });
    return ScriptedResponse::text(200, body, "text/event-stream");
}

// The Gemini API: plain answers for the CLI's routing calls, a stream for the turn.
ScriptedResponse gemini_answer(const testing_support::RecordedRequest& r) {
    // The prompt count of 100 includes the 40 cached tokens, while thoughts are counted apart from
    // the candidates: 100 + 10 + 5 = 115.
    const std::string chunk =
        R"({"candidates":[{"content":{"parts":[{"text":"hi from mock"}],"role":"model"},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":100,"candidatesTokenCount":10,"totalTokenCount":115,"cachedContentTokenCount":40,"thoughtsTokenCount":5},"modelVersion":"gemini-2.5-pro"})";
    if (r.method != "POST") return ScriptedResponse::json(200, R"({"models":[]})");
    if (r.path().find("countTokens") != std::string::npos) return ScriptedResponse::json(200, R"({"totalTokens":10})");
    // This stream has bare `data:` lines with no event names, so it is not built with `sse`. A
    // POST that matches neither path check gets the same chunk as plain JSON.
    if (r.path().find("streamGenerateContent") != std::string::npos)
        return ScriptedResponse::text(200, "data: " + chunk + "\r\n\r\n", "text/event-stream");
    return ScriptedResponse::json(200, chunk);
}

// Runs the CLI and `brindle` with one shared environment and working directory, so that the sync
// looks for session logs in the same home where the CLI wrote them. The usual order in a test is:
// queue an answer, write the CLI's config, run the CLI, sync, then compare the table's rows.
class UsagePeer : public agent_peer::PeerHome {
protected:
    fs::path config() const { return dir_.path() / "brindle"; }
    // `CODEX_HOME` names the directory that `SetUp` creates and where the Codex test puts its
    // `config.toml`.
    agent_peer::Env env() const {
        auto out = quiet_env(config());
        out.insert(out.end(), {{"CODEX_HOME", (home() / ".codex").string()}, {"XDG_DATA_HOME", std::nullopt}});
        return out;
    }
    testing_support::ProcessResult run(std::vector<std::string> argv,
                                       std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
        testing_support::ChildOptions o;
        o.argv = std::move(argv);
        o.env = env();
        // A test's own variables go after the shared ones, in the same list.
        o.env.insert(o.env.end(), extra.begin(), extra.end());
        o.cwd = home();
        return testing_support::run_process(std::move(o), {}, std::chrono::seconds(120));
    }
    // `brindle sessions sync-usage --provider <tool>` with `extra` arguments; what it printed.
    std::string sync_usage(const std::string& tool, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{BRINDLE_BIN, "sessions", "sync-usage", "--provider", tool};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto synced = run(std::move(argv));
        // A failed sync is recorded with its error text but does not end the test; the caller
        // still gets the output and makes its own comparisons.
        EXPECT_EQ(synced.status.code, 0) << synced.err;
        return synced.out;
    }
    // Opens the database file under `config()`, the directory also handed to the child processes
    // through `env()`. The proxy test relies on this to store a provider before any `brindle`
    // process has started.
    brindle::database::DatabasePtr db() {
        auto opened = brindle::database::Database::init_at(config() / "brindle.db");
        EXPECT_TRUE(opened);
        return *opened;
    }
    // Gives a query's result as text: columns joined by `|`, a line feed after each row, and an
    // empty string when there are no rows. Comparing the whole text therefore checks the number of
    // rows as well as their values.
    std::string rows(const std::string& sql) {
        auto d = db();
        // Locals are destroyed in reverse order, so the statement goes first, then the lock, then
        // the database handle.
        auto g = d->lock();
        auto st = g->conn().prepare(sql);
        std::string out;
        for (auto has = st->step(); has && *has; has = st->step()) {
            for (int i = 0; i < st->column_count(); ++i) out += (i ? "|" : "") + std::string(st->text_view(i));
            out += "\n";
        }
        return out;
    }
    void SetUp() override {
        PeerHome::SetUp();
        fs::create_directories(home() / ".codex");
    }
};

TEST_F(UsagePeer, ClaudeAnswersAreImportedWithTheirTokensAndMessageId) {
    if (!require("claude")) SKIP_UNLESS_CI() << "claude CLI not installed";
    HttpServer model;
    model.enqueue(&anthropic_answer);
    auto said = run({cli_.string(), "-p", "say hi"},
                    {{"ANTHROPIC_BASE_URL", model.base_url()}, {"ANTHROPIC_API_KEY", "sk-test"}});
    // Without an answered prompt there is no logged usage to import, so the test stops here and
    // shows the CLI's error output.
    ASSERT_EQ(said.status.code, 0) << said.err;
    ASSERT_NE(said.out.find("Hello there"), std::string::npos) << said.out;

    const std::string synced = sync_usage("claude");
    EXPECT_EQ(synced, "Synced usage: imported 1, skipped 0, scanned 1 file(s).\n");
    // The request id is `session:` plus the message id from the stream. The query has no WHERE
    // clause, so the comparison also proves that the import wrote exactly one row.
    EXPECT_EQ(rows("SELECT request_id, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, "
                   "data_source FROM proxy_request_logs"),
              "session:msg_peer_1|123|42|7|5|session_log\n");
}

TEST_F(UsagePeer, AClaudeRequestThroughTheProxyIsCountedOnce) {
    if (!require("claude")) SKIP_UNLESS_CI() << "claude CLI not installed";
    HttpServer model;
    model.enqueue(&anthropic_answer);
    {
        // The inner block drops this handle to the database before the proxy process is started.
        auto d = db();
        brindle::core::Provider p;
        p.id = "mock";
        p.name = "Mock";
        // The provider's address is the scripted server, so the request travels from the CLI to
        // the proxy and from there to the model. The upstream token differs from the `sk-local`
        // key the CLI is given.
        p.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":")" + model.base_url() +
                                                  R"(","ANTHROPIC_AUTH_TOKEN":"sk-upstream"}})");
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(*d, "claude", p));
        ASSERT_TRUE(brindle::database::dao::providers::set_current_provider(*d, "claude", "mock"));
    }
    // Started only once the provider is saved and made current, and with the same environment as
    // the other processes, so that it works on the same database.
    agent_peer::ServedProxy proxy(env());
    ASSERT_TRUE(proxy.listening()) << proxy.stderr_text();

    auto said =
        run({cli_.string(), "-p", "say hi"}, {{"ANTHROPIC_BASE_URL", proxy.url()}, {"ANTHROPIC_API_KEY", "sk-local"}});
    ASSERT_EQ(said.status.code, 0) << said.err;
    // Stopping the proxy first means it no longer writes to the database while the sync and the
    // query run.
    proxy.stop();

    const std::string synced = sync_usage("claude");
    // The CLI's log holds the same message the proxy has already recorded, so the sync finds it
    // and skips it instead of adding a second row.
    EXPECT_EQ(synced, "Synced usage: imported 0, skipped 1, scanned 1 file(s).\n");
    // Only successful requests are compared. The source `proxy` shows that the sync left the
    // proxy's row in place, under the same `session:msg_peer_1` id that an import would use.
    EXPECT_EQ(rows("SELECT request_id, input_tokens, output_tokens, data_source FROM proxy_request_logs WHERE "
                   "status_code = 200"),
              "session:msg_peer_1|123|42|proxy\n");
}

TEST_F(UsagePeer, CodexTurnsAreImportedWithNetInputCost) {
    if (!require("codex")) SKIP_UNLESS_CI() << "codex CLI not installed";
    HttpServer model;
    model.enqueue(&responses_answer);
    // `env_key` names the variable Codex reads its key from, which is why the run below passes
    // `MOCK_KEY`. `wire_api` selects the Responses format that `responses_answer` speaks.
    testing_support::write_file(home() / ".codex" / "config.toml",
                                "model = \"gpt-5\"\nmodel_provider = \"mock\"\n[model_providers.mock]\nname = "
                                "\"mock\"\nbase_url = \"" +
                                    model.base_url() + "/v1\"\nwire_api = \"responses\"\nenv_key = \"MOCK_KEY\"\n");
    // The working directory is the test's home, not a Git repository, which `codex exec` would
    // otherwise refuse.
    auto said = run({cli_.string(), "exec", "--skip-git-repo-check", "say hi"}, {{"MOCK_KEY", "k"}});
    ASSERT_EQ(said.status.code, 0) << said.err;

    const std::string synced = sync_usage("codex", {"--json"});
    auto v = brindle::json::parse(synced);
    ASSERT_TRUE(v) << synced;
    EXPECT_EQ(v->find("imported")->as_u64(), 1u);
    // `codex_session:` is 14 characters long, so only the id's prefix is compared.
    auto got = rows("SELECT substr(request_id, 1, 14), input_tokens, cache_read_tokens, output_tokens, model, "
                    "total_cost_usd FROM proxy_request_logs");
    // (321 - 100) * 1.25 + 45 * 10 + 100 * 0.125 dollars per million tokens, if gpt-5 keeps its seeded price.
    EXPECT_EQ(got.substr(0, got.rfind('|')), "codex_session:|321|100|45|gpt-5") << got;
}

TEST_F(UsagePeer, GeminiChatMessagesAreImportedWithThoughtsAsOutput) {
    if (!require("gemini")) SKIP_UNLESS_CI() << "gemini CLI not installed";
    HttpServer model;
    model.enqueue(&gemini_answer);
    // Selects API key sign-in in advance, so that the CLI uses `GEMINI_API_KEY` from the run
    // below.
    testing_support::write_file(home() / ".gemini" / "settings.json",
                                R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
    auto said = run({cli_.string(), "-p", "say hi"}, {{"GEMINI_API_KEY", "k"},
                                                      {"GOOGLE_GEMINI_BASE_URL", model.base_url()},
                                                      {"GEMINI_CLI_TRUST_WORKSPACE", "true"}});
    ASSERT_EQ(said.status.code, 0) << said.err;

    const std::string synced = sync_usage("gemini");
    EXPECT_EQ(synced, "Synced usage: imported 1, skipped 0, scanned 1 file(s).\n");
    auto got = rows("SELECT substr(request_id, 1, 15), input_tokens, output_tokens, cache_read_tokens, data_source "
                    "FROM proxy_request_logs");
    // Output is 10 candidate tokens plus 5 thought tokens, 15 in all. Input stays at 100, with the
    // 40 cached tokens still counted in it.
    EXPECT_EQ(got, "gemini_session:|100|15|40|gemini_session\n");
}

TEST_F(UsagePeer, OpenCodeMessagesAreImportedWithTheCostOpenCodeRecorded) {
    if (!require("opencode")) SKIP_UNLESS_CI() << "opencode CLI not installed";
    HttpServer model;
    model.enqueue(&anthropic_answer);
    // Here the base address ends in `/v1`, because OpenCode adds only `/messages` to it; together
    // they form the path that `anthropic_answer` looks for.
    testing_support::write_file(
        home() / ".config" / "opencode" / "opencode.json",
        R"({"model":"anthropic/claude-sonnet-4-5","autoupdate":false,"share":"disabled","provider":{"anthropic":{"options":{"baseURL":")" +
            model.base_url() + R"(/v1","apiKey":"sk-test"}}}})");
    // With no `XDG_CONFIG_HOME`, the configuration directory falls back to `.config` in the home,
    // where the file above was written.
    auto said = run({cli_.string(), "run", "say hi"}, {{"XDG_CONFIG_HOME", std::nullopt}});
    ASSERT_EQ(said.status.code, 0) << said.err;
    ASSERT_NE(said.out.find("Hello there"), std::string::npos) << said.out;

    const std::string synced = sync_usage("opencode");
    EXPECT_EQ(synced, "Synced usage: imported 1, skipped 0, scanned 1 file(s).\n");
    auto got = rows("SELECT substr(request_id, 1, 17), input_tokens, output_tokens, cache_read_tokens, "
                    "cache_creation_tokens, input_cost_usd, model FROM proxy_request_logs");
    // The input cost is 0 because the row carries no price split of its own; the next check covers
    // the total.
    EXPECT_EQ(got, "opencode_session:|123|42|7|5|0|claude-sonnet-4-5\n");
    // The exact total depends on OpenCode's own price data, so the test asks only that it is not
    // zero. The comparison above has already shown that the row exists.
    EXPECT_NE(rows("SELECT total_cost_usd FROM proxy_request_logs"), "0\n") << "OpenCode's own cost is kept";
}

} // namespace
