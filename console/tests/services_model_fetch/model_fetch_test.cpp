// Model-list candidates, id reading and the fetch against loopback servers.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "services/model_fetch/model_fetch.h"
#include "testing/http_server.h"

namespace {

using namespace brindle::services::model_fetch;
using brindle::json::parse;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

using Urls = std::vector<std::string>;

// The base is trimmed of blanks and trailing slashes first. One ending in /models is used as it
// is, and one ending in a version such as /v1 gets only /models. Otherwise both forms are listed,
// /models first for the plain style and /v1/models first for the Anthropic one. Bases ending in
// /api/anthropic or /coding also get candidates with that suffix cut off. The order matters
// because the fetch tries them in turn.
TEST(ModelListUrls, FollowTheConventionsOfEachFamily) {
    struct Case {
        std::string base;
        bool anthropic;
        Urls expected;
    } cases[] = {
        {"https://h/x/", false, {"https://h/x/models", "https://h/x/v1/models"}},
        {" https://h/v1 ", false, {"https://h/v1/models"}},
        {"https://h/v1beta", true, {"https://h/v1beta/models"}},
        {"https://h/models", true, {"https://h/models"}},
        {"https://h/api/anthropic",
         true,
         {"https://h/api/anthropic/v1/models", "https://h/v1/models", "https://h/models"}},
        {"https://h/gw", true, {"https://h/gw/v1/models", "https://h/gw/models"}},
        {"https://h/coding", true, {"https://h/coding/v1/models", "https://h/v1/models", "https://h/models"}},
        {"  / ", false, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(model_list_urls(c.base, c.anthropic), c.expected) << c.base;
}

TEST(ExtractModelIds, ReadsOpenAiGeminiAndBareArrayAnswersWithoutRepeats) {
    // The numeric id is skipped without spoiling the rest, the second "a" is dropped, and
    // first-seen order is kept.
    EXPECT_EQ(extract_model_ids(*parse(R"({"data":[{"id":"a"},{"id":1},{"id":"b"},{"id":"a"}]})")), (Urls{"a", "b"}));
    // The "models/" prefix is removed before repeats are dropped, so the result holds plain names.
    EXPECT_EQ(extract_model_ids(*parse(R"({"models":[{"name":"models/x"},{"name":"models/x"},{"name":"y"}]})")),
              (Urls{"x", "y"}));
    // In a bare array only objects with an id count; the string "m2" is ignored here, unlike in
    // parse_model_entries below.
    EXPECT_EQ(extract_model_ids(*parse(R"([{"id":"m1"},"m2"])")), (Urls{"m1"}));
    EXPECT_TRUE(extract_model_ids(*parse(R"({"data":[]})")).empty());
}

TEST(FetchProviderModels, MovesOnAfter404AndSendsTheStyleHeaders) {
    HttpServer server;
    server.on("GET", "/api/anthropic/v1/models", ScriptedResponse::json(404, "{}"));
    server.on("GET", "/v1/models", ScriptedResponse::json(200, R"({"data":[{"id":"claude-x"}]})"));
    auto ids = fetch_provider_models(server.url("/api/anthropic"), " sk-key ", ModelHeaderStyle::Anthropic);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    EXPECT_EQ(*ids, (Urls{"claude-x"}));
    auto reqs = server.requests();
    // Three candidates exist for this base. The first answers 404, the second has ids, and the
    // third is not requested.
    ASSERT_EQ(reqs.size(), 2u);
    // The key is trimmed before use, and the Anthropic style sends it in both x-api-key and
    // Authorization.
    EXPECT_EQ(reqs[1].header("x-api-key"), "sk-key");
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer sk-key");
    EXPECT_EQ(reqs[1].header("anthropic-version"), "2023-06-01");
}

TEST(FetchProviderModels, AnUnauthorizedAnswerStopsAtOnceAndABlankKeySendsNoHeader) {
    HttpServer server;
    server.on("GET", "/models", ScriptedResponse::json(401, "{}"));
    auto ids = fetch_provider_models(server.base_url(), "   ", ModelHeaderStyle::Google);
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error(), "HTTP 401 Unauthorized (" + server.url("/models") + ")");
    // A second candidate, /v1/models, would follow a 404, but a 401 ends the search after one
    // request.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(server.requests()[0].header("x-goog-api-key").has_value());
}

TEST(FetchProviderModels, TheLastErrorIsReportedWhenNoCandidateAnswersWithIds) {
    HttpServer server;
    // A 200 answer is not enough: text that is not JSON and a list without ids both count as
    // failures. The first moves the search on, and the error names the second URL because it was
    // tried last.
    server.on("GET", "/models", ScriptedResponse::text(200, "not json"));
    server.on("GET", "/v1/models", ScriptedResponse::json(200, R"({"data":[]})"));
    auto ids = fetch_provider_models(server.base_url(), std::nullopt, ModelHeaderStyle::Bearer);
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error(), "No model list found in response (" + server.url("/v1/models") + ")");
    EXPECT_EQ(fetch_provider_models(" ", std::nullopt, ModelHeaderStyle::Bearer).error(), "URL cannot be empty");
}

TEST(ParseModelEntries, AcceptsEveryShapeSortedByIdWithoutRepeats) {
    // Joins id and owner so that one comparison covers both fields and the order.
    auto ids = [](const std::vector<CodexModelEntry>& entries) {
        Urls out;
        for (const auto& e : entries) out.push_back(e.id + "/" + e.owner);
        return out;
    };
    // An entry without owned_by gets the owner "Codex".
    EXPECT_EQ(ids(parse_model_entries(*parse(R"({"data":[{"id":"b-model"},{"id":"a-model","owned_by":"OpenAI"}]})"))),
              (Urls{"a-model/OpenAI", "b-model/Codex"}));
    // A blank slug falls back to the id. In the "models" object the keys are the ids, whatever
    // their values are, so "x" comes from both places and is kept once.
    EXPECT_EQ(ids(parse_model_entries(*parse(R"({"data":[{"slug":" ","id":"x"}],"models":{"x":{},"gpt-5":3}})"))),
              (Urls{"gpt-5/Codex", "x/Codex"}));
    EXPECT_EQ(ids(parse_model_entries(*parse(R"(["m2"," m1 ",""])"))), (Urls{"m1/Codex", "m2/Codex"}));
    EXPECT_TRUE(parse_model_entries(*parse(R"("text")")).empty());
}

} // namespace
