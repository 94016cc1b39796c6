#include "pavo_runtime/core/media_demo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "pavo_data/data_paths.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/demo_support.h"
#include "pavo_version/pavo_version.h"

namespace fs = std::filesystem;

namespace pavo_runtime::media_demo {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

struct Sample {
    const char* kind;
    const char* file;
};
constexpr std::array<Sample, 3> kSamples = {
    {{"image", "pavo_media_demo.png"}, {"video", "pavo_media_demo.mp4"}, {"poster", "pavo_media_demo_poster.png"}}};

// A copy is fresh when it is a regular file of the source's size whose
// modification time is not earlier than the source's (compared in nanoseconds).
bool copy_is_fresh(const fs::path& source, const fs::path& copy) {
    struct stat src {
    }, dst{};
    if (::stat(copy.c_str(), &dst) != 0 || !S_ISREG(dst.st_mode)) return false;
    if (::stat(source.c_str(), &src) != 0)
        throw fs::filesystem_error("stat", source, std::error_code(errno, std::generic_category()));
    if (src.st_size != dst.st_size) return false;
    const auto ns = [](const struct timespec& t) { return static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return ns(dst.st_mtim) >= ns(src.st_mtim);
}

void copy_with_times(const fs::path& source, const fs::path& destination) {
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
    struct stat src {};
    if (::stat(source.c_str(), &src) != 0)
        throw fs::filesystem_error("stat", source, std::error_code(errno, std::generic_category()));
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (::utimensat(AT_FDCWD, destination.c_str(), times, 0) != 0)
        throw fs::filesystem_error("set times", destination, std::error_code(errno, std::generic_category()));
}

} // namespace

MediaDemoFolders MediaDemoFolders::defaults() {
    return in_program(pavo_version::app_root());
}

MediaDemoFolders MediaDemoFolders::in_program(const fs::path& program) {
    return {(program.empty() ? pavo_version::app_root() : program) / "assets" / "media_demo",
            pavo_data::local_appdata() / "Pavo" / "artifacts" / "demo"};
}

AssetMap ensure_demo_assets(const MediaDemoFolders& folders) {
    std::string missing;
    for (const Sample& s : kSamples) {
        const fs::path source = folders.package_asset_root / s.file;
        if (!fs::is_regular_file(source)) missing += (missing.empty() ? "" : "，") + source.string();
    }
    if (!missing.empty()) throw MediaDemoError("测试素材缺失：" + missing);
    fs::create_directories(folders.demo_artifact_root);
    AssetMap assets;
    for (const Sample& s : kSamples) {
        const fs::path source = folders.package_asset_root / s.file;
        const fs::path destination = folders.demo_artifact_root / s.file;
        if (!copy_is_fresh(source, destination)) copy_with_times(source, destination);
        assets[s.kind] = fs::canonical(fs::absolute(destination)).string();
    }
    return assets;
}

List demo_messages(const AssetMap& paths, double now) {
    Dict image{{"id", "pavo-demo-image-v1"},      {"type", "image"},       {"name", "Pavo 图片显示测试.png"},
               {"local_path", paths.at("image")}, {"status", "completed"}, {"source", "local-demo"}};
    Dict video{{"id", "pavo-demo-video-v1"},
               {"type", "video"},
               {"name", "Pavo 视频显示测试.mp4"},
               {"local_path", paths.at("video")},
               {"poster_path", paths.at("poster")},
               {"status", "completed"},
               {"duration_seconds", 4},
               {"source", "local-demo"}};
    return List{
        Dict{{"role", "user"}, {"content", "生成一张图片和一段视频，用来测试 Pavo 会话内的媒体显示。"}, {"ts", now}},
        Dict{{"role", "assistant"},
             {"content", "图片模拟结果：下方图片应直接显示在聊天记录中。点击图片或“打开”可查看原文件。"},
             {"ts", now + 0.001},
             {"media_kind", "image"},
             {"media_status", "completed"},
             {"media", List{image}}},
        Dict{{"role", "assistant"},
             {"content",
              "视频模拟结果：下方应显示带封面的播放卡片。点击播放会使用系统默认播放器打开这段 4 秒测试视频。"},
             {"ts", now + 0.002},
             {"media_kind", "video"},
             {"media_status", "completed"},
             {"media", List{video}}},
        Dict{{"role", "assistant"},
             {"content", "以上均为本地模拟素材，不调用图片或视频模型，也不会产生费用。"},
             {"ts", now + 0.003}},
    };
}

bool ensure_media_demo_session(const Value& state_value, const MediaDemoFolders& folders) {
    AppStateLock lock;
    const Dict* state_map = state_value.if_dict();
    if (!state_map) throw MediaDemoError("Pavo 会话状态不可用。");
    Dict state = *state_map;
    List sessions = demo_support::sessions_of(state);
    Dict* demo = demo_support::find_conversation(sessions, DEMO_SESSION_ID);
    if (demo && pavo_base::truthy(state.get(DEMO_FLAG))) return false;
    const AssetMap assets = ensure_demo_assets(folders);
    const double now = demo_support::now_seconds();
    Dict conversation;
    if (!demo) {
        conversation = Dict{{"id", DEMO_SESSION_ID},
                            {"title", DEMO_SESSION_TITLE},
                            {"created_at", now},
                            {"updated_at", now},
                            {"messages", List{}}};
        sessions.insert(0, conversation);
    } else {
        conversation = *demo;
        conversation.set("title", DEMO_SESSION_TITLE);
        if (!conversation.contains("created_at")) conversation.set("created_at", now);
        conversation.set("updated_at", now);
    }
    conversation.set("messages", demo_messages(assets, now));
    state.set("active_session_id", DEMO_SESSION_ID);
    state.set(DEMO_FLAG, true);
    return true;
}

} // namespace pavo_runtime::media_demo
