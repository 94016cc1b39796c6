// The per-turn media context file from a real state with PNG and MP4
// attachments, its reader, the capability entries and the prompt block.
#include <gtest/gtest.h>

#include <filesystem>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/registry.h"
#include "pavo_runtime/media/mcp/turn_hooks.h"
#include "server_fixture.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using namespace pavo_runtime;
using namespace pavo_runtime::core;
using namespace pavo_runtime::media::mcp;

namespace {

// The pieces are copied into strings of their own, so the result stays usable after the text it
// was cut from, often a temporary, is gone.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (auto l : pavo_base::splitlines(text)) out.emplace_back(l);
    return out;
}

// Five attachments of which the turn context is expected to list three. The document has no media
// kind, and the entry with status "Ready" repeats the path of the picture before it; neither gets
// an entry of its own. The tests read the result by position, so the order here (picture, video,
// web address) must be kept.
Dict session_with(const fs::path& png, const fs::path& mp4) {
    List attachments{
        Dict{{"status", "parsed"}, {"file_id", "doc-1"}, {"file_name", "a.docx"}},
        Dict{{"status", "ready"},
             {"media_kind", " Image "},
             {"source_path", ""},
             {"stored_path", png.string()},
             {"size_bytes", 10.75}},
        Dict{{"status", "ready"},
             {"media_kind", "video"},
             {"source_path", mp4.string()},
             {"file_id", "up-v"},
             {"file_name", "clip.MP4"},
             {"size_bytes", "2048"}},
        Dict{{"status", "Ready"}, {"media_kind", "image"}, {"source_path", png.string()}},
        Dict{{"status", "ready"},
             {"media_kind", "image"},
             {"source_path", "HTTPS://Example.com/x.gif"},
             {"size_bytes", 512}},
    };
    return Dict{{"id", "conv-1"}, {"attachments", attachments}};
}

} // namespace

TEST(MediaTurnContext, AttachmentsAreRegisteredWrittenSortedAndReadBack) {
    mcp_fixture::Media media;
    const fs::path png = media.dir / "shots" / "cat.png";
    const fs::path mp4 = media.dir / "shots" / "clip.MP4";
    testing_support::write_file(png, "png");
    testing_support::write_file(mp4, "mp4");
    // Held here instead of being left to prepare's default, so that what the call changes in the
    // state can be looked at afterwards.
    const pavo_state::StateRef state = pavo_state::StateRef::make();
    const Dict payload = media.prepare("turn-1", Value(session_with(png, mp4)), state);
    // The state's media selection is normalised in place.
    EXPECT_TRUE(state.has(&pavo_state::AccountState::media_models));
    // The keys are compared as a list, so their order counts too: a new key has to be entered here
    // at the place where the payload gets it.
    EXPECT_EQ(payload.keys(),
              (std::vector<std::string>{"schema_version", "turn_id", "conversation_id", "agent_id", "prompt",
                                        "response_language", "forced_media_intent", "media_models", "media_parameters",
                                        "capabilities", "available_model_capabilities", "attachments", "recent_media",
                                        "created_at", "process_id"}));
    EXPECT_EQ(payload.get("agent_id"), Value("codex"));
    const List attachments = payload.get("attachments").as_list();
    // A fatal check, since the lines below index the list and must not run on a shorter one.
    ASSERT_EQ(attachments.size(), 3U);
    const Dict image = attachments[0].as_dict();
    // The picture came without file_id or file_name. Its id is made from its kind and a number,
    // and its name is the last part of its path, cat.png; the video, which has a file_id, keeps
    // "up-v".
    EXPECT_EQ(image.get("id"), Value("reference-image-1"));
    EXPECT_EQ(image.get("name"), Value("cat.png"));
    // The expected path is resolved the same way, because a temporary folder may be reached
    // through a symbolic link and its plain spelling would then differ.
    EXPECT_EQ(image.get("path"), Value(fs::weakly_canonical(png).string()));
    EXPECT_EQ(image.get("media_id"), Value("reference-image-1"));
    // The nine characters compared are just the prefix; the rest of the id is left open.
    EXPECT_EQ(pavo_base::to_str(image.get("artifact_id")).substr(0, 9), "artifact-");
    const Dict video = attachments[1].as_dict();
    EXPECT_EQ(video.get("id"), Value("up-v"));
    // The size: a number as stored with its fraction cut, a text kept in its
    // place read as its integer.
    EXPECT_EQ(image.get("size_bytes"), Value(10));
    EXPECT_EQ(video.get("size_bytes"), Value(2048));
    EXPECT_EQ(attachments[2].get("size_bytes"), Value(512));
    // A web address is kept letter for letter, with its capitals, and is not resolved like a file
    // path.
    EXPECT_EQ(attachments[2].get("path"), Value("HTTPS://Example.com/x.gif"));
    // Registered assets lead the recent media, the last registered first.
    const List recent = payload.get("recent_media").as_list();
    ASSERT_EQ(recent.size(), 3U);
    EXPECT_EQ(recent[0].get("media_id"), attachments[2].get("media_id"));

    // The file: indent 2, keys sorted, read back as the same object.
    const std::string text = testing_support::read_file(media.dir / "turn.json");
    // The opening shows the indent and the sorting together: "agent_id" comes first in the file,
    // while the payload itself starts with "schema_version".
    EXPECT_TRUE(text.starts_with("{\n  \"agent_id\": \"codex\",\n  \"attachments\": [")) << text.substr(0, 80);
    const std::optional<MediaTurnContext> read = read_media_turn_context();
    ASSERT_TRUE(read);
    const Dict back = to_dict(*read);
    // Both sides are written with sorted keys, since the file's order differs from the payload's;
    // what is compared is the content.
    EXPECT_EQ(pavo_base::to_json(Value(back), {.sort_keys = true}),
              pavo_base::to_json(Value(payload), {.sort_keys = true}));

    // The next turn registers the same attachments under the same ids.
    const Dict next = media.prepare("turn-2", Value(session_with(png, mp4)));
    EXPECT_EQ(next.get("attachments").as_list()[1].get("media_id"), Value("up-v"));
    // Still three and not six: registering an attachment again under the same id replaces its
    // entry, which then carries the newer turn's id.
    EXPECT_EQ(next.get("recent_media").as_list().size(), 3U);
    EXPECT_EQ(next.get("recent_media").as_list()[0].get("turn_id"), Value("turn-2"));
}

TEST(MediaTurnContext, ReaderEdges) {
    testing_support::TempDir dir;
    // No file gives an empty result, and so does valid JSON that is not an object, such as the
    // list below. Text that cannot be parsed throws instead.
    EXPECT_FALSE(read_media_turn_context(dir / "missing.json"));
    testing_support::write_file(dir / "list.json", "[]");
    EXPECT_FALSE(read_media_turn_context(dir / "list.json"));
    testing_support::write_file(dir / "bad.json", "{nope");
    try {
        read_media_turn_context(dir / "bad.json");
        // Reached when nothing was thrown.
        FAIL();
    } catch (const std::exception& e) {
        // Just the fixed beginning is compared; the cause that follows it may be worded freely.
        EXPECT_TRUE(std::string(e.what()).starts_with("Pavo media turn context is unreadable: ")) << e.what();
    }
}

// A background conversation's context lies beside its own Codex home; one
// without a home is refused in the window's language, never handed the
// window's file.
TEST(MediaTurnContext, AConversationWithoutAHomeOfItsOwnIsRefused) {
    const ConversationRuntimeState bare{RuntimeValues{}};
    try {
        // The returned path is dropped, as the call is expected to throw. An exception of a type
        // other than AgentRuntimeError is not caught below and fails the test.
        agent_tools::media_context_file(bare);
        ADD_FAILURE() << "a context file was given";
    } catch (const AgentRuntimeError& e) {
        EXPECT_STREQ(e.what(), "当前会话没有自己的 Codex 目录，无法准备媒体上下文。");
    }
}

TEST(MediaCapabilities, EntriesByKind) {
    // A music entry has these six keys and nothing more; a video entry goes on after them with its
    // own group, of which "advanced_parameters" comes last.
    const Dict music = pavo_runtime::core::to_dict(model_capability("music", "tencent-gl-music-3.0-clip"));
    EXPECT_EQ(music.keys(), (std::vector<std::string>{"kind", "model", "display_name", "selectable_parameters",
                                                      "best_for", "rules"}));
    // Only "video" exactly gets the video group.
    EXPECT_FALSE(model_capability("Video", "doubao-seedance-2-0-260128").video);
    const Dict agnes = pavo_runtime::core::to_dict(model_capability("video", "agnes-video-2.5-flash"));
    EXPECT_EQ(agnes.keys().back(), "advanced_parameters");
    const Dict seedance = pavo_runtime::core::to_dict(model_capability("video", "doubao-seedance-2-0-260128"));
    EXPECT_EQ(seedance.get("four_k_mode"), Value("1080p generation + super-resolution output"));
    // A model that is not known still gets an entry, with the given name as its display name.
    EXPECT_EQ(model_capability("image", "unknown-model").display_name, "unknown-model");
    const Dict catalog = pavo_runtime::core::to_dict(full_media_capability_catalog());
    std::size_t n = 0;
    // Adds up the models of all kinds, so a model added to or taken from the catalog changes the
    // total below.
    for (const auto& [kind, list] : catalog) n += list.as_list().size();
    EXPECT_EQ(n, 13U);
    EXPECT_EQ(catalog.keys(), (std::vector<std::string>{"video", "music", "image"}));
}

TEST(MediaPromptBlock, FixedLinesSelectionsAndSections) {
    // The turn hands its context over as the window wrote it.
    pavo_runtime::core::TurnHooks hooks;
    // Fills in the hook called below, so it has to come first.
    add_media_turn_hooks(hooks);
    // Capabilities, attachments and recent media are left out on purpose: the block then shows {}
    // for the first and a fixed sentence for each of the other two.
    const Dict payload{{"media_models", Dict{{"video", "视频-1"}}},
                       {"media_parameters", Dict{{"video", Dict{{"duration", "4"}}}}}};
    const std::vector<std::string> lines = lines_of(hooks.media_prompt_context(media_turn_context_of(payload)));
    // Twenty lines up to index 19, one sentence for each empty section and the closing tag: 20 + 1
    // + 1 + 1 = 23.
    ASSERT_EQ(lines.size(), 23U);
    EXPECT_EQ(lines[0], "<pavo-media-context>");
    EXPECT_EQ(lines[15], R"(Selected models: {"video": "视频-1"})");
    EXPECT_EQ(lines[16], R"(Selected persistent size/format preferences: {"video": {"duration": "4"}})");
    EXPECT_EQ(lines[17], "Selected model capabilities: {}");
    EXPECT_EQ(lines[20], "No reference image or video is attached in this turn.");
    EXPECT_EQ(lines[21], "No reusable media has been registered for this conversation yet.");
    EXPECT_EQ(lines[22], "</pavo-media-context>");

    List recent, attached;
    // Thirty of each, to go past the limit on recent media and show that attachments are not cut
    // at the same number.
    for (int i = 0; i < 30; ++i) {
        // These entries use the other key names: id, type, filename and path. The block prints
        // them as media_id, kind, name and local_path, and the empty local_path gives way to path.
        recent.push_back(Dict{{"id", "m" + std::to_string(i)},
                              {"type", "image"},
                              {"filename", "f.png"},
                              {"local_path", ""},
                              {"path", "/p a/f=1.png"}});
        attached.push_back(Dict{{"media_id", "a" + std::to_string(i)}, {"kind", "video"}, {"name", "n"}});
    }
    const std::vector<std::string> many = lines_of(
        media_prompt_context(media_turn_context_of(Dict{{"attachments", attached}, {"recent_media", recent}})));
    // Twenty lines, a heading at 20, thirty attachments at 21 to 50, a heading at 51, twenty-four
    // recent entries at 52 to 75 and the closing tag at 76, which makes 77.
    ASSERT_EQ(many.size(), 20U + 1 + 30 + 1 + 24 + 1);
    // A field without a value keeps its name with nothing after the equals sign, so every line has
    // the same fields.
    EXPECT_EQ(many[21], "- media_id=a0 artifact_id= kind=video name=n local_path= source_task_id=");
    EXPECT_EQ(many[52], "- media_id=m0 artifact_id= kind=image name=f.png local_path=/p a/f=1.png source_task_id=");
    // The first 24 are kept in the order given: 52 + 23 = 75 is m23, and m24 to m29 are left out.
    EXPECT_EQ(many[75], "- media_id=m23 artifact_id= kind=image name=f.png local_path=/p a/f=1.png source_task_id=");
}

TEST(MediaToolRegistry, OrderDuplicatesAndDescriptors) {
    ToolRegistry r;
    EXPECT_TRUE(r.list().empty());
    // "b" goes in before "a", so the list below shows the order of registration and not the
    // alphabet.
    r.add({"b", "B", Dict(), nullptr});
    r.add({"a", "A", Dict(), nullptr, true, true});
    try {
        // The description differs from the first one; the name alone makes it a duplicate.
        r.add({"b", "again", Dict(), nullptr});
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "duplicate media tool: b");
    }
    // Compared as text, so key order and spacing count. "b" still has its first description after
    // the refused call, and the two flags given for "a" appear as its read-only and idempotent
    // hints.
    EXPECT_EQ(pavo_base::to_json(Value(r.list())),
              R"([{"name": "b", "description": "B", "inputSchema": {}, "annotations": {"readOnlyHint": false, )"
              R"("destructiveHint": false, "idempotentHint": false, "openWorldHint": true}}, {"name": "a", )"
              R"("description": "A", "inputSchema": {}, "annotations": {"readOnlyHint": true, "destructiveHint": )"
              R"(false, "idempotentHint": true, "openWorldHint": true}}])");
    // Names are matched exactly, without folding case or trimming spaces, and an unknown name
    // gives a null pointer.
    EXPECT_EQ(r.get("B"), nullptr);
    EXPECT_EQ(r.get(" b"), nullptr);
}
