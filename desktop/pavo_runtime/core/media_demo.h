// A local conversation showing a sample image and a sample video as if an agent
// had generated them, so the media cards can be tried without a media service.
// The sample files ship in the program folder (assets/media_demo) and are copied
// into the user's data folder; the messages point at the copies.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core::media_demo {

inline constexpr std::string_view DEMO_SESSION_ID = "pavo-media-display-demo-v1";
inline constexpr std::string_view DEMO_SESSION_TITLE = "图片与视频显示测试";

class MediaDemoError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// Where the shipped samples lie and where their copies go.
struct MediaDemoFolders {
    std::filesystem::path package_asset_root; // <program folder>/assets/media_demo
    std::filesystem::path demo_artifact_root; // <local app data>/Pavo/artifacts/demo
    // The program's folders (read from the program folder and the environment now).
    static MediaDemoFolders defaults();
    // The same, with the samples of the program folder `program` (the running
    // program's when empty): a window takes them from its own program folder.
    static MediaDemoFolders in_program(const std::filesystem::path& program);
};

// Kind ("image", "video", "poster") -> absolute, resolved path of the copy.
using AssetMap = std::map<std::string, std::string>;

// Copies the three samples (when the copy is missing, of another size or older)
// and returns their copies. MediaDemoError "测试素材缺失：..." when a sample is missing.
AssetMap ensure_demo_assets(const MediaDemoFolders& folders = MediaDemoFolders::defaults());

// The four demo messages for the asset map and the instant `now`.
pavo_state::RefList<pavo_state::Message> demo_messages(const AssetMap& paths, double now);

// Inserts (or repairs) the demo conversation once per account and makes it
// active. True when the state changed (the caller saves it). No state (a
// value that is no map): MediaDemoError.
bool ensure_media_demo_session(pavo_state::StateRef state,
                               const MediaDemoFolders& folders = MediaDemoFolders::defaults());

} // namespace pavo_runtime::core::media_demo
