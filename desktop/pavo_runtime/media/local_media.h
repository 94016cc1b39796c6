// The local media tools: audio metadata, the FFmpeg finder, the episode
// composition with its audio probe. (Previews: video_preview.h.)
#pragma once

#include "pavo_runtime/media/audio_metadata.h"     // IWYU pragma: export
#include "pavo_runtime/media/ffmpeg_composition.h" // IWYU pragma: export
#include "pavo_runtime/media/runtime_resolver.h"   // IWYU pragma: export
