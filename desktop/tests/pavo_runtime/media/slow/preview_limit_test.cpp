/*
 * Puts a shell script that sleeps for 120 seconds in FFmpeg's place, then expects the preview call
 * to give up with an empty path, leaving its folder empty and no process running.
 */
#include <gtest/gtest.h>

#include "pavo_runtime/media/video_preview.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;

TEST(VideoPreviewLimit, AnFfmpegThatHangsIsKilledAfterThirtySeconds) {
    testing_support::TempDir dir;
    testing_support::StartedProcesses processes;
    testing_support::write_file(dir / "clip.mp4", "a video that the fake never reads");
    // The shell may run sleep as a child of its own, so ending the shell alone could leave a
    // survivor.
    testing_support::write_file(dir / "ffmpeg", "#!/bin/sh\nsleep 120\n");
    fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
    const std::string preview = pavo_runtime::media::local::ensure_video_preview(
        dir / "clip.mp4", {.preview_root = dir / "previews", .ffmpeg_path = (dir / "ffmpeg").string()});
    EXPECT_EQ(preview, "");
    EXPECT_TRUE(fs::is_empty(dir / "previews")) << "no temporary file is left";
    EXPECT_TRUE(processes.survivors().empty()) << "the fake and its sleep are gone";
}
