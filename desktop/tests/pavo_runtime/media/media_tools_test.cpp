/*
 * Runs the local media tools against real files made by espeak-ng, sox and ffmpeg, and against
 * hand-built bytes where an exact edge is wanted. Most tests work in a temporary folder, call one
 * entry point, and compare the returned value or the error text. Where the number or shape of the
 * started programs matters, a recording runner is passed in and its command list is read
 * afterwards; the probe test uses runners that start nothing. Tests that also watch for leftover
 * processes create the watcher before the first program starts and ask for survivors at the end.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "media_fixtures.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/audio_metadata.h"
#include "pavo_runtime/media/ffmpeg_composition.h"
#include "pavo_runtime/media/runtime_resolver.h"
#include "pavo_runtime/media/video_preview.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"

using media_fixtures::make_clip;
using media_fixtures::sh;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Writes the least significant byte first, as RIFF fields require: 16000 is 0x3E80 and becomes 80
// 3E 00 00. The masks cut each shifted value down to one byte before the cast.
std::string le32(std::uint32_t v) {
    return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char((v >> 24) & 255)};
}
std::string le16(std::uint16_t v) {
    return std::string{char(v & 255), char(v >> 8)};
}
// A PCM WAV of `frames` mono 16-bit frames at `rate`.
std::string wav_bytes(std::uint32_t frames, std::uint32_t rate) {
    // Two zero bytes per frame, so the sound is silence and its length in bytes is twice `frames`.
    const std::string data(frames * 2, '\0');
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's head make the 36. The whole header is therefore 44 bytes, which the
    // cut-short case below counts on. The byte rate is rate * 2 because a mono 16-bit frame takes
    // 2 bytes.
    return "RIFF" + le32(36 + static_cast<std::uint32_t>(data.size())) + "WAVE" + "fmt " + le32(16) + le16(1) +
           le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" +
           le32(static_cast<std::uint32_t>(data.size())) + data;
}

// The default script exits with 0 at once, which is enough where a tool has to be found but not
// used. Callers pass paths in folders that do not exist yet and leave their creation to
// write_file.
void make_executable(const fs::path& path, const std::string& script = "#!/bin/sh\nexit 0\n") {
    write_file(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

} // namespace

// Needs espeak-ng, sox and ffmpeg on the machine. The ASSERTs end the test when one of them fails,
// since the reads below would then have no file to work on.
TEST(AudioMetadata, RealAudioFromEspeakSoxAndFfmpeg) {
    TempDir dir;
    ASSERT_TRUE(sh("espeak-ng -w " + media_fixtures::quoted(dir / "speech.wav") + " 'hello there'"));
    ASSERT_TRUE(sh("sox -n -r 16000 -c 2 " + media_fixtures::quoted(dir / "tone.wav") + " synth 0.5 sine 440"));
    // The extension is in capitals so that the audio/mpeg check below also covers matching it
    // without regard to case.
    ASSERT_TRUE(sh("ffmpeg -nostdin -y -f lavfi -i sine=duration=1 -c:a libmp3lame " +
                   media_fixtures::quoted(dir / "tone.MP3")));

    const auto speech = pavo_runtime::media::local::read_audio_metadata(dir / "speech.wav");
    EXPECT_EQ(speech.mime_type, "audio/wav");
    EXPECT_EQ(speech.duration_source, "wave");
    EXPECT_EQ(speech.channels, 1);
    EXPECT_EQ(speech.sample_rate, 22050);
    EXPECT_GT(speech.duration_ms, 300);
    EXPECT_EQ(speech.size_bytes, static_cast<std::int64_t>(fs::file_size(dir / "speech.wav")));

    // The 99 is a usage duration that would give 99000 ms if it were believed. The header wins:
    // half a second at 16000 Hz is 8000 frames, so 500 ms.
    const auto tone = pavo_runtime::media::local::read_audio_metadata(dir / "tone.wav", 99);
    // Comparing the whole JSON text fixes the order of the keys as well as their values.
    EXPECT_EQ(pavo_base::to_json(tone.as_dict()),
              "{\"mime_type\": \"audio/wav\", \"duration_ms\": 500, \"size_bytes\": " +
                  std::to_string(fs::file_size(dir / "tone.wav")) +
                  ", \"readable\": true, \"duration_source\": \"wave\", \"channels\": 2, \"sample_rate\": 16000}")
        << "a usage duration does not count for WAV";

    // For an MP3 the duration is taken from the usage value, here given as text in seconds: "12.5"
    // becomes 12500 ms.
    const auto mp3 = pavo_runtime::media::local::read_audio_metadata(dir / "tone.MP3", "12.5");
    EXPECT_EQ(mp3.mime_type, "audio/mpeg");
    EXPECT_EQ(mp3.duration_ms, 12500);
    EXPECT_EQ(mp3.duration_source, "provider_usage");
    // Channels of an MP3 read as null rather than 0, so a caller can tell unknown from a count.
    EXPECT_EQ(
        pavo_base::to_json(pavo_runtime::media::local::read_audio_metadata(dir / "tone.MP3").as_dict().get("channels")),
        "null");
}

TEST(AudioMetadata, HeadersDurationsAndRefusals) {
    TempDir dir;
    // One row is one file. An empty `usage` means no duration was supplied, which is not the same
    // as 0: the k.mp3 row reads "unavailable" and the l.mp3 row "provider_usage".
    struct Case {
        std::string name;
        std::string bytes;
        pavo_base::Value usage;
        std::string expected; // duration_ms/duration_source, or the error
    };
    // Halves round to the even number: 5 frames at 2000 Hz are 2.5 ms and give 2, 3 frames are 1.5
    // ms and also give 2, 1 frame is 0.5 ms and gives 0. The usage rows do the same, 62.5 to 62
    // and 187.5 to 188. A rate of 0 must not be divided by. The empty .ogg shows that emptiness is
    // checked before the format, and ".mp3" alone is a file name without an extension. An MP3
    // starts with ID3 or eleven set bits, so FF E0 passes and FF DF does not.
    const Case cases[] = {
        {"a.wav", wav_bytes(5, 2000), {}, "2 wave"},
        {"b.wav", wav_bytes(3, 2000), {}, "2 wave"},
        {"c.wav", wav_bytes(1, 2000), {}, "0 wave"},
        {"d.wav", wav_bytes(8000, 16000), 12, "500 wave"},
        {"e.wav", wav_bytes(0, 8000), {}, "0 wave"},
        {"f.wav", wav_bytes(10, 0), {}, "0 wave"},
        // A download cut short: the header promises a second, the file holds a quarter of it.
        {"cut.wav", wav_bytes(16000, 16000).substr(0, 44 + 4000 * 2), {}, "250 wave"},
        {"g.wav", "\xFF\xFB\x90\x00 mp3 frames", {}, "WAV audio is not readable"},
        {"h.ogg", "", {}, "audio file is empty"},
        {"i.ogg", "OggS", {}, "unsupported audio format: .ogg"},
        {"noext", "data", {}, "unsupported audio format: application/octet-stream"},
        {".mp3", "ID3", {}, "unsupported audio format: application/octet-stream"},
        {"j.mp3", "\xFF", {}, "MP3 audio header is invalid"},
        {"k.mp3", "\xFF\xFB", {}, "0 unavailable"},
        {"l.mp3", "\xFF\xE0", 0, "0 provider_usage"},
        {"m.mp3", "\xFF\xDF", {}, "MP3 audio header is invalid"},
        {"n.mp3", "ID3 anything", -1, "0 provider_usage"},
        {"o.mp3", "ID3", 0.0625, "62 provider_usage"},
        {"p.mp3", "ID3", 0.1875, "188 provider_usage"},
        {"q.mp3", "ID3", "abc", "could not convert string to float: 'abc'"},
    };
    for (const Case& c : cases) {
        write_file(dir / c.name, c.bytes);
        std::string got;
        // Success and failure both end up as one string, so a row can expect either without a
        // second table.
        try {
            const auto m = pavo_runtime::media::local::read_audio_metadata(dir / c.name, c.usage);
            got = std::to_string(m.duration_ms) + " " + m.duration_source;
            // The rate itself is reported as the header has it, even though no duration can be
            // worked out from it.
            if (c.name == "f.wav") {
                EXPECT_EQ(m.sample_rate, 0);
            }
        } catch (const std::exception& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // rethrow_if_nested throws the inner error if there is one and otherwise does nothing, so the
    // expectation fails when the reader's own error is not attached to the outer one.
    try {
        pavo_runtime::media::local::read_audio_metadata(dir / "g.wav");
    } catch (const pavo_runtime::media::local::AudioMetadataError& e) {
        EXPECT_THROW(std::rethrow_if_nested(e), pavo_runtime::media::local::AudioMetadataError)
            << "the reader's error is the cause";
    }
    // A file that is not there surfaces as a filesystem error, not as an AudioMetadataError, so
    // callers have to handle the two separately.
    EXPECT_THROW(pavo_runtime::media::local::read_audio_metadata(dir / "missing.wav"), fs::filesystem_error);
}

TEST(FfmpegResolver, SourcesInOrderEnvironmentRuntimeTreeThenPath) {
    TempDir dir;
    testing_support::ScopedEnv env;
    // Values already set on the machine would win over the other sources, so both variables are
    // removed first.
    env.set("PAVO_FFMPEG_PATH", std::nullopt);
    env.set("PAVO_FFPROBE_PATH", std::nullopt);
    const fs::path runtime = dir / "runtime";
    const fs::path bin = dir / "bin";
    fs::create_directories(runtime);
    make_executable(bin / "ffmpeg");
    // PATH is narrowed to this one folder, otherwise an installed FFmpeg could be found and the
    // "not_installed" result would depend on the machine.
    env.set("PATH", bin.string());
    EXPECT_EQ(
        pavo_base::to_json(pavo_runtime::media::local::FFmpegRuntimeResolver(runtime).status()),
        R"({"available": false, "ffmpeg_path": "", "ffprobe_path": "", "source": "not_installed", "message": "FFmpeg runtime 尚未安装"})")
        << "ffmpeg alone on PATH is not enough";
    make_executable(bin / "ffprobe");
    auto found = pavo_runtime::media::local::FFmpegRuntimeResolver(runtime).detect();
    EXPECT_EQ(found.source, "system_path");
    // The resolver reports canonical paths, so the expected side is made canonical too; a
    // temporary folder may itself lie behind a symbolic link.
    EXPECT_EQ(found.ffprobe_path, fs::canonical(bin / "ffprobe").string());

    // The tree: a copy directly in the root wins over one deeper; names in any case.
    make_executable(runtime / "a" / "deep" / "ffmpeg");
    // The upper-case name in the root has to beat a/deep/ffmpeg, while ffprobe exists only in b.
    // The two tools of a pair may thus come from different folders of the tree.
    make_executable(runtime / "FFMPEG");
    make_executable(runtime / "b" / "ffprobe");
    env.set("PAVO_FFMPEG_PATH", (bin / "ffmpeg").string()); // one variable alone counts for nothing
    found = pavo_runtime::media::local::FFmpegRuntimeResolver(runtime).detect();
    EXPECT_EQ(found.source, "pavo_runtime");
    EXPECT_EQ(found.ffmpeg_path, fs::canonical(runtime / "FFMPEG").string());
    EXPECT_EQ(found.ffprobe_path, fs::canonical(runtime / "b" / "ffprobe").string());
    EXPECT_EQ(found.message, "FFmpeg runtime 可用");

    // With both variables set the environment wins although the tree still holds a usable pair.
    // The blanks around the path are there to show that they are trimmed.
    env.set("PAVO_FFPROBE_PATH", "  " + (bin / "ffprobe").string() + " ");
    found = pavo_runtime::media::local::FFmpegRuntimeResolver(runtime).detect();
    EXPECT_EQ(found.source, "environment");
    EXPECT_EQ(found.ffmpeg_path, fs::canonical(bin / "ffmpeg").string());

    // The tree and PATH both still offer working pairs, so falling back would show up here as an
    // available runtime instead of the default status.
    env.set("PAVO_FFPROBE_PATH", (dir / "missing").string());
    EXPECT_EQ(pavo_runtime::media::local::FFmpegRuntimeResolver(runtime).detect(),
              pavo_runtime::media::local::FFmpegRuntimeStatus{})
        << "a broken pair from the environment does not fall back";

    env.set("PAVO_FFMPEG_PATH", std::nullopt);
    env.set("PAVO_FFPROBE_PATH", std::nullopt);
    const fs::path other = dir / "other";
    // PATH still points at the folder with a working pair, yet the result is unavailable: an
    // unusable hit in the tree ends the search rather than passing it on to PATH.
    fs::create_directories(other / "ffprobe"); // a folder of that name is the first hit
    make_executable(other / "ffmpeg");
    EXPECT_FALSE(pavo_runtime::media::local::FFmpegRuntimeResolver(other).detect().available);

    // A file of the name that cannot run is no tool: taken for one, a copy
    // without its execute bit would read "FFmpeg runtime 可用" while every
    // FFmpeg run after it fails; the runtime reads as not installed instead,
    // so the environment manager offers to install it.
    const fs::path unrunnable = dir / "unrunnable";
    testing_support::write_file(unrunnable / "ffmpeg", "not a program");
    // Takes away the execute bit and leaves the file readable, so existence alone cannot make it
    // count as a tool.
    fs::permissions(unrunnable / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
    make_executable(unrunnable / "ffprobe");
    found = pavo_runtime::media::local::FFmpegRuntimeResolver(unrunnable).detect();
    EXPECT_FALSE(found.available);
    EXPECT_EQ(found.source, "not_installed");
}

TEST(VideoPreview, AFrameIsExtractedOnceAndCached) {
    TempDir dir;
    // Created before the first program runs, as the check at the end asks which of the started
    // processes are still alive.
    testing_support::StartedProcesses processes;
    // The clip is wider than 1280 so that the scale filter has something to shrink, and the blank
    // in its name has to survive into the preview's name.
    ASSERT_TRUE(make_clip(dir / "My Clip.mp4", 1, true, "1920x1080"));
    media_fixtures::RecordingRunner recorder;
    pavo_runtime::media::local::PreviewOptions options{
        .preview_root = dir / "previews", .ffmpeg_path = "/usr/bin/ffmpeg", .runner = recorder.runner()};
    const std::string preview = pavo_runtime::media::local::ensure_video_preview(dir / "My Clip.mp4", options);
    ASSERT_FALSE(preview.empty());
    EXPECT_EQ(fs::path(preview).parent_path(), fs::canonical(dir / "previews"));
    EXPECT_TRUE(fs::path(preview).filename().string().starts_with("My Clip-"));
    EXPECT_EQ(fs::path(preview).extension(), ".jpg");
    // The name is the video's stem, a hyphen and 24 more characters. Those characters keep the
    // previews of different versions of one video apart.
    EXPECT_EQ(fs::path(preview).stem().string().size(), std::string("My Clip-").size() + 24);
    ASSERT_EQ(recorder.commands.size(), 1u);
    // The position is part of the expectation, so adding an argument before it means changing this
    // index. min(1280,iw) avoids enlarging small videos, and -2 keeps the aspect ratio with an
    // even height: 1920x1080 becomes 1280x720.
    EXPECT_EQ(recorder.commands[0][13], "scale='min(1280,iw)':-2");
    EXPECT_TRUE(sh("ffprobe -v error -show_entries stream=width -of csv=p=0 " + media_fixtures::quoted(preview) +
                   " | grep -qx 1280"))
        << "the frame is at most 1280 wide";
    // The same path together with an unchanged command count proves a cache hit; the path alone
    // could also come from extracting the frame again.
    EXPECT_EQ(pavo_runtime::media::local::ensure_video_preview(dir / "My Clip.mp4", options), preview);
    EXPECT_EQ(recorder.commands.size(), 1u) << "the second call starts no ffmpeg";
    for (const auto& entry : fs::directory_iterator(dir / "previews"))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();

    // The video changes: a new cache file, the old one stays.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
    // UTIME_OMIT leaves the access time as it is and only the modification time moves. The bytes
    // of the video stay the same, so the new preview name must come from the time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "My Clip.mp4").c_str(), times, 0), 0);
    const std::string changed = pavo_runtime::media::local::ensure_video_preview(dir / "My Clip.mp4", options);
    EXPECT_NE(changed, preview);
    EXPECT_TRUE(fs::exists(preview));
    EXPECT_TRUE(processes.survivors().empty());
}

TEST(VideoPreview, MissingInputsGiveNoPreview) {
    TempDir dir;
    write_file(dir / "empty.mp4", "");
    write_file(dir / "broken.mp4", "not a video");
    fs::create_directories(dir / "folder.mp4");
    media_fixtures::RecordingRunner recorder;
    pavo_runtime::media::local::PreviewOptions options{
        .preview_root = dir / "previews", .ffmpeg_path = "/usr/bin/ffmpeg", .runner = recorder.runner()};
    ::testing::internal::CaptureStderr();
    // These inputs are turned down before any work starts: no command is recorded and the preview
    // folder is not even created. The capture is closed before the broken file is tried, so the
    // silence is required of these three alone.
    for (const char* name : {"empty.mp4", "folder.mp4", "missing.mp4"})
        EXPECT_EQ(pavo_runtime::media::local::ensure_video_preview(dir / name, options), "") << name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing is logged";
    EXPECT_TRUE(recorder.commands.empty());
    EXPECT_FALSE(fs::exists(dir / "previews"));
    // This file has bytes in it, so it passes the first checks and reaches ffmpeg, which raises
    // the count to one.
    EXPECT_EQ(pavo_runtime::media::local::ensure_video_preview(dir / "broken.mp4", options), "")
        << "ffmpeg fails on it";
    EXPECT_EQ(recorder.commands.size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir / "previews")) << "no temporary file is left";
    // The clip is valid here, leaving the missing program as the only cause. It too gives an empty
    // path and no exception.
    options.ffmpeg_path = (dir / "no-ffmpeg").string();
    ASSERT_TRUE(make_clip(dir / "ok.mp4", 1, true));
    EXPECT_EQ(pavo_runtime::media::local::ensure_video_preview(dir / "ok.mp4", options), "");
}

TEST(Composition, ArgumentListsAreExact) {
    // -n makes ffmpeg refuse an existing output, -c copy keeps both streams without encoding them
    // again, and +faststart puts the MP4 index at the front of the file.
    EXPECT_EQ(pavo_runtime::media::local::native_audio_remux_command("ff", "in.mp4", "out.mp4"),
              (std::vector<std::string>{"ff", "-nostdin", "-hide_banner", "-n", "-i", "in.mp4", "-map", "0:v:0", "-map",
                                        "0:a:0", "-c", "copy", "-movflags", "+faststart", "out.mp4"}));
    EXPECT_EQ(pavo_runtime::media::local::concat_command("ff", "m.txt", "j.mp4").size(), 17u);
    struct Case {
        double volume;
        std::string text;
    };
    // Volumes are held between 0 and 1 and printed with three decimals. NaN has no place in that
    // range and becomes 0; 0.0004 rounds down to 0.000 and 0.9996 up to 1.000.
    for (const Case& c :
         {Case{2, "1.000"}, Case{-0.5, "0.000"}, Case{0.25, "0.250"}, Case{NAN, "0.000"}, Case{0.18, "0.180"},
          Case{INFINITY, "1.000"}, Case{-INFINITY, "0.000"}, Case{0.0004, "0.000"}, Case{0.9996, "1.000"}}) {
        const auto command = pavo_runtime::media::local::background_music_mix_command("ff", "v", "m", "o", c.volume);
        ASSERT_EQ(command.size(), 25u);
        // Element 11 is the filter graph. duration=first ends the mix with the episode's own
        // sound, whatever the music's length, and normalize=0 stops amix from lowering the voices
        // because a second input is present.
        EXPECT_EQ(command[11],
                  "[1:a:0]volume=" + c.text +
                      "[bgm];[0:a:0][bgm]amix=inputs=2:duration=first:dropout_transition=2:normalize=0[mixed]");
    }
}

TEST(Composition, TwoShotsKeepTheirAudioAndMusicIsMixedUnderIt) {
    TempDir dir;
    testing_support::StartedProcesses processes;
    // The apostrophe and the blank in the folder name exercise the quoting of the concat manifest
    // in a real ffmpeg run.
    const fs::path shots = dir / "it's shots";
    fs::create_directories(shots);
    ASSERT_TRUE(make_clip(shots / "one.mp4", 1));
    ASSERT_TRUE(make_clip(shots / "two.mp4", 1));
    ASSERT_TRUE(sh("sox -n -r 44100 -c 2 " + media_fixtures::quoted(dir / "music.wav") + " synth 0.3 sine 220"));
    media_fixtures::RecordingRunner recorder;
    pavo_runtime::media::local::CompositionRequest request{.ffmpeg_path = "ffmpeg",
                                                           .ffprobe_path = "ffprobe",
                                                           .video_paths = {shots / "one.mp4", shots / "two.mp4"},
                                                           .output_path = dir / "out" / "episode.mp4",
                                                           .runner = recorder.runner()};
    EXPECT_EQ(pavo_runtime::media::local::compose_episode(request), dir / "out" / "episode.mp4");
    // Without music the concat run has index 2 and the remux index 4. Adding or dropping a probe
    // in compose_episode shifts these numbers.
    ASSERT_EQ(recorder.commands.size(), 6u);
    EXPECT_EQ(recorder.commands[2][5], "concat");
    EXPECT_EQ(recorder.commands[4][7], "0:v:0") << "the last run is the remux";
    EXPECT_TRUE(pavo_runtime::media::local::probe_has_audio("ffprobe", dir / "out" / "episode.mp4"));
    // awk exits with 0 when the duration is above 1.8 seconds. Two clips of one second pass, while
    // an episode that lost a shot would be near 1.
    EXPECT_TRUE(sh("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                   media_fixtures::quoted(dir / "out" / "episode.mp4") + " | awk '{exit !($1 > 1.8)}'"))
        << "both shots are in the episode";
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("pavo-compose-")) << "the work folder is removed";
    // Inside single quotes an apostrophe is written by closing the quote, adding an escaped
    // apostrophe and opening the quote again.
    EXPECT_EQ(pavo_runtime::media::local::concat_manifest_line(shots / "one.mp4"),
              "file '" + fs::canonical(dir.path()).string() + "/it'\\''s shots/one.mp4'");

    request.music_path = dir / "music.wav";
    request.output_path = dir / "out" / "with music.mp4";
    // Emptied so that the indexes below count from the start of the second composition.
    recorder.commands.clear();
    pavo_runtime::media::local::compose_episode(request);
    // With music the mix run takes the remux's place at index 4. The request sets no volume, so
    // 0.180 is the default; the 19 characters are exactly the compared prefix.
    EXPECT_EQ(recorder.commands[4][11].substr(0, 19), "[1:a:0]volume=0.180");
    EXPECT_TRUE(pavo_runtime::media::local::probe_has_audio("ffprobe", request.output_path));

    // The same request is sent again, and the file it has just produced is now the reason for the
    // refusal.
    EXPECT_EQ(failure_text([&] { pavo_runtime::media::local::compose_episode(request); }),
              "输出文件已存在，拒绝覆盖：" + request.output_path.string());
    EXPECT_TRUE(processes.survivors().empty());
}

TEST(Composition, SilentShotsAndBadInputsAreRefused) {
    TempDir dir;
    ASSERT_TRUE(make_clip(dir / "voice.mp4", 1));
    ASSERT_TRUE(make_clip(dir / "silent.mp4", 1, true));
    write_file(dir / "zero.mp4", "");
    // Returns the error text, or an empty string when the composition succeeds. The calls share
    // one output path, so a refused call that left a file behind would make the last one fail.
    auto compose = [&](std::vector<fs::path> shots, std::optional<fs::path> music = std::nullopt) {
        return failure_text([&] {
            pavo_runtime::media::local::compose_episode({.ffmpeg_path = "ffmpeg",
                                                         .ffprobe_path = "ffprobe",
                                                         .video_paths = shots,
                                                         .output_path = dir / "out.mp4",
                                                         .music_path = music});
        });
    };
    EXPECT_EQ(compose({}), "没有可合成的视频镜头。");
    // One silent shot is enough to refuse the whole episode, even when it comes after a shot with
    // sound.
    EXPECT_EQ(compose({dir / "voice.mp4", dir / "silent.mp4"}),
              "当前配置的 Seedance 视频模型没有返回音轨，无法按照本项目设置生成原生对白。");
    EXPECT_EQ(compose({dir / "zero.mp4"}), "媒体文件不存在或为空：" + (dir / "zero.mp4").string());
    EXPECT_EQ(compose({dir / "voice.mp4"}, dir / "no-music.mp3"),
              "背景音乐文件不存在或为空：" + (dir / "no-music.mp3").string());
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    // A music path that is set but empty is treated like no music, unlike a path to a missing
    // file, which is an error above.
    EXPECT_TRUE(compose({dir / "voice.mp4"}, fs::path()).empty()) << "an empty music path means none";
}

TEST(Composition, TheProbeReadsStreamsAndReportsFailures) {
    TempDir dir;
    write_file(dir / "media.mp4", "x");
    struct Case {
        std::string output;
        int code;
        std::string expected;
    };
    // A stream entry without a codec_type counts as audio, while one that names video does not.
    // Valid JSON of the wrong shape reads as no audio, but broken JSON is an error. On a failed
    // run the error text is cut to its last 2000 characters, so the 1000 leading a's disappear; an
    // empty one gives a general message.
    const Case cases[] = {
        {"", 0, "false"},
        {"[1]", 0, "false"},
        {R"({"streams": null})", 0, "false"},
        {R"({"streams": []})", 0, "false"},
        {R"({"streams": [{}]})", 0, "true"},
        {R"({"streams": [{"codec_type": "video"}]})", 0, "false"},
        {R"({"streams": [{"codec_type": "Audio"}, {"codec_type": "audio"}]})", 0, "true"},
        {"{oops", 0, "ffprobe 返回了无法解析的 JSON。"},
        {"", 1, "FFmpeg 执行失败"},
        {std::string(1000, 'a') + std::string(2000, 'b'), 1, std::string(2000, 'b')},
    };
    for (const Case& c : cases) {
        // Answers in place of ffprobe. A row's output goes to stdout when its code is 0 and to
        // stderr otherwise, and the probe's own time limit has to arrive in the options.
        pavo_runtime::media::local::Runner runner = [&](const std::vector<std::string>& command,
                                                        const pavo_runtime::media::local::RunOptions& o) {
            EXPECT_EQ(command.size(), 10u);
            EXPECT_EQ(o.timeout, pavo_runtime::media::local::kProbeTimeoutSeconds);
            return pavo_runtime::media::local::CompletedProcess{command, c.code, c.code ? "" : c.output,
                                                                c.code ? c.output : ""};
        };
        std::string got;
        try {
            got = pavo_runtime::media::local::probe_has_audio("ffprobe", dir / "media.mp4", runner) ? "true" : "false";
        } catch (const pavo_runtime::media::local::MediaCompositionError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.output.substr(0, 40);
    }
    // The return type is spelled out because a body that only throws would be deduced as void and
    // would not fit Runner.
    pavo_runtime::media::local::Runner hung =
        [](const std::vector<std::string>&,
           const pavo_runtime::media::local::RunOptions&) -> pavo_runtime::media::local::CompletedProcess {
        throw pavo_runtime::media::local::RunnerTimeout("ffprobe hung");
    };
    EXPECT_THROW(pavo_runtime::media::local::probe_has_audio("ffprobe", dir / "media.mp4", hung),
                 pavo_runtime::media::local::MediaCompositionError)
        << "a hung probe fails the composition step";
}

TEST(MediaRunner, CapturesTextKillsAtTheLimitAndReportsAMissingProgram) {
    testing_support::StartedProcesses processes;
    // The output mixes both line endings with a byte that is not valid UTF-8. CR LF and a lone CR
    // become a newline, and 0xFF becomes the replacement character EF BF BD. An exit status of 3
    // is returned, not thrown.
    auto done = pavo_runtime::media::local::run_program(
        {"sh", "-c", "printf 'a\\r\\nb\\rc\\377'; printf err >&2; exit 3"}, {.capture_output = true});
    EXPECT_EQ(done.returncode, 3);
    EXPECT_EQ(done.stdout_text, "a\nb\nc\xEF\xBF\xBD");
    EXPECT_EQ(done.stderr_text, "err");
    // The shell leaves one sleep in the background and waits for another. Killing the shell alone
    // would leave them running, which the survivors check at the end would catch.
    EXPECT_THROW(pavo_runtime::media::local::run_program({"sh", "-c", "sleep 30 & sleep 30"}, {.timeout = 0.2}),
                 pavo_runtime::media::local::RunnerTimeout);
    // A program that cannot be started is an exception, unlike one that ran and returned a failing
    // status.
    EXPECT_THROW(pavo_runtime::media::local::run_program({"/nonexistent/ffmpeg"}, {}),
                 pavo_runtime::media::local::RunnerError);
    EXPECT_TRUE(processes.survivors().empty()) << "the whole process group is gone";
}
