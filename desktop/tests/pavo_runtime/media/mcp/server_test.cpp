// The media MCP server as the agents start it: the built pavo with the task
// name, speaking JSON lines; generate calls start real worker processes that
// reach the scripted loopback gateway.
#include <gtest/gtest.h>

#include <filesystem>

#include "pavo_runtime/media/mcp/integration.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/media_preferences.h"
#include "server_fixture.h"
#include "tests/pavo_runtime/media/media_fixtures.h"

namespace fs = std::filesystem;
using mcp_fixture::structured;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using testing_support::ScriptedResponse;
namespace mp = pavo_runtime::media_preferences;

namespace {

void publish(mcp_fixture::Media& media, std::string_view model) {
    media_fixtures::publish_models(media.gateway, {std::string(model)});
}

std::string text(const Value& v) {
    return pavo_base::text_form(v);
}

} // namespace

TEST(MediaMcpServer, ProtocolAnswers) {
    mcp_fixture::Media media;
    mcp_fixture::Server server;
    Dict init = server.call("initialize", Dict{{"protocolVersion", "2024-11-05"}});
    EXPECT_EQ(init.get("result").get("protocolVersion"), Value("2024-11-05"));
    EXPECT_EQ(init.get("result").get("serverInfo"), Value(Dict{{"name", "pavo-media"}, {"version", "2.0.0"}}));
    EXPECT_EQ(server.call("initialize", Dict()).get("result").get("protocolVersion"), Value("2025-06-18"));

    server.send_line("");
    server.send_line("   ");
    server.send_line("{nope");
    server.send_line("[1, 2]");
    server.send_line(R"({"method":"notifications/initialized"})");
    server.send_line(R"({"method":"other"})");
    server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    ASSERT_TRUE(server.next());
    EXPECT_EQ(server.last_line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    server.send_line(R"({"method":"ping"})");
    ASSERT_TRUE(server.next());
    EXPECT_EQ(server.last_line(), R"({"jsonrpc":"2.0","id":null,"result":{}})");
    server.send_line(R"({"jsonrpc":"2.0","id":0,"method":"resources/list"})");
    ASSERT_TRUE(server.next());
    EXPECT_EQ(server.last_line(),
              R"({"jsonrpc":"2.0","id":0,"error":{"code":-32601,"message":"Method not found: resources/list"}})");

    const List tools = server.call("tools/list", Dict()).get("result").get("tools").as_list();
    ASSERT_EQ(tools.size(), 8U);
    EXPECT_EQ(tools[0].get("name"), Value("pavo_list_media_context"));
    EXPECT_EQ(tools[7].get("name"), Value("pavo_cancel_media"));
    EXPECT_EQ(
        tools[6].get("annotations"),
        Value(Dict{
            {"readOnlyHint", true}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", true}}));
    EXPECT_EQ(tools[5].get("inputSchema"), tools[7].get("inputSchema"));

    const Dict unknown = server.tool("PAVO_GET_MEDIA_STATUS", Dict());
    EXPECT_EQ(unknown.get("isError"), Value(true));
    EXPECT_EQ(unknown.get("content").as_list()[0].get("text"),
              Value("{\n  \"error\": \"Unknown tool: PAVO_GET_MEDIA_STATUS\"\n}"));
    // A failing handler: an error result, and the server goes on.
    const Dict failing = server.tool("pavo_get_media_status", Dict{{"task_id", "nope"}});
    EXPECT_EQ(failing.get("isError"), Value(true));
    EXPECT_EQ(
        structured(failing),
        Value(Dict{{"error", "Unknown media task_id."}, {"tool", "pavo_get_media_status"}, {"retryable", false}}));
    const Dict no_turn = server.tool("pavo_generate_image", Dict{{"prompt", "猫"}});
    EXPECT_EQ(structured(no_turn).get("error"),
              Value("No active Pavo media turn context. Start the tool from a Pavo Agent turn."));
}

TEST(MediaMcpServer, ImageTaskRunsInAWorkerAndIsWaitedFor) {
    mcp_fixture::Media media;
    publish(media, mp::IMAGE_MODEL);
    media.gateway.on("POST", "/v1/images/generations",
                     ScriptedResponse::json(200, R"({"data": [{"b64_json": "UE5HREFUQQ=="}]})"));
    media.prepare("turn-1");
    mcp_fixture::Server server;

    const Dict listing = structured(server.tool("pavo_list_media_context", Dict()));
    EXPECT_EQ(listing.get("turn_id"), Value("turn-1"));
    EXPECT_EQ(listing.get("available_model_capabilities").get("image").as_list().size(), 3U);

    const Dict submitted = structured(server.tool("pavo_generate_image", Dict{{"prompt", "一只猫"}}));
    EXPECT_EQ(submitted.get("deduplicated"), Value(false));
    EXPECT_FALSE(submitted.contains("error")) << pavo_base::to_json(Value(submitted));
    const std::string task_id = text(submitted.get("task_id"));

    std::vector<Dict> notes;
    const Dict waited =
        server.tool("pavo_wait_for_media", Dict{{"task_id", task_id}, {"poll_interval_seconds", 0.5}}, &notes);
    const Dict done = structured(waited);
    ASSERT_EQ(done.get("status"), Value("completed")) << pavo_base::to_json(Value(done));
    EXPECT_TRUE(text(done.get("result_marker")).starts_with("PAVO_MEDIA_RESULT_JSON={"));
    EXPECT_EQ(done.get("artifact_display"),
              Value("Pavo has attached the completed artifact to this reply. Do not call view_image or open the "
                    "generated file."));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().get("params").get("progress"), Value(1));
    EXPECT_EQ(notes.back().get("params").get("progressToken"), Value(0));
    const Dict result = done.get("result").as_dict();
    EXPECT_EQ(testing_support::read_file(text(result.get("local_path"))), "PNGDATA");
    EXPECT_EQ(result.get("source_task_id"), Value(task_id));
    EXPECT_TRUE(fs::exists(media.dir / "root" / "logs" / (task_id + ".log")));

    const Dict again = structured(server.tool("pavo_generate_image", Dict{{"prompt", "一只猫"}}));
    EXPECT_EQ(again.get("task_id"), Value(task_id));
    EXPECT_EQ(again.get("deduplicated"), Value(true));

    const Dict shown = structured(server.tool("pavo_present_media", Dict{{"reference_id", result.get("media_id")}}));
    EXPECT_EQ(shown.get("displayed"), Value(true));
    EXPECT_EQ(shown.get("turn_id"), Value("turn-1"));
    pavo_runtime::media_mcp::MediaTaskStore store;
    EXPECT_EQ(store.list_presented_assets("turn-1").size(), 1U);
    const List records = pavo_runtime::media_mcp::collect_completed_media_records("turn-1");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].get("type"), Value("image"));
}

TEST(MediaMcpServer, CancellingAPollingVideoEndsItCancelled) {
    mcp_fixture::Media media;
    publish(media, mp::SEEDANCE_2_FAST_MODEL);
    media.gateway.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(200, R"({"id": "t1"})"));
    media.gateway.on("GET", "/v1/contents/generations/tasks/t1", [](const testing_support::RecordedRequest&) {
        return ScriptedResponse::json(200, R"({"status": "running"})");
    });
    media.prepare("turn-v");
    mcp_fixture::Server server;
    const Dict submitted = structured(server.tool("pavo_generate_video", Dict{{"prompt", "海浪"}}));
    const std::string task_id = text(submitted.get("task_id"));
    ASSERT_FALSE(task_id.empty()) << pavo_base::to_json(Value(submitted));
    pavo_runtime::media_mcp::MediaTaskStore store;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (store.get(task_id)->get("status") != Value("processing") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Dict asked = structured(server.tool("pavo_cancel_media", Dict{{"task_id", task_id}}));
    EXPECT_EQ(asked.get("cancel_requested"), Value(true));
    EXPECT_EQ(asked.get("progress"), Value("Cancellation requested."));
    const Dict waited =
        structured(server.tool("pavo_wait_for_media", Dict{{"task_id", task_id}, {"poll_interval_seconds", 0.5}}));
    EXPECT_EQ(waited.get("status"), Value("cancelled")) << pavo_base::to_json(Value(waited));
    EXPECT_TRUE(waited.contains("instruction"));
}
