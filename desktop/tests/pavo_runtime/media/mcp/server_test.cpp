// The media MCP server as the agents start it: the built pavo with the task
// name, speaking JSON lines; generate calls start real worker processes that
// reach the scripted loopback gateway.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "pavo_runtime/media/mcp/integration.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/media_preferences.h"
#include "server_fixture.h"
#include "tests/pavo_runtime/media/media_fixtures.h"

using mcp_fixture::structured;

namespace {

// Drives real server processes over their input and output lines and checks the replies against
// the task store and the files they leave. Media comes first in each test because its constructor
// sets the environment that names the context file, the database and the gateway for the server as
// well as for a MediaTaskStore opened here. Being declared before Server, it is also destroyed
// after it, so the folder outlives the process. Tests that generate something publish a model and
// script the gateway's routes before the generate call, since that call is what sets a worker
// going.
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
    // With no protocolVersion in the params the server names 2025-06-18 itself; the call above got
    // back the older version it had asked for.
    EXPECT_EQ(server.call("initialize", Dict()).get("result").get("protocolVersion"), Value("2025-06-18"));

    // None of the next six lines may produce output: two blank ones, broken JSON, an array, and
    // two messages without an id. The check is indirect. The first line read afterwards must be
    // the ping's reply, so a stray answer to any of the six would be read in its place and fail
    // the comparison.
    server.send_line("");
    server.send_line("   ");
    server.send_line("{nope");
    server.send_line("[1, 2]");
    server.send_line(R"({"method":"notifications/initialized"})");
    server.send_line(R"({"method":"other"})");
    server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    ASSERT_TRUE(server.next());
    // The raw line is compared, not the parsed object, which also fixes the key order and the
    // absence of spaces.
    EXPECT_EQ(server.last_line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    // A ping without an id is still answered, with a null id, while the method "other" without an
    // id got no line at all.
    server.send_line(R"({"method":"ping"})");
    ASSERT_TRUE(server.next());
    EXPECT_EQ(server.last_line(), R"({"jsonrpc":"2.0","id":null,"result":{}})");
    // The id 0 has to come back as 0; code that took zero for a missing id would answer null here.
    server.send_line(R"({"jsonrpc":"2.0","id":0,"method":"resources/list"})");
    ASSERT_TRUE(server.next());
    EXPECT_EQ(server.last_line(),
              R"({"jsonrpc":"2.0","id":0,"error":{"code":-32601,"message":"Method not found: resources/list"}})");

    // The checks below pick tools by position, so adding or moving a tool means going through the
    // indexes as well as the count.
    const List tools = server.call("tools/list", Dict()).get("result").get("tools").as_list();
    ASSERT_EQ(tools.size(), 8U);
    EXPECT_EQ(tools[0].get("name"), Value("pavo_list_media_context"));
    EXPECT_EQ(tools[7].get("name"), Value("pavo_cancel_media"));
    EXPECT_EQ(
        tools[6].get("annotations"),
        Value(Dict{
            {"readOnlyHint", true}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", true}}));
    // Index 7 is pavo_cancel_media, as checked above; the tool at index 5 takes exactly the same
    // arguments.
    EXPECT_EQ(tools[5].get("inputSchema"), tools[7].get("inputSchema"));

    // Tool names are matched with their case, so the capital spelling is unknown. Unlike the
    // unknown method above, which got a JSON-RPC error, this comes back as an ordinary result with
    // isError set and the message as indented JSON in its text.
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
    // This test does not call prepare, so the fresh folder holds no context file and a generate
    // call has no turn to belong to.
    const Dict no_turn = server.tool("pavo_generate_image", Dict{{"prompt", "猫"}});
    EXPECT_EQ(structured(no_turn).get("error"),
              Value("No active Pavo media turn context. Start the tool from a Pavo Agent turn."));
}

TEST(MediaMcpServer, ImageTaskRunsInAWorkerAndIsWaitedFor) {
    mcp_fixture::Media media;
    publish(media, mp::IMAGE_MODEL);
    // The route has to be in place before the generate call below, because the worker may ask for
    // it as soon as the task is submitted.
    media.gateway.on("POST", "/v1/images/generations",
                     ScriptedResponse::json(200, R"({"data": [{"b64_json": "UE5HREFUQQ=="}]})"));
    media.prepare("turn-1");
    mcp_fixture::Server server;

    const Dict listing = structured(server.tool("pavo_list_media_context", Dict()));
    EXPECT_EQ(listing.get("turn_id"), Value("turn-1"));
    EXPECT_EQ(listing.get("available_model_capabilities").get("image").as_list().size(), 3U);

    // The generate call returns once the task is recorded, with its id; the outcome is fetched by
    // the separate wait below.
    const Dict submitted = structured(server.tool("pavo_generate_image", Dict{{"prompt", "一只猫"}}));
    EXPECT_EQ(submitted.get("deduplicated"), Value(false));
    EXPECT_FALSE(submitted.contains("error")) << pavo_base::to_json(Value(submitted));
    const std::string task_id = text(submitted.get("task_id"));

    std::vector<Dict> notes;
    // Passing notes does two things in Server::tool: it adds progressToken 0 to the request, and
    // it collects the messages without an id that arrive before the reply.
    const Dict waited =
        server.tool("pavo_wait_for_media", Dict{{"task_id", task_id}, {"poll_interval_seconds", 0.5}}, &notes);
    const Dict done = structured(waited);
    ASSERT_EQ(done.get("status"), Value("completed")) << pavo_base::to_json(Value(done));
    EXPECT_TRUE(text(done.get("result_marker")).starts_with("PAVO_MEDIA_RESULT_JSON={"));
    EXPECT_EQ(done.get("artifact_display"),
              Value("Pavo has attached the completed artifact to this reply. Do not call view_image or open the "
                    "generated file."));
    // The last note collected is the last report sent before the result, so it has to show
    // progress 1. Its token must be the number 0 that was sent, not dropped as if it were empty.
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().get("params").get("progress"), Value(1));
    EXPECT_EQ(notes.back().get("params").get("progressToken"), Value(0));
    const Dict result = done.get("result").as_dict();
    // The file holds the decoded bytes of the gateway's b64_json, not the base64 text.
    EXPECT_EQ(testing_support::read_file(text(result.get("local_path"))), "PNGDATA");
    EXPECT_EQ(result.get("source_task_id"), Value(task_id));
    EXPECT_TRUE(fs::exists(media.dir / "root" / "logs" / (task_id + ".log")));

    // A completed task still answers for its request: the same prompt in the same turn gives back
    // the first task's id and starts no second generation.
    const Dict again = structured(server.tool("pavo_generate_image", Dict{{"prompt", "一只猫"}}));
    EXPECT_EQ(again.get("task_id"), Value(task_id));
    EXPECT_EQ(again.get("deduplicated"), Value(true));

    const Dict shown = structured(server.tool("pavo_present_media", Dict{{"reference_id", result.get("media_id")}}));
    EXPECT_EQ(shown.get("displayed"), Value(true));
    EXPECT_EQ(shown.get("turn_id"), Value("turn-1"));
    // Opened in the test process, this store reads what the server wrote, because the fixture's
    // environment names one database for both.
    pavo_runtime::media::mcp::MediaTaskStore store;
    EXPECT_EQ(store.list_presented_assets("turn-1").size(), 1U);
    const auto records = pavo_runtime::media::mcp::collect_completed_media_records("turn-1");
    // One picture gives one record, although it was asked for twice and also presented.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text(&pavo_state::MediaItem::type), "image");
}

// The listing gives the context's conversation as it stands: a context that
// names none lists null, one that names it lists its id.
TEST(MediaMcpServer, TheListingGivesNullForAContextWithoutAConversation) {
    mcp_fixture::Media media;
    Dict context = media.prepare("turn-2");
    EXPECT_EQ(context.get("conversation_id"), Value("conv-1"));
    {
        // The inner scope ends this server before the context file is rewritten, so the second
        // listing comes from a process that has seen only the new file.
        mcp_fixture::Server server;
        EXPECT_EQ(structured(server.tool("pavo_list_media_context", Dict())).get("conversation_id"), Value("conv-1"));
    }
    // Only this key is taken out, so the turn id still has to be listed and the null below can be
    // traced to the missing conversation.
    context.erase("conversation_id");
    testing_support::write_file(media.dir / "turn.json", pavo_base::to_json(Value(context)));
    mcp_fixture::Server server;
    const Dict listing = structured(server.tool("pavo_list_media_context", Dict()));
    EXPECT_EQ(listing.get("turn_id"), Value("turn-2"));
    // Presence is checked apart from the value, so a listing that left the key out would fail
    // here.
    ASSERT_TRUE(listing.contains("conversation_id"));
    EXPECT_TRUE(listing.get("conversation_id").is_null()) << pavo_base::to_json(Value(listing));
}

TEST(MediaMcpServer, CancellingAPollingVideoEndsItCancelled) {
    mcp_fixture::Media media;
    publish(media, mp::SEEDANCE_2_FAST_MODEL);
    // The id in this reply, t1, is the last part of the path polled below; the two have to stay
    // the same.
    media.gateway.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(200, R"({"id": "t1"})"));
    media.gateway.on("GET", "/v1/contents/generations/tasks/t1", [](const testing_support::RecordedRequest&) {
        return ScriptedResponse::json(200, R"({"status": "running"})");
    });
    media.prepare("turn-v");
    mcp_fixture::Server server;
    const Dict submitted = structured(server.tool("pavo_generate_video", Dict{{"prompt", "海浪"}}));
    const std::string task_id = text(submitted.get("task_id"));
    ASSERT_FALSE(task_id.empty()) << pavo_base::to_json(Value(submitted));
    pavo_runtime::media::mcp::MediaTaskStore store;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The cancel is held back until the task is processing, so that it meets a worker already
    // under way and not a task that has yet to start.
    while (store.get(task_id)->get("status") != Value("processing") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The cancel tool only notes the request, so its reply is checked for the flag and the
    // progress text. The final status is read through the wait that follows.
    const Dict asked = structured(server.tool("pavo_cancel_media", Dict{{"task_id", task_id}}));
    EXPECT_EQ(asked.get("cancel_requested"), Value(true));
    EXPECT_EQ(asked.get("progress"), Value("Cancellation requested."));
    const Dict waited =
        structured(server.tool("pavo_wait_for_media", Dict{{"task_id", task_id}, {"poll_interval_seconds", 0.5}}));
    EXPECT_EQ(waited.get("status"), Value("cancelled")) << pavo_base::to_json(Value(waited));
    EXPECT_TRUE(waited.contains("instruction"));
}

namespace {

// A Seedance video that the gateway keeps "running": its worker polls until
// it is stopped.
void endless_video(mcp_fixture::Media& media) {
    publish(media, mp::SEEDANCE_2_FAST_MODEL);
    media.gateway.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(200, R"({"id": "t1"})"));
    media.gateway.on("GET", "/v1/contents/generations/tasks/t1", [](const testing_support::RecordedRequest&) {
        return ScriptedResponse::json(200, R"({"status": "running"})");
    });
}

// The condition is tried before the clock is looked at, so one that already holds gives true
// whatever the limit. After a failed try the deadline is checked, then the loop sleeps 50 ms. The
// limit is therefore not exact: a slow condition or the last sleep can run past it.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Sends a wait for the task (with a progress token) without reading its reply.
void start_wait(mcp_fixture::Server& server, const std::string& task_id, double poll_seconds) {
    // Server::call takes the first message that has an id as its own reply and does not compare
    // ids. Whoever starts this wait must read the reply with id 900 before making another call on
    // the same server, or that call would return the wait's result.
    server.send_line(pavo_base::to_json(
        Dict{{"jsonrpc", "2.0"},
             {"id", 900},
             {"method", "tools/call"},
             {"params", Dict{{"name", "pavo_wait_for_media"},
                             {"arguments", Dict{{"task_id", task_id}, {"poll_interval_seconds", poll_seconds}}},
                             {"_meta", Dict{{"progressToken", 7}}}}}}));
}

// Opens the store afresh and gives 0 when it does not know the task, so callers have to check the
// result before using it as a process id.
long worker_of(const std::string& task_id) {
    pavo_runtime::media::mcp::MediaTaskStore store;
    const auto task = store.get(task_id);
    return task ? static_cast<long>(task->get("worker_pid").as_int()) : 0;
}

} // namespace

// A worker killed from outside writes nothing more: the wait that follows its
// task fails the task at its next look (retryable), and the same request in
// the same turn starts a new task instead of finding the dead one.
TEST(MediaMcpServer, AKilledWorkerFailsItsTaskAndTheTurnCanTryAgain) {
    mcp_fixture::Media media;
    endless_video(media);
    media.prepare("turn-k");
    mcp_fixture::Server server;
    const Dict submitted = structured(server.tool("pavo_generate_video", Dict{{"prompt", "海浪"}}));
    const std::string task_id = text(submitted.get("task_id"));
    ASSERT_FALSE(task_id.empty()) << pavo_base::to_json(Value(submitted));
    pavo_runtime::media::mcp::MediaTaskStore store;
    ASSERT_TRUE(wait_until([&] { return store.get(task_id)->get("status") == Value("processing"); }));
    // The gateway's state word reaches the task as its status line.
    EXPECT_TRUE(wait_until([&] { return store.get(task_id)->get("progress_text") == Value("视频正在生成…"); }))
        << pavo_base::to_json(Value(*store.get(task_id)));
    const long pid = worker_of(task_id);
    // This must stop the test on 0: kill with process id 0 signals the caller's whole process
    // group, which would take the test down too.
    ASSERT_GT(pid, 0);
    EXPECT_NE(store.get(task_id)->get("worker_started"), Value(0)) << "the start time tells the worker apart";

    // The wait is under way (one progress report) when the worker dies.
    start_wait(server, task_id, 0.5);
    auto first = server.next();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->get("method"), Value("notifications/progress")) << pavo_base::to_json(Value(*first));
    // SIGKILL cannot be caught, so the worker has no chance to record an outcome and the server
    // has to find out for itself.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    Dict reply;
    // More progress reports may arrive before the reply; they have no id and are passed over. The
    // first message with an id is the answer to request 900, the only one pending. The 30 seconds
    // apply to each read, so they bound the silence between messages, not the whole wait.
    for (;;) {
        auto m = server.next(std::chrono::seconds(30));
        ASSERT_TRUE(m) << "the wait did not end after its worker died";
        if (m->contains("id")) {
            reply = *m;
            break;
        }
    }
    const Dict failed = structured(reply.get("result").as_dict());
    EXPECT_EQ(failed.get("status"), Value("failed")) << pavo_base::to_json(Value(failed));
    EXPECT_EQ(failed.get("retryable"), Value(true));
    // The wait ended because the task had an outcome, not because its own time ran out.
    EXPECT_FALSE(failed.contains("wait_timed_out"));
    EXPECT_NE(text(failed.get("error")).find("stopped before the task finished"), std::string::npos)
        << text(failed.get("error"));
    EXPECT_NE(text(failed.get("instruction")).find("call the same generate tool once more"), std::string::npos);
    // The status tool reads the same outcome.
    EXPECT_EQ(structured(server.tool("pavo_get_media_status", Dict{{"task_id", task_id}})).get("status"),
              Value("failed"));

    // A failed task does not answer for its request as the completed image did: the same prompt
    // now gives a new id with deduplicated false. The failed task stays in the store, so the turn
    // lists two.
    const Dict again = structured(server.tool("pavo_generate_video", Dict{{"prompt", "海浪"}}));
    const std::string second = text(again.get("task_id"));
    EXPECT_EQ(again.get("deduplicated"), Value(false)) << pavo_base::to_json(Value(again));
    EXPECT_NE(second, task_id);
    EXPECT_EQ(store.list_turn("turn-k").size(), 2U);
    // A task whose worker still runs is left as it is.
    ASSERT_TRUE(wait_until([&] { return store.get(second)->get("status") == Value("processing"); }));
    EXPECT_EQ(structured(server.tool("pavo_get_media_status", Dict{{"task_id", second}})).get("status"),
              Value("processing"));
    // The gateway would keep this second video running, so it is cancelled through the store and
    // waited for while the database and the gateway still exist.
    store.request_cancel(second);
    ASSERT_TRUE(wait_until([&] { return store.get(second)->get("status") == Value("cancelled"); }));
}

// The agent closes the server's input while a wait is under way (it was
// stopped): the server ends at once instead of sitting out the wait.
TEST(MediaMcpServer, EndsWhenItsInputClosesDuringAWait) {
    mcp_fixture::Media media;
    endless_video(media);
    media.prepare("turn-c");
    // Declared outside the inner scope because the task has to be cancelled after the server
    // object is gone.
    std::string task_id;
    {
        mcp_fixture::Server server;
        task_id = text(structured(server.tool("pavo_generate_video", Dict{{"prompt", "海浪"}})).get("task_id"));
        ASSERT_FALSE(task_id.empty());
        start_wait(server, task_id, 10);
        ASSERT_TRUE(server.next()); // the wait's first report: it is waiting
        server.child().close_stdin();
        // The video stays running, so the wait has no outcome to return; an exit within 15 seconds
        // is therefore put down to the closed input.
        EXPECT_TRUE(server.child().wait(std::chrono::seconds(15)))
            << "the server sat out its wait after its client had gone";
    }
    // The worker is a process of its own and is not ended by the server's exit. The request goes
    // through the store, and the task reaches cancelled with no server running.
    pavo_runtime::media::mcp::MediaTaskStore store;
    store.request_cancel(task_id);
    EXPECT_TRUE(wait_until([&] { return store.get(task_id)->get("status") == Value("cancelled"); }));
}
