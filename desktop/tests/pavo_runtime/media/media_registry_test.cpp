// The published-model preflight against a scripted loopback gateway: which
// answers count as a model list, the ids read from them, and the 60-second
// snapshot per gateway address, in virtual time.
#include <gtest/gtest.h>

#include <atomic>

#include "pavo_base/json.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/media_registry.h"
#include "testing/http_server.h"

namespace mg = pavo_runtime::media::generation;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

namespace {

struct Fresh {
    double now = 1000;
    Fresh() { mg::clear_media_model_registry(); }
    ~Fresh() { mg::clear_media_model_registry(); }
    // Virtual time for the snapshots' age.
    mg::MediaClock clock() {
        return {[this] { return now; }, [this](double s) { now += s; }};
    }
};

std::string ids_text(const std::optional<std::set<std::string>>& ids) {
    if (!ids) return "absent";
    std::string out;
    for (const auto& id : ids.value()) out += (out.empty() ? "" : ",") + id;
    return "{" + out + "}";
}

} // namespace

TEST(MediaRegistry, AnswerShapes) {
    struct Case {
        const char* answer;
        const char* snapshot;
    };
    const Case cases[] = {
        {R"({"object": "list", "data": [{"id": "m1"}, {"id": " m2 "}]})", "{m1,m2}"},
        {R"({"object": "list", "data": []})", "{}"},
        {R"({"data": [{"id": "m1"}]})", "{m1}"},
        {R"({"data": ["m1", "m2"]})", "absent"},
        {R"({"models": [" a ", "b", "a"]})", "{a,b}"},
        {R"({"object": "  List ", "data": ["x"]})", "{x}"},
        {R"({"object": "error", "message": "nope"})", "absent"},
        {R"({"data": {"items": [{"id": "i1"}, 7, null]}})", "{i1}"},
        {R"({"data": [{"id": "", "model": "m3"}, {"name": "x"}, {"id": 0, "model": 42}]})", "{42,m3}"},
        // A present "data" decides even when null: "models" is not looked at for ids.
        {R"({"data": null, "models": ["m"]})", "{}"},
        {R"([1, 2])", "absent"},
    };
    for (const Case& c : cases) {
        Fresh fresh;
        HttpServer server;
        server.on("GET", "/v1/models", ScriptedResponse::json(200, c.answer));
        EXPECT_EQ(ids_text(mg::registered_media_model_ids(server.url("/v1"), "k", fresh.clock())), c.snapshot)
            << c.answer;
    }
}

TEST(MediaRegistry, IdsKeepListOrderAndEntriesAreCopies) {
    pavo_base::Dict payload =
        pavo_base::parse_json(R"({"data": [{"id": "b"}, "a", {"model": "b"}, {"id": " c"}]})").value().as_dict();
    EXPECT_EQ(mg::media_model_ids(payload), (std::vector<std::string>{"b", "a", "c"}));
    std::vector<pavo_base::Dict> entries = mg::model_items(payload);
    ASSERT_EQ(entries.size(), 3U);
    entries[0].set("id", "changed");
    EXPECT_EQ(mg::media_model_ids(payload).front(), "b");
}

TEST(MediaRegistry, SnapshotIsCachedForSixtySecondsPerAddress) {
    Fresh fresh;
    HttpServer server;
    std::atomic<bool> down = false;
    server.on("GET", "/v1/models", [&down](const testing_support::RecordedRequest&) {
        return down ? ScriptedResponse::json(503, R"({"message": "down"})")
                    : ScriptedResponse::json(200, R"({"object": "list", "data": [{"id": "m1"}]})");
    });
    const std::string base = server.url("/v1");
    EXPECT_EQ(ids_text(mg::registered_media_model_ids(base, "k1", fresh.clock())), "{m1}");
    fresh.now += 59.9;
    // Another key and a trailing "/" share the entry.
    EXPECT_EQ(ids_text(mg::registered_media_model_ids(base + "//", "k2", fresh.clock())), "{m1}");
    EXPECT_EQ(server.request_count(), 1U);
    EXPECT_EQ(server.requests().front().header("authorization").value_or(""), "Bearer k1");
    // A different letter case or surrounding blank is another address.
    EXPECT_EQ(ids_text(mg::registered_media_model_ids(" " + base, "k", fresh.clock())), "{m1}");
    EXPECT_EQ(server.request_count(), 2U);

    // Exactly 60 s after the fetch began it is asked again; a failure then is
    // absent, not the stale snapshot, and absent results are not cached.
    fresh.now = 1060;
    down = true;
    EXPECT_EQ(ids_text(mg::registered_media_model_ids(base, "k", fresh.clock())), "absent");
    EXPECT_EQ(ids_text(mg::registered_media_model_ids(base, "k", fresh.clock())), "absent");
    EXPECT_EQ(server.request_count(), 4U);
}

TEST(MediaRegistry, GateRefusesOnlyAConfirmedListWithoutTheModel) {
    Fresh fresh;
    HttpServer server;
    server.on("GET", "/v1/models", ScriptedResponse::json(200, R"({"object": "list", "data": [{"id": "m1"}]})"));
    EXPECT_NO_THROW(mg::ensure_media_model_registered(server.url("/v1"), "k", "m1", fresh.clock()));
    try {
        mg::ensure_media_model_registered(server.url("/v1"), "k", "M1", fresh.clock());
        ADD_FAILURE() << "a model missing from the list passed";
    } catch (const mg::MediaGenerationError& e) {
        EXPECT_STREQ(e.what(), "媒体网关尚未接入模型 M1。请先在 NewAPI 对应的媒体渠道中发布该模型，再重新生成。");
    }
    // A gateway whose model list cannot be read lets every request through.
    // Nothing of such a failure is logged.
    testing_support::RefusedPort refused;
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(mg::ensure_media_model_registered(refused.base_url() + "/v1", "k", "anything"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}
