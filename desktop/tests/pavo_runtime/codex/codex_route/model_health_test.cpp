// The Responses probe against a scripted loopback gateway, and its memory.
#include "pavo_runtime/codex_route/model_health.h"

#include <gtest/gtest.h>

#include <mutex>

#include "pavo_runtime/core/agent_http.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace mh = pavo_runtime::codex_route;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

// Points the account's credential hook at a loopback server for the length of one test. The hook
// captures this and reads key and base on each call, so a test can change either between probes
// and the next probe sees it. The destructor puts the saved hook back while the members still
// exist, so the hook never outlives the object it refers to.
struct Gateway {
    Gateway() {
        saved = pavo_runtime::core::account_access().get_model_credentials;
        pavo_runtime::core::account_access().get_model_credentials = [this] {
            return pavo_base::Dict{{"api_key", key}, {"base_url", base}};
        };
        // A value inherited from the shell would compete with base; the TLS test sets this
        // variable on purpose.
        env.set("PAVO_CODEX_RESPONSES_PROBE_URL", std::nullopt);
    }
    ~Gateway() { pavo_runtime::core::account_access().get_model_credentials = saved; }
    HttpServer server;
    std::string key = "sk-probe-key";
    // The initializer calls server, so server has to stay declared above this member.
    std::string base = server.url("/v1/");
    std::function<pavo_base::Dict()> saved;
    testing_support::ScopedEnv env;
};

} // namespace

TEST(ResponsesProbe, AsksOnceAndRemembers) {
    Gateway g;
    std::mutex answer_mutex;
    ScriptedResponse answer = ScriptedResponse::json(200, R"({"id":"resp_1","output":[]})");
    auto answer_with = [&](ScriptedResponse next) {
        std::lock_guard lock(answer_mutex);
        answer = std::move(next);
    };
    g.server.on("POST", "/v1/responses", [&](const testing_support::RecordedRequest&) {
        std::lock_guard lock(answer_mutex);
        return answer;
    });
    const auto first = mh::probe_responses_model("  deepseek-v4-pro ");
    EXPECT_TRUE(first.available);
    EXPECT_EQ(first.model, "deepseek-v4-pro");
    EXPECT_EQ(first.detail, "responses endpoint ready");
    // Asserted rather than expected, because front() below needs at least one recorded request.
    ASSERT_EQ(g.server.request_count(), 1u);
    const auto request = g.server.requests().front();
    EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer sk-probe-key");
    EXPECT_EQ(request.body,
              R"({"model": "deepseek-v4-pro", "input": "Reply OK.", "stream": false, "max_output_tokens": 8})");

    // Only the letter case differs, and the remembered answer is still found.
    EXPECT_EQ(mh::probe_responses_model("DEEPSEEK-V4-PRO").detail, "responses endpoint ready");
    EXPECT_EQ(g.server.request_count(), 1u); // served from memory
    // The third argument skips the remembered answer and sends a new request.
    mh::probe_responses_model("deepseek-v4-pro", 12.0, true);
    EXPECT_EQ(g.server.request_count(), 2u); // forced

    // Failures are remembered too; a mark stands in for a probe.
    answer_with(ScriptedResponse::json(502, R"({"error":"upstream down"})"));
    const auto failed = mh::probe_responses_model("kimi-k3");
    EXPECT_FALSE(failed.available);
    EXPECT_EQ(failed.detail, R"(HTTP 502: {"error":"upstream down"})");
    // Equal to the whole first result without a new request: the count below goes from 2 to 3 for
    // both kimi-k3 calls, and the mark adds none.
    EXPECT_EQ(mh::probe_responses_model("kimi-k3"), failed);
    mh::mark_responses_model_unavailable("glm-5", "");
    // The mark was made with an empty detail, which reads back as this default text.
    EXPECT_EQ(mh::probe_responses_model("glm-5").detail, "model request failed");
    EXPECT_EQ(g.server.request_count(), 3u);

    // Another key is another route.
    g.key = "sk-other";
    answer_with(ScriptedResponse::json(200, R"({"id":""})"));
    // The 502 remembered for kimi-k3 belongs to the old key, so this call asks again. A 200 whose
    // id is empty is not accepted as a response.
    EXPECT_EQ(mh::probe_responses_model("kimi-k3").detail, "invalid responses payload");
    // The route key must not carry the API key in readable form.
    EXPECT_EQ(mh::responses_route_key("https://a/v1/", "sk-x").second.find("sk-x"), std::string::npos);

    // Bytes that are not UTF-8 read as U+FFFD: in an answer that still names
    // its id, and where the error body's first 1200 bytes cut a character.
    answer_with(ScriptedResponse::json(200, "{\"id\":\"resp_\xff\"}"));
    EXPECT_EQ(mh::probe_responses_model("kimi-k3", 12.0, true).detail, "responses endpoint ready");
    // The 1199 x's and the byte c3 fill the 1200 bytes, so a9 is cut off and the lone c3 becomes
    // one U+FFFD.
    answer_with(ScriptedResponse::json(500, std::string(1199, 'x') + "\xc3\xa9 and more"));
    EXPECT_EQ(mh::probe_responses_model("kimi-k3", 12.0, true).detail,
              "HTTP 500: " + std::string(1199, 'x') + "\xef\xbf\xbd");
}

TEST(ResponsesProbe, TheKeyGoesOnlyOverTlsOrToThisMachine) {
    Gateway g;
    g.key = "sk-secret";
    g.base = "http://gw.example.com/v1";
    // Plain http to a host other than this machine throws, while the loopback http address in the
    // test above is accepted.
    EXPECT_THROW(mh::probe_responses_model("m1", 3.0, true), std::runtime_error);
    g.env.set("PAVO_CODEX_RESPONSES_PROBE_URL", "http://probe.example.com/v1");
    g.base = "https://gw.example.com/v1";
    // The account's address is https now, so it is the address from the variable that is refused.
    EXPECT_THROW(mh::probe_responses_model("m1", 3.0, true), std::runtime_error);
    g.key = "";
    // An empty key gives an unavailable result instead of an exception, even with the plain http
    // address still set.
    EXPECT_EQ(mh::probe_responses_model("m1").detail, "missing model credentials");
}
