// The media worker as a real process: its exit codes and final states, the
// retry rule, the descriptors it holds, and a worker that outlives its server.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/worker.h"
#include "pavo_runtime/media/media_preferences.h"
#include "server_fixture.h"
#include "tests/pavo_runtime/media/media_fixtures.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;
using testing_support::ScriptedResponse;
using namespace pavo_runtime;
using namespace pavo_runtime::media::mcp;

namespace {

// Starts the real program with the worker's script name as its first argument, which makes it act
// as the worker, and returns its exit status and output once it has ended.
testing_support::ProcessResult run_worker(const std::vector<std::string>& args) {
    testing_support::ChildOptions o;
    o.argv = {mcp_fixture::pavo(), "pavo_media_worker.py"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return testing_support::run_process(o);
}

// The counter gives each call a new request hash. The tasks all share "turn", so with an equal
// hash create_or_get would return an earlier task instead of a new one.
std::string add_task(MediaTaskStore& store, const std::string& kind, const std::string& model,
                     const Dict& request = {}) {
    static int n = 0;
    return pavo_base::to_str(
        store.create_or_get("h" + std::to_string(++n), "turn", "conv", kind, model, request).task.get("task_id"));
}

// Polls every 100 ms for up to 60 seconds. A timeout gives false and does not fail the test
// itself, so callers must check the result.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

TEST(MediaWorker, ExitCodesAndFinalStates) {
    mcp_fixture::Media media;
    const fs::path db = media.dir / "tasks.sqlite3";
    MediaTaskStore store(db);

    // An id that is not in the database ends with 2, apart from the 1 used below for a task that
    // was found but failed.
    auto missing = run_worker({"--task-id", "nope", "--db", db.string()});
    EXPECT_EQ(missing.status.code, 2);
    EXPECT_EQ(missing.err, "Unknown task: nope\n");
    EXPECT_EQ(run_worker({"--task-id", "x"}).status.code, 2);

    // A worker started for a finished task has nothing to do: it reports success, and the
    // unchanged stamp shows that it did not write to the row.
    const std::string done = add_task(store, "image", "m");
    store.update(done, {{"status", "completed"}});
    const Value at = store.get(done)->get("updated_at");
    EXPECT_EQ(run_worker({"--task-id", done, "--db", db.string()}).status.code, 0);
    EXPECT_EQ(store.get(done)->get("updated_at"), at);

    // The cancel request arrives before any worker exists. The worker sees the flag at its start,
    // settles the task as cancelled and still exits with 0, since a cancellation is no error.
    const std::string early = add_task(store, "image", "m");
    store.request_cancel(early);
    EXPECT_EQ(run_worker({"--task-id", early, "--db", db.string()}).status.code, 0);
    EXPECT_EQ(store.get(early)->get("status"), Value("cancelled"));
    EXPECT_EQ(store.get(early)->get("progress_text"), Value("Cancelled before provider submission."));

    // Kinds are matched by exact case: the store keeps "Image" as given, and the worker does not
    // take it for "image". The same message goes to the row and to stderr.
    const std::string odd = add_task(store, "Image", "m");
    auto unsupported = run_worker({"--task-id", odd, "--db", db.string()});
    EXPECT_EQ(unsupported.status.code, 1);
    EXPECT_EQ(store.get(odd)->get("status"), Value("failed"));
    EXPECT_EQ(store.get(odd)->get("error_message"), Value("Unsupported media task kind: Image"));
    EXPECT_EQ(store.get(odd)->get("retryable"), Value(false));
    EXPECT_EQ(unsupported.err, "Unsupported media task kind: Image\n");

    // A stored length that is no number whole fails the run before the gateway is asked.
    const std::string clip = add_task(store, "video", std::string(mp::SEEDANCE_2_FAST_MODEL),
                                      Dict{{"prompt", "海"}, {"duration_seconds", "5abc"}});
    EXPECT_EQ(run_worker({"--task-id", clip, "--db", db.string()}).status.code, 1);
    EXPECT_EQ(store.get(clip)->get("status"), Value("failed"));
    EXPECT_EQ(store.get(clip)->get("error_message"), Value("could not convert string to float: '5abc'"));
    // Still zero for all the runs so far, so none of those tasks cost a provider call.
    EXPECT_EQ(media.gateway.request_count(), 0u);

    // A music task without a model: the provider refuses it before any event.
    const std::string song = add_task(store, "audio", "", Dict{{"prompt", "一首歌"}});
    EXPECT_EQ(run_worker({"--task-id", song, "--db", db.string()}).status.code, 1);
    // The row is copied once, so the three checks look at the same state.
    const Dict failed = *store.get(song);
    EXPECT_EQ(failed.get("status"), Value("failed"));
    EXPECT_EQ(failed.get("progress_text"), Value("Media generation failed."));
    // The provider's message is searched for a fragment, so text around it may change.
    EXPECT_NE(pavo_base::to_str(failed.get("error_message")).find("不支持的腾讯音乐模型"), std::string::npos);
}

TEST(MediaWorker, RetryRule) {
    const std::pair<const char*, bool> cases[] = {
        {"Gateway timeout", true}, {"Rate limit exceeded", false}, {"HTTP 404 Not Found", false},
        {"账户余额不足", false},   {"Invalid API Key", false},     {"", true},
    };
    // Retrying is the default, so an empty message is retryable. A recognised text turns it off,
    // be it an HTTP status, an English phrase or a Chinese one.
    for (const auto& [message, expected] : cases) EXPECT_EQ(retryable(message), expected) << message;
}

TEST(MediaWorker, HoldsOnlyItsStreamsAndTheStoreAndIsCancelledWhilePolling) {
    mcp_fixture::Media media;
    namespace mp = pavo_runtime::media::preferences;
    media_fixtures::publish_models(media.gateway, {std::string(mp::SEEDANCE_2_FAST_MODEL)});
    media.gateway.on("POST", "/v1/contents/generations/tasks", ScriptedResponse::json(200, R"({"id": "t1"})"));
    // The provider answers "running" for ever, so the task cannot finish by itself and the
    // cancellation is the one way out.
    media.gateway.on("GET", "/v1/contents/generations/tasks/t1", [](const testing_support::RecordedRequest&) {
        return ScriptedResponse::json(200, R"({"status": "running"})");
    });
    MediaTaskStore store;
    const std::string id = add_task(store, "video", std::string(mp::SEEDANCE_2_FAST_MODEL),
                                    Dict{{"prompt", "海浪"}, {"resolution", "480p"}});
    // A descriptor the starter holds open (as a server holds the agent's
    // pipes) must not reach the worker.
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    // The link of a pipe descriptor reads like "pipe:[12345]", and that number is the same in each
    // process holding the pipe. It can therefore be compared with the worker's links, even under
    // another descriptor number.
    const std::string held_pipe = fs::read_symlink("/proc/self/fd/" + std::to_string(held[0])).string();
    // pipe() sets no close-on-exec flag, so these ends would survive into the worker unless
    // spawn_worker keeps them out. They must stay open here until the worker has been started.
    const long pid = spawn_worker(id);
    ::close(held[0]);
    ::close(held[1]);
    // By "processing" the worker is past its start-up, so its descriptors are those of normal
    // work.
    ASSERT_TRUE(wait_until([&] { return store.get(id)->get("status") == Value("processing"); }));
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const std::string fd = entry.path().filename().string();
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        // The standard streams are checked on their own below. A descriptor closed between the
        // listing and the reading of its link sets ec and is skipped, since the worker keeps
        // running during the scan.
        if (fd == "0" || fd == "1" || fd == "2" || ec) continue;
        EXPECT_NE(target, held_pipe);
        // Its own: the store's files and, for a moment, their folder (SQLite opens it to make a
        // new journal file lasting), and the HTTP client's sockets and event descriptors.
        const bool own = target.find("tasks.sqlite3") != std::string::npos ||
                         target == store.path().parent_path().string() || target.starts_with("socket:") ||
                         target.starts_with("anon_inode:");
        EXPECT_TRUE(own) << fd << " -> " << target;
    }
    // Standard input is empty and the output goes to a log named after the task, so the worker
    // depends on no stream of its starter.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1").filename(), id + ".log");
    // Only the flag in the store is set, and no signal is sent: the worker has to notice it
    // between two polls.
    store.request_cancel(id);
    ASSERT_TRUE(wait_until([&] { return store.get(id)->get("status") == Value("cancelled"); }));
    // Signal 0 sends nothing and just tests whether the pid exists. A zombie still exists in that
    // sense, so this also requires that the ended worker is reaped.
    EXPECT_TRUE(wait_until([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }));
}

TEST(MediaWorker, PublishesAfterItsServerExited) {
    mcp_fixture::Media media;
    namespace mp = pavo_runtime::media::preferences;
    media_fixtures::publish_models(media.gateway, {std::string(mp::IMAGE_MODEL)});
    // The two-second delay keeps the picture from arriving until the server has had time to exit.
    media.gateway.on(
        "POST", "/v1/images/generations",
        ScriptedResponse::json(200, R"({"data": [{"b64_json": "UE5HREFUQQ=="}]})").after(std::chrono::seconds(2)));
    media.prepare("turn-x");
    std::string id;
    {
        mcp_fixture::Server server;
        id = pavo_base::to_str(
            mcp_fixture::structured(server.tool("pavo_generate_image", Dict{{"prompt", "猫"}})).get("task_id"));
        ASSERT_FALSE(id.empty());
        // The end of its input is what tells the server to stop. Its exit is awaited here, inside
        // the block, so that the worker is on its own from then on.
        server.child().close_stdin();
        ASSERT_TRUE(server.child().wait(std::chrono::seconds(30)));
    }
    // Opened after the server has gone, so the result is read from the database file, the one
    // place where worker and test meet.
    MediaTaskStore store;
    ASSERT_TRUE(wait_until([&] { return store.get(id)->get("status") == Value("completed"); }))
        << pavo_base::to_json(Value(*store.get(id)));
}
