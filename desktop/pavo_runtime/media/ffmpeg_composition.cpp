/*
 * Joins video shots into one episode by running ffprobe and FFmpeg as child processes through the
 * request's runner. Command builders only assemble argument lists, and one helper runs them and
 * turns a non-zero exit into MediaCompositionError. An episode passes through fixed stages: probe
 * every shot, refuse an existing destination, join two or more shots inside a work folder, then
 * remux or mix music into the destination. Sound is probed again after the join and on the
 * finished file, because a zero exit code alone does not prove that an audio stream survived.
 */
#include "pavo_runtime/media/ffmpeg_composition.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "pavo_base/json.h"
#include "pavo_base/temporary_folder.h"
#include "pavo_base/text.h"

namespace pavo_runtime::media::local {

namespace fs = std::filesystem;

namespace {

// NaN counts as silence; otherwise 1.7 becomes 1.0 and -0.2 becomes 0.0.
double clamp_volume(double volume) {
    if (std::isnan(volume)) return 0.0;
    return std::max(0.0, std::min(volume, 1.0));
}

// The error_code overloads keep filesystem failures from escaping as filesystem_error. When
// file_size fails it returns the largest value rather than 0, so the final test of ec is what
// catches that case.
void require_file(const fs::path& path, const std::string& message) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec)
        throw MediaCompositionError(message + path.string());
}

} // namespace

namespace {

// Returns only on exit code 0. The error text prefers stderr, then stdout, then a fixed message,
// and is cut to its end, where FFmpeg usually names the cause. A RunnerTimeout is not handled here
// and reaches the caller.
CompletedProcess checked(const std::vector<std::string>& command, const Runner& runner, const RunOptions& options) {
    CompletedProcess done = runner(std::vector<std::string>(command), options);
    if (done.returncode == 0) return done;
    std::string text = !done.stderr_text.empty()   ? done.stderr_text
                       : !done.stdout_text.empty() ? done.stdout_text
                                                   : std::string("FFmpeg 执行失败");
    text = std::string(pavo_base::strip(text));
    throw MediaCompositionError(std::string(pavo_base::cp_slice(text, -2000)));
}

} // namespace

bool probe_has_audio(const std::string& ffprobe_path, const fs::path& media_path, const Runner& runner) {
    require_file(media_path, "媒体文件不存在或为空：");
    CompletedProcess done;
    try {
        done = checked({ffprobe_path, "-v", "error", "-select_streams", "a", "-show_entries",
                        "stream=index,codec_type,codec_name,channels,duration", "-of", "json", media_path.string()},
                       runner, RunOptions{.capture_output = true, .timeout = kProbeTimeoutSeconds});
    } catch (const RunnerTimeout&) {
        throw MediaCompositionError("ffprobe 在 60 秒内没有结束，无法确认音轨：" + media_path.string());
    }
    // Empty output is read as an empty object, so it means "no audio" and not a parse error.
    const std::string output = done.stdout_text.empty() ? "{}" : done.stdout_text;
    auto parsed = pavo_base::parse_json(output);
    if (!parsed) {
        // The parser reports failure as a value. Throwing and catching it here creates the current
        // exception that throw_with_nested needs to attach as the cause.
        try {
            throw pavo_base::RuntimeError(parsed.error().message);
        } catch (...) {
            std::throw_with_nested(MediaCompositionError("ffprobe 返回了无法解析的 JSON。"));
        }
    }
    // A top-level value that is no object, or an object without "streams", gives an empty list and
    // so the answer false.
    pavo_base::Value streams =
        parsed->is_dict() ? parsed->as_dict().get("streams", pavo_base::List()) : pavo_base::Value(pavo_base::List());
    const pavo_base::List* list = streams.if_list();
    if (!list) return false;
    for (const auto& stream : *list) {
        const pavo_base::Dict* d = stream.if_dict();
        if (!d) continue;
        const pavo_base::Value type = d->get("codec_type");
        // The command already selects audio streams only, so an entry that lacks a codec_type
        // still counts as audio.
        if (!pavo_base::truthy(type)) return true;
        if (const std::string* s = type.if_string(); s && *s == "audio") return true;
    }
    return false;
}

// Maps exactly the first video and first audio stream; without a trailing "?" on the map, FFmpeg
// fails when either is missing. "-n" makes it refuse an existing output, and "+faststart" puts the
// MP4 index at the front so playback can begin before the whole file is loaded.
std::vector<std::string> native_audio_remux_command(const std::string& ffmpeg_path, const std::string& video_path,
                                                    const std::string& output_path) {
    return {ffmpeg_path, "-nostdin", "-hide_banner", "-n",   "-i",        video_path,   "-map",     "0:v:0",
            "-map",      "0:a:0",    "-c",           "copy", "-movflags", "+faststart", output_path};
}

// "-safe 0" is needed because the manifest lists absolute paths, which the concat demuxer rejects
// by default. With "-c copy" the shots are not converted, so they need matching codecs and stream
// parameters.
std::vector<std::string> concat_command(const std::string& ffmpeg_path, const std::string& manifest_path,
                                        const std::string& output_path) {
    return {ffmpeg_path,   "-nostdin", "-hide_banner", "-n",   "-f",    "concat", "-safe", "0",        "-i",
            manifest_path, "-map",     "0:v:0",        "-map", "0:a:0", "-c",     "copy",  output_path};
}

std::vector<std::string> background_music_mix_command(const std::string& ffmpeg_path, const std::string& video_path,
                                                      const std::string& music_path, const std::string& output_path,
                                                      double background_volume) {
    char volume[32];
    // The clamp bounds the text to five characters such as "0.180", well within the buffer.
    std::snprintf(volume, sizeof volume, "%.3f", clamp_volume(background_volume));
    // Input 0 is the video and input 1 the music, so the order of the "-i" arguments below must
    // match. "duration=first" ends the mix with the shots' own sound, which also stops the
    // endlessly looped music, and "normalize=0" keeps amix from lowering the dialogue.
    // "-stream_loop -1" applies to the input after it and must stay directly before the music.
    const std::string filter = std::string("[1:a:0]volume=") + volume +
                               "[bgm];[0:a:0][bgm]amix=inputs=2:duration=first:dropout_transition=2:normalize=0[mixed]";
    return {ffmpeg_path,
            "-nostdin",
            "-hide_banner",
            "-n",
            "-i",
            video_path,
            "-stream_loop",
            "-1",
            "-i",
            music_path,
            "-filter_complex",
            filter,
            "-map",
            "0:v:0",
            "-map",
            "[mixed]",
            "-c:v",
            "copy",
            "-c:a",
            "aac",
            "-b:a",
            "192k",
            "-movflags",
            "+faststart",
            output_path};
}

// The path is made absolute because the demuxer resolves relative entries against the manifest's
// folder, not the working directory; canonical throws if the file is missing. For /a/it's.mp4 the
// line is file '/a/it'\''s.mp4'.
std::string concat_manifest_line(const fs::path& path) {
    std::string text = fs::canonical(path).generic_string();
    std::string quoted;
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    return "file '" + quoted + "'";
}

fs::path compose_episode(const CompositionRequest& request) {
    const std::vector<fs::path>& shots = request.video_paths;
    if (shots.empty()) throw MediaCompositionError("没有可合成的视频镜头。");
    // All shots are probed before any folder is created or FFmpeg runs, so one silent shot stops
    // the job without output.
    for (const auto& shot : shots)
        if (!probe_has_audio(request.ffprobe_path, shot, request.runner))
            throw MediaCompositionError("当前配置的 Seedance 视频模型没有返回音轨，无法按照本项目设置生成原生对白。");
    const fs::path destination = request.output_path;
    // A bare file name has an empty parent, which create_directories and the work folder could not
    // use.
    const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    fs::create_directories(parent);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink at the destination also counts
    // as existing.
    if (fs::exists(fs::symlink_status(destination, ec)))
        throw MediaCompositionError("输出文件已存在，拒绝覆盖：" + destination.string());
    {
        // The enclosing block sets the work folder's lifetime: joined.mp4 has to exist until the
        // final command has read it.
        const pavo_base::TemporaryFolder work(parent, "pavo-compose-");
        // A single shot skips the join and feeds the final command directly.
        fs::path combined = shots.front();
        if (shots.size() >= 2) {
            const fs::path manifest = work.path() / "shots.txt";
            {
                // The inner scope closes the stream before FFmpeg opens the manifest.
                std::ofstream out(manifest, std::ios::binary);
                for (const auto& shot : shots) out << concat_manifest_line(shot) << '\n';
                if (!out.flush())
                    throw fs::filesystem_error("write", manifest, std::make_error_code(std::errc::io_error));
            }
            combined = work.path() / "joined.mp4";
            checked(concat_command(request.ffmpeg_path, manifest.string(), combined.string()), request.runner,
                    RunOptions{.capture_output = true});
            if (!probe_has_audio(request.ffprobe_path, combined, request.runner))
                throw MediaCompositionError("镜头拼接后原生音轨丢失，已停止成品输出。");
        }
        std::vector<std::string> final_command;
        // An empty path is treated like no music at all.
        if (request.music_path && !request.music_path->empty()) {
            require_file(*request.music_path, "背景音乐文件不存在或为空：");
            final_command =
                background_music_mix_command(request.ffmpeg_path, combined.string(), request.music_path->string(),
                                             destination.string(), request.background_volume);
        } else {
            final_command = native_audio_remux_command(request.ffmpeg_path, combined.string(), destination.string());
        }
        checked(final_command, request.runner, RunOptions{.capture_output = true});
    }
    if (!probe_has_audio(request.ffprobe_path, destination, request.runner))
        throw MediaCompositionError("成品没有保留 Seedance 原生音轨，已停止发布。");
    return destination;
}

} // namespace pavo_runtime::media::local
