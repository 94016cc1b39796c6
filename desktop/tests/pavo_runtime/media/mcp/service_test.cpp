// The tool handlers' checks and the requests they record, called in process
// with a turn context as the desktop program's own media route calls them.
#include <gtest/gtest.h>

#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/media/mcp/turn_hooks.h"
#include "pavo_runtime/media/media_preferences.h"
#include "server_fixture.h"
#include "tests/support/runtime_failure.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using namespace pavo_runtime;
using namespace pavo_runtime::core;
using namespace pavo_runtime::media::mcp;
namespace mp = pavo_runtime::media::preferences;

namespace {

// A turn's context as its file holds it.
MediaTurnContext context() {
    // The entries are picked for the tests below. No image model is named, so image requests show
    // the default one. The video and music models each have limits that the refusals quote. m-old
    // can also be named by its source task t-9, and v-1 is a known id of the wrong kind wherever
    // an image is wanted.
    return media_turn_context_of(Dict{
        {"turn_id", "turn-s"},
        {"conversation_id", "conv-s"},
        {"media_models",
         Dict{{"video", std::string(mp::SEEDANCE_2_FAST_MODEL)}, {"music", "tencent-gl-music-3.0-clip"}}},
        {"media_parameters", Dict{{"image", Dict{{"quality", "2K"}, {"aspect_ratio", "16:9"}}}}},
        {"attachments", List{Dict{{"id", "up-1"}, {"kind", "image"}, {"path", "/x/a.png"}, {"media_id", "up-1"}}}},
        {"recent_media",
         List{Dict{{"media_id", "m-old"}, {"kind", "image"}, {"local_path", "/x/old.png"}, {"source_task_id", "t-9"}},
              Dict{{"media_id", "v-1"}, {"kind", "video"}, {"local_path", "/x/v.mp4"}}}},
    });
}

} // namespace

TEST(MediaTools, ChecksRefuseBeforeAnythingIsRecorded) {
    // Needed for its environment although the test hardly names it: the store opened at the end
    // reads its database path from there.
    mcp_fixture::Media media;
    const MediaTurnContext ctx = context();
    const ToolCallContext call;
    struct Case {
        const char* tool;
        Dict args;
        const char* message;
    };
    // Prompts of spaces count as empty. Unknown ids are reported sorted, not as given: zeta,
    // Alpha, v-1, beta becomes Alpha, beta, v-1, zeta, with v-1 among them because it is a video.
    // A duration of 0 is out of range, not unset; 7.5 is refused, not cut to 7; and text that is
    // no number has a message of its own. The format WAV is put in lower case before it is looked
    // up, as the message shows.
    const Case cases[] = {
        {"image", Dict{{"prompt", "  "}}, "Image prompt is required."},
        {"image", Dict{{"prompt", "猫"}, {"reference_ids", List{"zeta", "Alpha", "v-1", "beta"}}},
         "Unknown or incompatible reference ids: Alpha, beta, v-1, zeta"},
        // Ids that are 0 or false are looked for too, in their text form; a null names nothing.
        {"image", Dict{{"prompt", "猫"}, {"reference_ids", List{0, false, Value(), "up-1"}}},
         "Unknown or incompatible reference ids: 0, False"},
        {"video", Dict{{"prompt", ""}}, "Video prompt is required."},
        {"video", Dict{{"prompt", "海"}, {"resolution", "4K"}},
         "Selected video model doubao-seedance-2-0-fast-260128 does not support resolution 4K. Choose one of: 480p, "
         "720p."},
        {"video", Dict{{"prompt", "海"}, {"first_frame_id", "v-1"}},
         "first_frame_id is not a known reference image in this conversation."},
        {"video", Dict{{"prompt", "海"}, {"duration_seconds", 0}},
         "Selected video model accepts durations from 4 to 15 seconds."},
        {"video", Dict{{"prompt", "海"}, {"duration_seconds", 7.5}},
         "Video duration must be an integer number of seconds."},
        {"video", Dict{{"prompt", "海"}, {"duration_seconds", "abc"}}, "Video duration must be a number of seconds."},
        {"music", Dict{{"prompt", " "}}, "Music prompt is required."},
        {"music", Dict{{"prompt", "歌"}, {"output_format", "WAV"}},
         "Selected music model tencent-gl-music-3.0-clip does not support output format wav. Choose one of: mp3."},
    };
    for (const Case& c : cases) {
        const std::string tool = c.tool;
        const std::string got = test_support::failure_text([&] {
            if (tool == "image") generate_image(c.args, call, &ctx);
            else if (tool == "video") generate_video(c.args, call, &ctx);
            else generate_music(c.args, call, &ctx);
        });
        EXPECT_EQ(got, c.message) << tool << " " << pavo_base::to_json(Value(c.args));
    }
    // Without the context argument the tool depends on an active turn, and none was prepared here.
    EXPECT_EQ(test_support::failure_text([&] {
                  generate_image(Dict{{"prompt", "猫"}}, call);
              }),
              "No active Pavo media turn context. Start the tool from a Pavo Agent turn.");
    // Covers all the calls above at once: a check made after the task was recorded would leave an
    // entry under turn-s.
    EXPECT_TRUE(MediaTaskStore().list_turn("turn-s").empty());
}

TEST(MediaTools, RequestsAsRecordedAndDeduplicated) {
    mcp_fixture::Media media;
    const MediaTurnContext ctx = context();
    const ToolCallContext call;
    // The size argument holds an aspect ratio here. It takes the place of the context's 16:9,
    // while the quality 2K still comes from the context.
    const Dict image =
        generate_image(Dict{{"prompt", " 猫 "}, {"size", "9:16"}, {"reference_ids", List{"t-9"}}}, call, &ctx);
    EXPECT_EQ(image.get("deduplicated"), Value(false));
    const Dict music =
        generate_music(Dict{{"prompt", "歌"}, {"is_instrumental", Value()}, {"duration_seconds", 30.7}}, call, &ctx);
    // The same arguments as the call before, so it has to find that task and not record another.
    const Dict again =
        generate_music(Dict{{"prompt", "歌"}, {"is_instrumental", Value()}, {"duration_seconds", 30.7}}, call, &ctx);
    EXPECT_EQ(again.get("task_id"), music.get("task_id"));
    EXPECT_EQ(again.get("deduplicated"), Value(true));
    MediaTaskStore store;
    const Dict image_request = store.get(pavo_base::to_str(image.get("task_id")))->get("request").as_dict();
    // Comparing the JSON text fixes the key order too. It shows the prompt trimmed, 9:16 turned
    // into the size for 2K, and the reference t-9 resolved to the media id m-old and its path.
    EXPECT_EQ(
        pavo_base::to_json(Value(image_request)),
        R"({"prompt": "猫", "size": ")" + mp::image_size_for("2K", "9:16") +
            R"(", "watermark": false, "reference_images": ["/x/old.png"], "reference_ids": ["m-old"], )"
            R"("kind": "image", "model": "doubao-seedream-5-0-260128", "turn_id": "turn-s", "conversation_id": "conv-s"})");
    // Digits of any script make an aspect ratio, not a size passed on.
    const Dict wide = generate_image(Dict{{"prompt", "狗"}, {"size", "１６:９"}}, call, &ctx);
    const Dict wide_request = store.get(pavo_base::to_str(wide.get("task_id")))->get("request").as_dict();
    EXPECT_EQ(wide_request.get("size"), Value(mp::image_size_for("2K", "１６:９")));
    // Guards the check above, which would also pass if image_size_for gave its input back
    // unchanged.
    EXPECT_NE(wide_request.get("size"), Value("１６:９"));
    const Dict music_request = store.get(pavo_base::to_str(music.get("task_id")))->get("request").as_dict();
    // A null given for is_instrumental is recorded as false. The duration 30.7 becomes 30, so it
    // is cut and not rounded, and a request without a title gets the default one.
    EXPECT_EQ(music_request.get("is_instrumental"), Value(false));
    EXPECT_EQ(music_request.get("duration_seconds"), Value(30));
    EXPECT_EQ(music_request.get("title"), Value("AI generated music"));
    // The order of the keys does not change the hash, so two requests that differ only in that
    // order hash alike.
    EXPECT_EQ(request_hash(Dict{{"b", 1}, {"a", "é"}}), request_hash(Dict{{"a", "é"}, {"b", 1}}));
    // The marker holds the result as compact JSON with sorted keys: b, given first, comes out
    // second, and 2.0 keeps its decimal part.
    const Dict completed = public_task(Dict{{"status", "completed"}, {"result", Dict{{"b", 2.0}, {"a", "x"}}}});
    EXPECT_EQ(completed.get("result_marker"), Value(R"(PAVO_MEDIA_RESULT_JSON={"a":"x","b":2.0})"));
    // A result alone does not earn a marker; the status decides, and a failed task gets an
    // instruction instead.
    const Dict failed = public_task(Dict{{"status", "failed"}, {"result", Dict{{"a", 1}}}});
    EXPECT_FALSE(failed.contains("result_marker"));
    EXPECT_TRUE(failed.contains("instruction"));
    // The workers end by themselves (the scripted gateway answers nothing they ask).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks at the three tasks of this turn, since the repeated music call added none. An empty
    // list would count as final as well, so this relies on the tasks recorded above.
    auto all_final = [&] {
        for (const Dict& t : store.list_turn("turn-s"))
            if (!is_terminal_status(pavo_base::to_str(t.get("status")))) return false;
        return true;
    };
    while (!all_final() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loop also ends at its deadline, so the condition has to be tested again. Waiting at all
    // keeps the fixture's folder and gateway in place until the workers are done.
    EXPECT_TRUE(all_final());
}

// At quit the window asks the workers of its own turns to stop; a turn this
// process never prepared (another window's) is left alone.
TEST(MediaTools, QuitCancelsTheUnfinishedTasksOfThisProcessesTurns) {
    mcp_fixture::Media media;
    // Preparing the context is what makes turn-mine a turn of this process; turn-other below only
    // gets a task in the store.
    media.prepare("turn-mine");
    MediaTaskStore store;
    const std::string mine =
        pavo_base::to_str(store.create_or_get("h1", "turn-mine", "conv-1", "image", "m", Dict{}).task.get("task_id"));
    const std::string done =
        pavo_base::to_str(store.create_or_get("h2", "turn-mine", "conv-1", "image", "m", Dict{}).task.get("task_id"));
    store.update(done, {{"status", "completed"}});
    // Uses the hash h1 again under another turn, which has to give a separate task: were it the
    // same one as mine, its cancel flag could not stay false below.
    const std::string other =
        pavo_base::to_str(store.create_or_get("h1", "turn-other", "conv-2", "image", "m", Dict{}).task.get("task_id"));
    // Of three tasks one is counted: the second is already completed, and the third belongs to a
    // turn that was not prepared here.
    EXPECT_EQ(cancel_prepared_media_tasks(), 1U);
    EXPECT_EQ(store.get(mine)->get("cancel_requested"), Value(true));
    EXPECT_EQ(store.get(mine)->get("progress_text"), Value("Cancellation requested."));
    EXPECT_EQ(store.get(done)->get("cancel_requested"), Value(false));
    EXPECT_EQ(store.get(other)->get("cancel_requested"), Value(false));
}

// The turn hooks hand the Agnes chat path the media module's detector, so an
// explicit picture or video command on that model reaches the media tools.
TEST(MediaTools, AgnesTurnsDetectPicturesAndVideosThroughTheTurnHooks) {
    pavo_runtime::core::TurnHooks hooks;
    add_media_turn_hooks(hooks);
    // The detector is handed on in the calls below, so the test stops here if the hook was not
    // set.
    ASSERT_TRUE(hooks.detect_visual_media);
    EXPECT_EQ(pavo_runtime::core::agnes_media_intent("帮我画一张猫咪头像", hooks.detect_visual_media), "image");
    EXPECT_EQ(pavo_runtime::core::agnes_media_intent("生成一段海浪的视频", hooks.detect_visual_media), "video");
    // This sentence names video but asks how to connect a video model, so the word alone must not
    // be taken for a command.
    EXPECT_EQ(pavo_runtime::core::agnes_media_intent("怎么接入视频模型", hooks.detect_visual_media), "");
    EXPECT_EQ(pavo_runtime::core::agnes_media_intent("帮我画一张猫咪头像"), "")
        << "without the hook only music is seen";
}
